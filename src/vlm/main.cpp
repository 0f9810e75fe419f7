#include "common/SysInfo/SysInfo.h"
#include "common/dump/dump.h"
#include "common/hook/hook.h"
#include "common/http/HttpUtil.h"
#include "log/Logger.h"
#include "vlm/App/AppEvent.h"
#include "vlm/App/AppState.h"
#include "vlm/App/EmergencyControl.h"
#include "vlm/CMainWindow.h"
#include "vlm/Config/CAppConfig.h"
#include "vlm/Config/CGLConfig.h"
#include "vlm/Config/CUserConfig.h"
#include "vlm/CrashFallback.h"
#include "vlm/EngineSwitches.h"
#include "vlm/ExeInfo.h"
#include "vlm/LockedEnvironment.h"
#include "vlm/Neipc/NeipcManager.h"
#include "vlm/SingleInstance.h"
#include "vlm/Startup.h"
#include "vlm/WebView/WebEngineSetup.h"
#ifdef Q_OS_LINUX
#include "vlm/WebView/AssistiveTechnology.h"
#endif

#include "valmora_version.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QNetworkProxyFactory>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    // Before anything loads a library by name.
    util::restrictLibrarySearch();
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Asked from a terminal or a packaging script, often without a display: answered before anything needs one.
    {
        const QString answer = startup::answerWithoutDisplay(
            args.mid(1), startup::versionString(util::executableVersion(), QStringLiteral(VALMORA_BUILD_STAMP)));
        if (!answer.isEmpty()) {
            std::fputs(answer.toLocal8Bit().constData(), stdout);
            return 0;
        }
    }
    // Before the application object reads them: a locked run loads no plug-in and runs no engine process from a
    // folder that the environment names. The log does not exist yet; it hears of it later.
    const bool locked = startup::lockedRun(args);
    const QStringList ignoredEnvironment = locked ? startup::clearCodeLoadingVariables() : QStringList();

    // A start that ends before the log exists (no display, an engine that cannot start) still says why there.
    const QString exePath = util::executablePath();
    const QString dataDir = startup::chooseDataDir(util::executableDir(), util::sharedDataDir);
    startup::catchEarlyFatal(startup::logFileIn(dataDir, exePath));
    // Every data file is named from the data folder (user.ini, log/, dump/, the lock marker), a crash during
    // start-up included; the programs' own files from the application's folder.
    util::useDataDir(dataDir);

    // The renderer must be chosen before the application object exists. The file is the client's own, wherever
    // the client was started from, so the fallback level written after a failure is the one read at the next start.
    const QString glFile = QDir(dataDir).filePath(QStringLiteral("user.ini"));
    CGLConfig *gl = CGLConfig::instance();
    gl->init(glFile, false, 0);
    const int glLevel = gl->getInt(QStringLiteral("OpenGL/Level"), 0);
    startup::setOpenGLAttributes(glLevel);
    startup::prepareCrashFallback(glFile, exePath);
    installCrashHandler(util::dataPath(QStringLiteral("dump")), startup::onCrash);

    // Sizes in device-independent pixels: on a screen scaled to 2 (or with fonts at 192 dpi) the window, its
    // icons and the exam page grow together instead of small text in doubled frames.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // A locked run hands the framework and the engine nothing of its command line: the framework would load
    // plug-ins from a folder given there (-platformpluginpath), and the engine takes Chromium switches from it.
    // The client's own options are read from `args`.
    int appArgc = locked ? 1 : argc;
    QApplication app(appArgc, argv);
    QCoreApplication::setApplicationVersion(
        startup::versionString(util::executableVersion(), QStringLiteral(VALMORA_BUILD_STAMP)));

    QCommandLineParser parser;
    startup::addClientOptions(parser);
    parser.process(locked ? args : QCoreApplication::arguments());
    const QString noHook = QStringLiteral("nohook");
    const QString noDev = QStringLiteral("nodev");
    const QString mainPage = QStringLiteral("main");

    const QString instanceName = startup::ownInstanceName();
    // The process that holds the lock, by the marker it keeps: found also where the instance name is out of sight
    // (a repair started in another network namespace, which has abstract sockets of its own).
    const bool lockHolderRuns = startup::lockHolderRuns(startup::readLockMarker(), util::processStartTime);
    if (parser.isSet(QStringLiteral("repair"))) {
        // Code loaded into this process could make it blind to the running client.
        if (const QString refusal = startup::preloadRefusal(); !refusal.isEmpty()) {
            std::fputs((refusal + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
            return 1;
        }
        // The lock of a running client is its own to lift: undoing it under the client would free a candidate
        // in the middle of an exam.
        // A repair started from a copy of the client in another folder has another name and data folder: the
        // markers that the account's every locked run leaves find the client all the same.
        const bool accountLocked =
            startup::accountLockHeld(startup::accountMarkerDir(), startup::instanceAccount(), util::processStartTime);
        if (lockHolderRuns || accountLocked || startup::instanceRunning(instanceName, 3000)) {
            std::fputs("Valmora --repair: a client is running on this account; nothing was changed\n", stderr);
            return 1;
        }
        CMainWindow::hook(false, nullptr);
        return 0;
    }

    if (startup::instanceRunning(instanceName, 30000) || lockHolderRuns) {
        // No log line: the running client's log is not this process's to write.
        std::fputs("Valmora is already running: its window is shown again\n", stderr);
        return 0;
    }
    QString listenError;
    const std::unique_ptr<QLocalServer> server = startup::listenInstance(instanceName, &listenError);

    Logger::Config logConfig;
    logConfig.dir = QDir(dataDir).filePath(QStringLiteral("log"));
    auto logger = std::make_unique<Logger>(logConfig);
    logger->setOnFatal(startup::onFatal);
    setCrashLogFile(logger->filePath());
    startup::printModules();
    startup::loadTranslator();
    startup::loadStyleSheet();
    if (const QString glText = startup::openGLLogText(glLevel); !glText.isEmpty())
        qInfo().noquote() << glText;
    // The instance runs on, but a second start will not find it and will run beside it.
    if (!server)
        qWarning().noquote() << "Single-instance server" << instanceName << "not listening:" << listenError;
    for (const QString &line : ignoredEnvironment)
        qWarning().noquote() << line;

    // A locked run of this user that died (killed, the machine reset) left the desktop locked: undo that first,
    // whatever this start is going to be.
    if (QFileInfo::exists(startup::lockMarkerPath())) {
        qWarning() << "The last locked run did not end: its lock is undone first";
        CMainWindow::hook(false, nullptr);
    }

    CUserConfig::instance()->init(glFile, false, 0);
    CAppConfig::instance()->init(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Setting.ini")),
                                 true, 0);
    util::sslEnabled = CAppConfig::instance()->getBool(QStringLiteral("Common/SslEnable"), false);

    AppState *state = AppState::instance();
    startup::findLocalAddress(state->ip, state->mac);
    state->hook = !parser.isSet(noHook);
    // The exam site is the deployment's: a locked run that took it from the command line would show a page of
    // the candidate's choosing as the exam, with the bridge and the exam key's request hash.
    if (!state->hook)
        state->mainPage = parser.value(mainPage);
    else if (parser.isSet(mainPage))
        qWarning() << "--main is ignored in a locked run";
    if (state->mainPage.isEmpty())
        state->mainPage = CAppConfig::instance()->getString(QStringLiteral("Common/MainPage"), QString());
    state->localPage = startup::localPageUrl(QCoreApplication::applicationDirPath());
    state->devView = parser.isSet(noHook) && !parser.isSet(noDev);
    qDebug().noquote() << "MainPage:" << state->mainPage;
    // A client that looks locked while it is not is worse than none: refuse before anything is locked.
    if (state->hook) {
        QString refusal = startup::preloadRefusal();
        if (refusal.isEmpty())
            refusal = util::lockRefusal();
        if (!refusal.isEmpty()) {
            startup::showLockRefusal(refusal);
            return 1;
        }
    }

    QNetworkProxyFactory::setUseSystemConfiguration(false);
    // What the locked engine refused is reported to the stations once they can hear it.
    std::optional<IncidentState> refusedSwitches;
    if (state->hook)
        refusedSwitches = startup::refusedSwitchesIncident(startup::lockEngineSwitches(), util::incidentTime());
#ifdef Q_OS_LINUX
    webengine::exposePagesToAssistiveTechnology();
#endif
    webengine::applyGlobalSettings(
        CAppConfig::instance()->getBool(QStringLiteral("Common/AllowInsecureContent"), false));
    webengine::usePolyfills(CAppConfig::instance()->getBool(QStringLiteral("Common/Polyfills"), true));
    if (CAppConfig::instance()->getBool(QStringLiteral("Common/UserAgentToken"), true))
        webengine::addUserAgentToken(QStringLiteral("%1.%2.%3")
                                         .arg(VALMORA_VERSION_MAJOR)
                                         .arg(VALMORA_VERSION_MINOR)
                                         .arg(VALMORA_VERSION_PATCH));
    webengine::sendRequestHash(
        state->hook, CAppConfig::instance()->getString(QStringLiteral("Common/ExamKey"), QString()),
        CAppConfig::instance()->getString(QStringLiteral("Common/CompatRequestHashHeader"), QString()));

    EmergencyControl emergency(state, AppEvent::instance());
    auto window = std::make_unique<CMainWindow>();
    if (refusedSwitches)
        window->addIncident(*refusedSwitches);
    auto neipc = std::make_unique<NeipcManager>(startup::linkConfig());
    neipc->start();
    if (server)
        QObject::connect(server.get(), &QLocalServer::newConnection, window.get(), &CMainWindow::showMax);
    window->showMax();
    SysInfo::instance().print();

    const int result = QApplication::exec();
    qInfo() << "Exit" << result;

    neipc.reset();
    window.reset();
    logger.reset();
    return result;
}
