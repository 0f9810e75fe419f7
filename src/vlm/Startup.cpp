#include "Startup.h"

#include "CGLConfig.h"
#include "ExeInfo.h"
#include "MessageBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QNetworkInterface>
#include <QProcess>
#include <QTranslator>
#include <QUrl>

namespace startup {

QString versionString(const QVersionNumber &fileVersion, const QString &buildStamp)
{
    return QStringLiteral("%1.%2.%3-%4")
        .arg(fileVersion.majorVersion())
        .arg(fileVersion.minorVersion())
        .arg(fileVersion.microVersion())
        .arg(buildStamp);
}

void setOpenGLAttributes(int level)
{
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
    return QStringLiteral(
               "\n    +--- Module ---+\n    + ETYPE: %1\n    + Neipc %2\n    + Emerg %3\n    + Analy %4\n    + "
               "Detdev %5\n    +--------------+")
        .arg(QStringLiteral("EROOM"), onOff.at(1), onOff.at(1), onOff.at(0), onOff.at(0));
}

void printModules()
{
    qInfo().noquote() << moduleBannerText();
}

void loadTranslator()
{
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
        mac = iface.hardwareAddress();
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            const QHostAddress address = entry.ip();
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
    const int hash = page.indexOf(QLatin1Char('#'));
    QUrl url = QUrl::fromLocalFile(appDir + QLatin1Char('/') + page.left(hash));
    url.setFragment(page.mid(hash + 1));
    return url.toString();
}

void onFatal(const QMessageLogContext &, const QString &message)
{
    if (!message.startsWith(QLatin1String("Failed to create OpenGL context")))
        return;
    CGLConfig *gl = CGLConfig::instance();
    if (gl->getInt(QStringLiteral("OpenGL/Level"), 0) != 0)
        return;
    gl->setValue(QStringLiteral("OpenGL/Level"), 1);
    // The framework ends the process right after this callback: the new level must be on disk before that.
    gl->sync();
    util::showMessageBox(nullptr, QMessageBox::Information, QStringLiteral("提示"),
                         QStringLiteral("已重新设置OpenGL模式，请重启程序"), {QStringLiteral("确定")}, 0, 0);
}

void onCrash()
{
    // Only a crash outside the application object's life moves the renderer. While the object lives, so does
    // the single-instance server: a client started now would find it and end at once.
    if (QCoreApplication::instance())
        return;
    CGLConfig *gl = CGLConfig::instance();
    if (gl->getInt(QStringLiteral("OpenGL/Level"), 0) != 1)
        return;
    gl->setValue(QStringLiteral("OpenGL/Level"), 2);
    // The process ends right after this callback.
    gl->sync();
    QProcess::startDetached(util::executablePath(), QStringList());
}

} // namespace startup
