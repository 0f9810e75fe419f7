#include "common/Setting/DataFolder.h"
#include "common/neipc/NeipcMessages.h"
#include "common/neipc/NeipcSigning.h"
#include "common/station/CStationConfig.h"
#include "common/widgets/MessageBox.h"
#include "log/Logger.h"
#include "station/StationConsole.h"
#include "station/StationServer.h"
#include "station/StationWindow.h"
#include "station/StdinReader.h"

#include "valmora_version.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QTranslator>

#include <cstdio>
#include <memory>

namespace {
bool hasArgument(int argc, char *argv[], std::initializer_list<const char *> names)
{
    for (int i = 1; i < argc; ++i) {
        for (const char *name : names) {
            if (qstrcmp(argv[i], name) == 0)
                return true;
        }
    }
    return false;
}

// station.ini beside the station where this account may write there (a developer's build, a portable copy);
// otherwise in the account's own data folder: the program folder is root's, and the file holds the room's
// signing key, which no other account may read. On first use the own copy starts from the file that an earlier
// layout left (moved to the legacy folder by the package) or from one the administrator put beside the station.
QString defaultStationIni()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString beside = QDir(programDir).filePath(QLatin1String(CStationConfig::kFileName));
    const QString own = datafolder::writable(programDir) ? QString() : datafolder::userDataDir();
    if (own.isEmpty())
        return beside;
    const QString ini = QDir(own).filePath(QLatin1String(CStationConfig::kFileName));
    datafolder::seed(
        ini, {QDir(QLatin1String(datafolder::kLegacyDir)).filePath(QLatin1String(CStationConfig::kFileName)), beside});
    return ini;
}
} // namespace

int main(int argc, char *argv[])
{
    // Without a window the station must run where there is no display at all, so the kind of application
    // object is chosen before the parser can run.
    const bool noWindow = hasArgument(argc, argv, {"--headless", "--help", "-h", "--version", "-v", "--help-all"});
    // Only honoured before the application object exists: on a scaled screen the table and its digits grow with
    // it instead of staying small in doubled frames.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    std::unique_ptr<QCoreApplication> app =
        noWindow ? std::make_unique<QCoreApplication>(argc, argv) : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("valmora-station"));
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3-%4")
                                                .arg(VALMORA_VERSION_MAJOR)
                                                .arg(VALMORA_VERSION_MINOR)
                                                .arg(VALMORA_VERSION_PATCH)
                                                .arg(QStringLiteral(VALMORA_BUILD_STAMP)));

    // The framework's own texts (a start-up box, the filter box's menu) in Chinese whatever the system language;
    // without the catalogue they stay English, nothing to report.
    QTranslator translator;
    if (translator.load(QStringLiteral(":/translate/qt_zh_CN.qm")))
        QCoreApplication::installTranslator(&translator);

    QCommandLineParser parser;
    parser.setApplicationDescription(StationConsole::helpText());
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("不打开窗口：从标准输入读 JSON 命令，向标准输出写 JSON 事件。"));
    const QCommandLineOption address(
        QStringLiteral("address"), QStringLiteral("在具有这个 IPv4 地址的网络接口上发布通告。"), QStringLiteral("ip"));
    const QCommandLineOption configFile(
        QStringLiteral("config"),
        QStringLiteral(
            "设置文件（默认：监考机旁边的 station.ini；监考机所在文件夹不可写时为本账户数据文件夹中的 station.ini）。"),
        QStringLiteral("ini"));
    parser.addOptions({headless, address, configFile});
    parser.process(*app);

    const QString iniPath =
        parser.isSet(configFile) ? QFileInfo(parser.value(configFile)).absoluteFilePath() : defaultStationIni();
    Logger::Config logConfig;
    logConfig.dir = QFileInfo(iniPath).absoluteDir().filePath(QStringLiteral("log"));
    Logger logger(logConfig);

    CStationConfig settings;
    settings.init(iniPath, true, 0);

    StationServer::Config config;
    const QString addressText = parser.isSet(address)
                                    ? parser.value(address)
                                    : settings.getString(QStringLiteral("Station/Address"), QString());
    if (!addressText.isEmpty()) {
        config.address = QHostAddress(addressText);
        if (config.address.protocol() != QAbstractSocket::IPv4Protocol) {
            std::fprintf(stderr, "valmora-station: %s\n", qPrintable(QStringLiteral("不是 IPv4 地址：") + addressText));
            return 2;
        }
    }
    config.keys.discover = settings.getString(QStringLiteral("Neipc/DiscoverKey"), QString()).toUtf8();
    config.keys.frame = settings.getString(QStringLiteral("Neipc/FrameKey"), QString()).toUtf8();
    config.auth = settings.getString(QStringLiteral("Station/Auth"), QString());
    const QString signingKey = settings.getString(QStringLiteral("Station/SigningKey"), QString()).trimmed();
    if (!signingKey.isEmpty()) {
        config.signingKey = neipc::fromBase64Strict(signingKey);
        // A text that is no Base64 must still reach the server as a key, which then refuses to start.
        if (config.signingKey.isEmpty())
            config.signingKey = signingKey.toUtf8();
    }
    config.version = QCoreApplication::applicationVersion();
    config.channelPort = neipc::kChannelPort;
    config.discoverPort = neipc::kDiscoverPort;
    config.group = QString::fromLatin1(neipc::kGroup);

    StationServer server(config);
    QString error;
    if (!parser.isSet(headless)) {
        if (!server.start(&error)) {
            util::showNotice(nullptr, QStringLiteral("监考机无法启动：") + error, true);
            return 1;
        }
        StationWindow window(&server);
        window.show();
        return QApplication::exec();
    }

    if (!server.start(&error)) {
        std::fprintf(stderr, "valmora-station: %s\n", qPrintable(error));
        return 1;
    }
    StationConsole console(&server, stdout);
    StdinReader input;
    QObject::connect(&input, &StdinReader::line, &console, &StationConsole::onLine);
    QObject::connect(&input, &StdinReader::finished, app.get(), &QCoreApplication::quit);
    QObject::connect(&console, &StationConsole::quit, app.get(), &QCoreApplication::quit);
    console.started();
    input.start();
    const int result = QCoreApplication::exec();
    console.stopped();
    return result;
}
