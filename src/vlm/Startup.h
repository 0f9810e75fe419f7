#pragma once

#include "vlm/Environment/CheckPolicy.h"
#include "vlm/Neipc/NeipcManager.h"

#include <QString>
#include <QVersionNumber>
#include <QtGlobal>

#include <functional>

// The steps of main() that are worth naming, and the OpenGL fallback callback.

namespace startup {

// Relative address of the local emergency page, resolved against the application directory.
inline constexpr char kLocalPage[] = "html/index.html#/uplineLogin";

// "1.2.0-221103182620": major, minor and micro of the file version, then the build stamp.
QString versionString(const QVersionNumber &fileVersion, const QString &buildStamp);

// What the client prints and ends with for `--version`/`-v` ("Valmora <version>") or `--help`/`-h` (the
// options), or an empty text when `args` (without the program name) asks for neither. Answered before the
// application object exists, so that neither needs a display.
QString answerWithoutDisplay(const QStringList &args, const QString &version);

// Renderer attributes for OpenGL level 0 (software), 1 (desktop) or 2 (OpenGL ES); before QApplication exists.
void setOpenGLAttributes(int level);
// The info line that names the level, or an empty text for a level outside 0..2.
QString openGLLogText(int level);

QString moduleBannerText();
void printModules();
void loadTranslator();
void loadStyleSheet();

// First address that is neither loopback nor link-local, and the hardware address of its interface.
void findLocalAddress(QString &ip, QString &mac);

// `file:` address of the local emergency page installed in `appDir`.
QString localPageUrl(const QString &appDir);

// Until the logger starts, messages go to standard error as the framework writes them; a fatal one (no display,
// a platform plug-in or an engine that cannot start) is also appended to `logFile` with the warnings that led to
// it, so that a start that aborts says why in the log as well. Call it first thing in main().
void catchEarlyFatal(const QString &logFile);
// Where the log of `executable` goes: "log/<name>.log" in the data directory.
QString logFileIn(const QString &dataDir, const QString &executable);

// The folder the client writes user.ini, log/, dump/ and its lock marker to: its own folder when this account
// can create files there (a portable copy, a developer's build, an administrator), else the folder `sharedDir`
// returns, which must exist (Windows: the account's own folder in %ProgramData%\Valmora, which the service makes;
// Linux: the account's own data folder). A program folder that candidates could write would let them plant
// libraries beside the programs.
QString chooseDataDir(const QString &executableDir, const std::function<QString()> &sharedDir);

// The link's keys and preferred station, from the deployment and per-machine settings.
NeipcManager::Config linkConfig();
// The environment checks as the deployment chose them ("Check/…").
checkpolicy::Settings checkSettings();
// The local page that lists what blocks the exam, beside the emergency page.
QString checkPageUrl(const QString &appDir);

// Tells the user why a locked start was refused, on standard error and in a box where a person can see one; `text`
// from util::lockRefusal() or preloadRefusal().
void showLockRefusal(const QString &text);

// Registered with the logger: after a failed OpenGL context at software level, moves to desktop OpenGL.
void onFatal(const QMessageLogContext &context, const QString &message);

} // namespace startup
