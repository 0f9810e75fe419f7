#pragma once

#include <QString>

#include <cstddef>

// The OpenGL fallback after a crash: a client that crashed outside the application object's life while on
// desktop OpenGL moves its stored level to OpenGL ES and starts again. The crash callback runs inside the crash
// handler (a signal handler on Linux), where only async-signal-safe work is allowed, so everything it needs is
// prepared before any crash and the settings file is edited with plain system calls.

namespace startup {

// Before the crash handler is armed: the settings file that holds "OpenGL/Level" (absolute) and the executable
// to start again.
void prepareCrashFallback(const QString &settingsFile, const QString &executable);

// Handed to the crash handler. Does nothing while an application object exists; otherwise, when the stored
// level is desktop OpenGL (1), stores OpenGL ES (2) and starts the client again without arguments.
void onCrash();

enum class LevelEdit
{
    Moved,      // `out` holds the text with the level moved to 2
    NotDesktop, // the stored level is not 1: nothing to do
    TooLarge,   // the result does not fit `capacity`
};

// The settings file's text `in` with "Level" of section "[OpenGL]" moved from 1 to 2, into `out`; every other
// byte stays as it is. A file without the key holds the default, desktop OpenGL: the key (and the section) is
// added. Async-signal-safe: no allocation, no locale, no library state.
LevelEdit moveToOpenGLES(const char *in, std::size_t size, char *out, std::size_t capacity, std::size_t *outSize);

} // namespace startup
