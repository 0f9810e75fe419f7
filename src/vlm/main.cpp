#include "AppState.h"
#include "CAppConfig.h"
#include "CGLConfig.h"
#include "CMainWindow.h"
#include "CUserConfig.h"
#include "ExeInfo.h"
#include "HttpUtil.h"
#include "Logger.h"
#include "NeipcManager.h"
#include "Startup.h"
#include "SysInfo.h"
#include "dump.h"
#include "hook.h"

#include "valmora_version.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkProxyFactory>

#include <memory>

int main(int argc, char *argv[])
{
    // The renderer must be chosen before the application object exists. The file sits beside the executable,
    // wherever the client was started from, so the fallback level written after a failure is the one read
    // at the next start.
    CGLConfig *gl = CGLConfig::instance();
    gl->init(QDir(util::executableDir()).filePath(QStringLiteral("user.ini")), false, 0);
    const int glLevel = gl->getInt(QStringLiteral("OpenGL/Level"), 0);
    startup::setOpenGLAttributes(glLevel);
    installCrashHandler(QStringLiteral("dump"), startup::onCrash);

    QApplication app(argc, argv);
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    QCoreApplication::setApplicationVersion(
        startup::versionString(util::executableVersion(), QStringLiteral(VALMORA_BUILD_STAMP)));

    const QCommandLineOption noHook(QStringLiteral("nohook"));
    const QCommandLineOption repair(QStringLiteral("repair"));
    const QCommandLineOption mainPage(QStringLiteral("main"), QString(), QStringLiteral("url"), QString());
    const QCommandLineOption noDev(QStringLiteral("nodev"));
    QCommandLineParser parser;
    parser.addVersionOption();
    parser.addOptions({noHook, repair, mainPage, noDev});
    parser.process(app);

    if (parser.isSet(repair)) {
        CMainWindow::hook(false, nullptr);
        return 0;
    }

    const QString instanceName = QString::fromLatin1(startup::kInstanceName);
    {
        // A running client gets a connection it never accepts; its server signal brings its window back.
        QLocalSocket probe;
        probe.connectToServer(instanceName, QIODevice::WriteOnly);
        if (probe.waitForConnected(30000))
            return 0;
        probe.close();
    }
    QLocalServer::removeServer(instanceName);
    auto server = std::make_unique<QLocalServer>();
    server->listen(instanceName);

    auto logger = std::make_unique<Logger>();
    logger->setOnFatal(startup::onFatal);
    setCrashLogFile(logger->filePath());
    startup::printModules();
    startup::loadTranslator();
    startup::loadStyleSheet();
    if (const QString glText = startup::openGLLogText(glLevel); !glText.isEmpty())
        qInfo().noquote() << glText;

    CUserConfig::instance()->init(QStringLiteral("user.ini"), false, 0);
    CAppConfig::instance()->init(QStringLiteral("Setting.ini"), true, 0);
    util::sslEnabled = CAppConfig::instance()->getBool(QStringLiteral("Common/SslEnable"), false);

    AppState *state = AppState::instance();
    startup::findLocalAddress(state->ip, state->mac);
    state->mainPage = parser.value(mainPage);
    if (state->mainPage.isEmpty())
        state->mainPage = CAppConfig::instance()->getString(QStringLiteral("Common/MainPage"), QString());
    state->localPage = startup::localPageUrl(QCoreApplication::applicationDirPath());
    state->hook = !parser.isSet(noHook);
    state->devView = parser.isSet(noHook) && !parser.isSet(noDev);
    qDebug().noquote() << "MainPage:" << state->mainPage;
    // A client that looks locked while it is not is worse than none: refuse before anything is locked.
    if (state->hook && !util::checkLockCanHold())
        return 1;

    QNetworkProxyFactory::setUseSystemConfiguration(false);

    auto window = std::make_unique<CMainWindow>();
    auto neipc = std::make_unique<NeipcManager>();
    neipc->start();
    QObject::connect(server.get(), &QLocalServer::newConnection, window.get(), &CMainWindow::showMax);
    window->showMax();
    SysInfo::instance().print();

    const int result = QApplication::exec();
    qInfo() << "Exit" << result;

    neipc.reset();
    window.reset();
    logger.reset();
    server.reset();
    return result;
}
