#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// What a locked run takes from the environment and the command line it was started with. Both are the candidate's
// to set, and some of it makes the client load code of anybody's choosing or run its web engine from other files.

namespace startup {

// Declares the client's options (nohook, repair, main, nodev) on `parser`.
void addClientOptions(QCommandLineParser &parser);

// True unless `args` (the program's name first) start an unlocked run (--nohook), read as the client's parser
// reads them; arguments the parser refuses count as locked, and that start ends at the parser anyway.
bool lockedRun(const QStringList &args);

// The variables that load code into the client or move the web engine (plug-in paths, the engine's helper
// process, its data, an OpenGL library by name).
QStringList codeLoadingVariables();
// For a locked run, before the application object exists (which reads the plug-in paths): unsets every variable
// of codeLoadingVariables() that is set. Returns the log lines that say so, written once the log exists.
QStringList clearCodeLoadingVariables();

// For a locked run: the dynamic loader was told to load code into every process of the client before its first
// line (LD_PRELOAD, LD_AUDIT), which nothing later can undo. Then the start is refused: logged, and the returned
// Chinese text tells the candidate; empty when nothing was preloaded.
QString preloadRefusal();

} // namespace startup
