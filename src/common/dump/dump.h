#pragma once

#include <QString>

// The crash handler. Armed once, before the application object exists; from then on a fault on any thread
// writes "<dir>/<app>-yyyyMMdd-HHmmss.dmp" (a minidump on Windows, a text crash report on Linux), logs the
// critical line "Crash!!! file:" with its path, runs the callback and lets the process end: it never resumes
// the faulting code. Under a debugger it does nothing, so that the debugger sees the fault.

using CrashCallback = void (*)();

// `dir` is taken relative to the current directory at crash time. The callback runs on the faulting thread
// after the dump, also when none could be written; on Linux that is inside a signal handler. On Windows the dump
// is written by a thread of its own, which also logs the line; the folder keeps the newest ten dumps and, when
// the handler creates it, is readable by administrators only.
void installCrashHandler(const QString &dir, CrashCallback callback);

// The log file that the crash line goes to, and the application version the report carries. Linux writes the
// line from the signal handler itself, where the framework's message functions cannot run, so it must know the
// file beforehand; before this call the line goes to standard error only. Windows logs through the framework.
void setCrashLogFile(const QString &path);
