#include "vlm/UpdateUi/UpdateFlow.h"

#include "common/widgets/MessageBox.h"
#include "vlm/Config/CUserConfig.h"
#include "vlm/Update/InstallerCheck.h"
#include "vlm/Update/UpdateConfig.h"
#include "vlm/UpdateUi/DownloadDlg.h"
#include "vlm/UpdateUi/UpdateDlg.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace {

// Each download gets a new directory that only this client can write to: an installer run from a shared
// folder such as Downloads would also load whatever libraries sit beside it.
std::unique_ptr<QTemporaryDir> makeDownloadDir(const QString &root)
{
    QDir().mkpath(root);
    auto dir = std::make_unique<QTemporaryDir>(QDir(root).filePath(QStringLiteral("Valmora-update-XXXXXX")));
    if (!dir->isValid()) {
        qWarning().noquote() << "Cannot create a download directory in" << root << dir->errorString();
        dir = std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QStringLiteral("Valmora-update-XXXXXX")));
    }
    return dir;
}

} // namespace

UpdateFlow::UpdateFlow(Updater *updater, QWidget *parent)
    : m_updater(updater), m_parent(parent),
      m_downloadRoot(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
{}

UpdateFlow::Outcome UpdateFlow::run(const Updater::StUpdateInfo &info)
{
    // The candidate has been told that this version needs an administrator; asking again at every start would
    // only keep a forced update from ever letting the exam begin. The key is written only then: a fresh user.ini
    // keeps its usual keys.
    const QString waiting = CUserConfig::instance()->getString(QStringLiteral("Update/AdminNeeded"), QString());
    if (!waiting.isEmpty() && waiting == info.version) {
        qWarning().noquote() << "Version" << info.version << "waits for an administrator to install it";
        return Outcome::Stay;
    }
    UpdateDlg prompt(info, info.force, m_parent);
    // Fetched once for the whole flow, even when the prompt comes back after a failed download.
    prompt.loadLog(update::server());
    for (;;) {
        if (prompt.exec() != QDialog::Accepted) {
            if (info.force) {
                qInfo() << "User refused to update, exit";
                return Outcome::Refused;
            }
            declineOptional(info);
            return Outcome::Stay;
        }
        if (downloadAndStart(info))
            return Outcome::InstallerStarted;
        if (m_needsAdministrator)
            return Outcome::Stay;
    }
}

void UpdateFlow::declineOptional(const Updater::StUpdateInfo &info)
{
    qInfo().noquote() << "User ignore the version" << info.version;
    if (m_updater->isIgnored(info.version))
        return;
    CUserConfig::instance()->setValue(QStringLiteral("Update/Ignore"), info.version);
    m_updater->setIgnoreVersion(info.version);
}

bool UpdateFlow::downloadAndStart(const Updater::StUpdateInfo &info)
{
    const std::unique_ptr<QTemporaryDir> dir = makeDownloadDir(m_downloadRoot);
    QString installer;
    {
        DownloadDlg download(m_parent);
        download.download(info.fileurl, dir->isValid() ? dir->path() : QString());
        if (download.exec() != QDialog::Accepted)
            return false; // the dialog's end cancels a running transfer; the directory goes with `dir`
        installer = download.filePath();
    }

    const InstallerVerdict verdict = checkInstaller(installer, info.sha256, info.signature, update::publicKey());
    if (verdict != InstallerVerdict::Ok) {
        QFile::remove(installer);
        qWarning().noquote() << "Installer refused:" << verdictText(verdict) << installer;
        util::showNotice(m_parent, QStringLiteral("安装包校验失败，请联系管理员"), true);
        return false;
    }

    // A download carries no execute permission where the file system keeps one.
    QFile::setPermissions(installer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const InstallerLaunch launch = m_launcher(installer, info.release);
    if (launch.result != InstallerLaunch::Result::Started) {
        QGuiApplication::restoreOverrideCursor();
        QFile::remove(installer);
        if (launch.result == InstallerLaunch::Result::NeedsAdministrator) {
            qWarning().noquote() << "Version" << info.version << "needs an administrator to install:" << launch.detail;
            CUserConfig::instance()->setValue(QStringLiteral("Update/AdminNeeded"), info.version);
            m_needsAdministrator = true;
            util::showNotice(
                m_parent,
                QStringLiteral("新版本 %1 需要管理员安装，请联系监考老师。本次考试可以继续。").arg(info.version), true);
            return false;
        }
        qWarning().noquote() << "Cannot start the installer" << installer << launch.detail;
        util::showNotice(m_parent, QStringLiteral("安装程序启动失败，请联系管理员"), true);
        return false;
    }
    qInfo().noquote() << launch.detail;
    // The installer runs from this directory after the client has ended.
    dir->setAutoRemove(false);
    qInfo() << "Try update, exit";
    return true;
}
