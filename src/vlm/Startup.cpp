/*
 * Gathers the steps of the client's start. These include a message handler that keeps the last
 * warnings before the logger exists and appends them to a log file on a fatal message, and the
 * choice of data folder and log file. They also read the link and check settings, answer options
 * that need no display, and set the OpenGL attributes and their log text. The banner, translator,
 * style sheet, local address, local page URL and the recovery from a failed OpenGL context are
 * here too. catchEarlyFatal has to run before the messages it is meant to catch.
 */
#include "vlm/Startup.h"

#include "common/Setting/DataFolder.h"

#include "common/crypto/ed25519.h"
#include "common/neipc/NeipcSigning.h"

#include "common/widgets/MessageBox.h"
#include "log/LogBanner.h"
#include "log/Logger.h"
#include "vlm/Config/CAppConfig.h"
#include "vlm/Config/CGLConfig.h"
#include "vlm/Config/CUserConfig.h"
#include "vlm/ExeInfo.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QNetworkInterface>
#include <QTemporaryFile>
#include <QTranslator>
#include <QUrl>

#include <cstdio>

namespace startup {

namespace {

// The messages of the start before the logger: the previous handler (the framework's, to standard error), the
// file a fatal one is appended to, and the last warnings. Process-wide, as the framework's handler is.
struct EarlyLog
{
    // The handler that was in place before earlyMessage; every message is passed on to it.
    QtMessageHandler previous = nullptr;
    // Empty until catchEarlyFatal sets it; while it is empty, a fatal message is not written to
    // any file.
    QString file;
    // Holds at most the last eight warning, critical and fatal lines, formatted the way the logger
    // formats them.
    QStringList warnings;
};

EarlyLog &earlyLog()
{
    // A function-local static, made on first use.
    static EarlyLog log;
    return log;
}

void earlyMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    EarlyLog &log = earlyLog();
    // Only warning, critical and fatal messages are kept; debug and info messages go only to the
    // previous handler.
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        const QString line = Logger::formatLine(QDateTime::currentDateTime(), QCoreApplication::applicationVersion(),
                                                type, QStringLiteral("0xMain"), context, message);
        log.warnings << line;
        // A fatal message is what matters; the few warnings before it usually say where it comes from.
        while (log.warnings.size() > 8)
            log.warnings.removeFirst();
    }
    // The fatal line is the last of the kept lines, so the file receives it along with up to seven
    // lines before it.
    if (type == QtFatalMsg && !log.file.isEmpty()) {
        // The log folder is created first, because nothing may have made it this early.
        QDir().mkpath(QFileInfo(log.file).absolutePath());
        QFile file(log.file);
        if (file.open(QIODevice::Append | QIODevice::Text))
            file.write((log.warnings.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }
    // Passed on last, after the file has been written, so the previous handler still sees every
    // message.
    log.previous(type, context, message);
}

} // namespace

void catchEarlyFatal(const QString &logFile)
{
    EarlyLog &log = earlyLog();
    log.file = logFile;
    // qInstallMessageHandler returns the handler it replaces; earlyMessage forwards to that
    // handler.
    log.previous = qInstallMessageHandler(earlyMessage);
}

QString logFileIn(const QString &dataDir, const QString &executable)
{
    // For example, data folder "/d" and executable "/opt/Valmora.exe" give "/d/log/Valmora.log",
    // since completeBaseName drops only the last suffix.
    return QDir(dataDir).filePath(QStringLiteral("log/%1.log").arg(QFileInfo(executable).completeBaseName()));
}

QString chooseDataDir(const QString &executableDir, const std::function<QString()> &sharedDir)
{
    // Asked only when needed: finding the account's folder makes it. What it names is never made here (on Windows
    // the root belongs to the service, and one an account made first could lead anywhere).
    if (datafolder::writable(executableDir))
        return executableDir;
    // A null function counts as no shared folder.
    const QString shared = sharedDir ? sharedDir() : QString();
    // If there is no shared folder, or the path given is not an existing folder, the executable's
    // folder is used even though it is not writable.
    if (shared.isEmpty() || !QFileInfo(shared).isDir())
        return executableDir;
    return QDir(shared).absolutePath();
}

NeipcManager::Config linkConfig()
{
    CAppConfig *app = CAppConfig::instance();
    NeipcManager::Config config;
    // Each key is the UTF-8 bytes of its setting's text; a missing setting gives an empty key.
    config.keys.discover = app->getString(QStringLiteral("Neipc/DiscoverKey"), QString()).toUtf8();
    config.keys.frame = app->getString(QStringLiteral("Neipc/FrameKey"), QString()).toUtf8();
    const QString stationKey = app->getString(QStringLiteral("Neipc/StationKey"), QString());
    config.keys.station = neipc::stationKeyFromSetting(stationKey);
    if (config.keys.station.isEmpty())
        qWarning() << "Neipc/StationKey is empty: room commands are not authenticated";
    else if (config.keys.station.size() != ed25519::kPublicKeySize)
        qCritical() << "Neipc/StationKey is not a Base64 Ed25519 public key: every room command will be refused";
    // The preferred station comes from the user configuration, where NeipcInput stores it.
    config.preferIp = CUserConfig::instance()->getString(QStringLiteral("Neipc/PreferIp"), QString());
    return config;
}

checkpolicy::Settings checkSettings()
{
    CAppConfig *app = CAppConfig::instance();
    // A missing setting is passed to levelOf as empty text, together with that check's default.
    const auto level = [app](const char *key, checkpolicy::Level fallback) {
        return checkpolicy::levelOf(app->getString(QLatin1String(key), QString()), fallback);
    };
    checkpolicy::Settings s;
    s.vm = level("Check/VirtualMachine", checkpolicy::Level::Flag);
    s.remote = level("Check/RemoteControl", checkpolicy::Level::Block);
    s.displays = level("Check/Displays", checkpolicy::Level::Flag);
    s.processes = level("Check/Processes", checkpolicy::Level::Flag);
    s.maxDisplays = app->getInt(QStringLiteral("Check/MaxDisplays"), 1);
    // For example "a.exe, ,b.exe" yields "a.exe" and "b.exe": the blank entry survives the split
    // but is dropped once trimmed.
    const QStringList names =
        app->getString(QStringLiteral("Check/ProcessList"), QString()).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        if (!name.trimmed().isEmpty())
            s.processList << name.trimmed();
    }
    return s;
}

QString checkPageUrl(const QString &appDir)
{
    // fromLocalFile turns the path into a file: URL and escapes characters such as spaces.
    return QUrl::fromLocalFile(appDir + QStringLiteral("/html/checks.html")).toString();
}

void showLockRefusal(const QString &text)
{
    // A box on a platform that draws nowhere would wait for an answer nobody can give.
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    // Platforms with nothing visible; there the text goes only to standard error.
    const QStringList headless{QStringLiteral("offscreen"), QStringLiteral("minimal"), QStringLiteral("minimalegl")};
    if (headless.contains(QGuiApplication::platformName()))
        return;
    util::showMessageBox(nullptr, QMessageBox::Critical, QStringLiteral("警告"), text, {QStringLiteral("确定")}, 0, 0);
}

QString versionString(const QVersionNumber &fileVersion, const QString &buildStamp)
{
    // For example, version 2.1.5 with stamp "abc" gives "2.1.5-abc"; a fourth version part is not
    // shown.
    return QStringLiteral("%1.%2.%3-%4")
        .arg(fileVersion.majorVersion())
        .arg(fileVersion.minorVersion())
        .arg(fileVersion.microVersion())
        .arg(buildStamp);
}

QString answerWithoutDisplay(const QStringList &args, const QString &version)
{
    // The first matching option wins. An empty result means neither option was given, so the start
    // goes on.
    for (const QString &arg : args) {
        // What follows "--" is no option, as the full parser reads it later.
        if (arg == QLatin1String("--"))
            break;
        if (arg == QLatin1String("--version") || arg == QLatin1String("-v"))
            return QStringLiteral("Valmora %1\n").arg(version);
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            return QStringLiteral("Usage: Valmora [options]\n"
                                  "  (none)          locked exam client\n"
                                  "  --nohook        unlocked, maximized window, developer tools on F12\n"
                                  "  --nodev         with --nohook: no developer tools\n"
                                  "  --main=URL      with --nohook: opens URL instead of the configured main page\n"
                                  "  --repair        undoes the restrictions a killed locked run left behind\n"
                                  "  -v, --version   prints the version\n"
                                  "  -h, --help      prints this text\n");
        }
    }
    return QString();
}

void setOpenGLAttributes(int level)
{
    // Every level shares OpenGL contexts. Level 1, and any other value, sets no renderer
    // attribute.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (level == 0)
        QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
    else if (level == 2)
        QCoreApplication::setAttribute(Qt::AA_UseOpenGLES);
}

QString openGLLogText(int level)
{
    switch (level) {
    case 0:
        return QStringLiteral("using SoftwareOpenGL");
    case 1:
        return QStringLiteral("using DesktopOpenGL");
    case 2:
        return QStringLiteral("using OpenGLES");
    default:
        return QString();
    }
}

QString moduleBannerText()
{
    // The build has these modules fixed; the banner tells support staff which build they are looking at.
    const QStringList onOff{QStringLiteral("off"), QStringLiteral("on")};
    // The values are fixed: ETYPE is EROOM, Neipc and Emerg are on, Analy and Detdev are off.
    return QStringLiteral(
               "\n    +--- Module ---+\n    + ETYPE: %1\n    + Neipc %2\n    + Emerg %3\n    + Analy %4\n    + "
               "Detdev %5\n    +--------------+")
        .arg(QStringLiteral("EROOM"), onOff.at(1), onOff.at(1), onOff.at(0), onOff.at(0));
}

void printModules()
{
    qCInfo(logBanner()).noquote() << moduleBannerText();
}

void loadTranslator()
{
    // Static so the translator outlives this function, since the application keeps only a pointer
    // to it.
    static QTranslator translator;
    // A missing catalogue leaves the framework's own texts in English; nothing to report.
    (void)translator.load(QStringLiteral(":/translate/qt_zh_CN.qm"));
    QCoreApplication::installTranslator(&translator);
}

void loadStyleSheet()
{
    qApp->setStyleSheet(QStringLiteral("file:///:/qss/vlm.qss"));
}

void findLocalAddress(QString &ip, QString &mac)
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        // mac is overwritten for each interface. It ends as the MAC of the interface whose address
        // is taken, or of the last interface when none qualifies. An empty interface list leaves
        // both values untouched.
        mac = iface.hardwareAddress();
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            const QHostAddress address = entry.ip();
            // The first address that is neither loopback nor link-local is taken, IPv4 or IPv6
            // alike, in the order the framework lists them.
            if (address.isLoopback() || address.isLinkLocal())
                continue;
            ip = address.toString();
            return;
        }
    }
}

QString localPageUrl(const QString &appDir)
{
    const QString page = QString::fromLatin1(kLocalPage);
    // The page is split at its first "#": the part before it is the file under appDir and the part
    // after it becomes the fragment. So "a.html#x" gives the URL of appDir/a.html with fragment
    // "x".
    const int hash = page.indexOf(QLatin1Char('#'));
    QUrl url = QUrl::fromLocalFile(appDir + QLatin1Char('/') + page.left(hash));
    url.setFragment(page.mid(hash + 1));
    return url.toString();
}

void onFatal(const QMessageLogContext &, const QString &message)
{
    // Only a failed OpenGL context is handled; any other fatal message returns at once.
    if (!message.startsWith(QLatin1String("Failed to create OpenGL context")))
        return;
    CGLConfig *gl = CGLConfig::instance();
    // Only level 0 is switched, to 1; a missing setting counts as 0, and a level already above 0
    // is left as it is.
    if (gl->getInt(QStringLiteral("OpenGL/Level"), 0) != 0)
        return;
    gl->setValue(QStringLiteral("OpenGL/Level"), 1);
    // The framework ends the process right after this callback: the new level must be on disk before that.
    gl->sync();
    util::showMessageBox(nullptr, QMessageBox::Information, QStringLiteral("提示"),
                         QStringLiteral("已重新设置OpenGL模式，请重启程序"), {QStringLiteral("确定")}, 0, 0);
}

} // namespace startup
