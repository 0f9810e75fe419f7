#include "CMainWindow.h"
#include "ui_CMainWindow.h"

#include "AppState.h"
#include "CUserConfig.h"
#include "CWebBrowser.h"
#include "MessageBox.h"
#include "UpdateConfig.h"
#include "UpdateDecision.h"
#include "UpdateFlow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QToolTip>
#include <QUrl>

CMainWindow::CMainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::CMainWindow), m_updater(new Updater(this))
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    ui->browser->setWindowIcon(windowIcon());
    connect(ui->browser, &CWebBrowser::closed, this, &QWidget::close);
    connect(ui->browser, &CWebBrowser::updated, this, &CMainWindow::checkUpdateManual);

    connect(m_updater, &Updater::finish, this, &CMainWindow::onReplyUpdate);
    m_updater->setIgnoreVersion(CUserConfig::instance()->getString(QStringLiteral("Update/Ignore"), QString()));

    auto *version = new QLabel(QCoreApplication::applicationVersion(), this);
    version->setMargin(6);
    ui->statusBar->addPermanentWidget(version, 0);

    checkUpdate();

    // The page loads once the event loop runs, after the window has been shown.
    QMetaObject::invokeMethod(this, &CMainWindow::loadMainPage, Qt::QueuedConnection);
}

CMainWindow::~CMainWindow()
{
    delete ui;
}

QString CMainWindow::logFilePath()
{
    return QStringLiteral("%1/log/%2.log").arg(QDir::currentPath(), QCoreApplication::applicationName());
}

void CMainWindow::showMax()
{
    if (AppState::instance()->hook)
        showFullScreen();
    else
        showMaximized();
}

void CMainWindow::showMsg(QString text, bool warn)
{
    util::showNotice(this, text, warn);
}

void CMainWindow::loadMainPage()
{
    qInfo() << "打开主页";
    ui->browser->openUrl(AppState::instance()->mainPage);
}

void CMainWindow::checkUpdate()
{
    m_updater->check(update::server(), false);
}

void CMainWindow::checkUpdateManual()
{
    m_updater->check(update::server(), true);
}

void CMainWindow::onReplyUpdate(Updater::StUpdateInfo info)
{
    switch (decideUpdate(info)) {
    case UpdateAction::ShowFailure:
        showMsg(info.msg, true);
        return;
    case UpdateAction::ShowLatest:
        showMsg(QStringLiteral("已经是最新版本"), false);
        return;
    case UpdateAction::Silent:
        return;
    case UpdateAction::LogIgnored:
        qInfo().noquote() << "Version" << info.version << "is been ignored";
        return;
    case UpdateAction::Offer:
        break;
    }
    qInfo().noquote() << "Found new version" << info.version << (info.force ? "Force" : "")
                      << (info.ignored ? "Ignore" : "");
    if (UpdateFlow(m_updater, this).run(info) != UpdateFlow::Outcome::Stay)
        QCoreApplication::quit();
}

void CMainWindow::keyReleaseEvent(QKeyEvent *event)
{
    // Hidden keys for support staff; nothing else is passed on.
    if (!(event->modifiers() & Qt::AltModifier))
        return;
    if (event->key() == Qt::Key_L)
        QDesktopServices::openUrl(QUrl::fromLocalFile(logFilePath()));
    else if (event->key() == Qt::Key_V)
        QToolTip::showText(QCursor::pos(), QCoreApplication::applicationVersion(), this);
}

void CMainWindow::closeEvent(QCloseEvent *event)
{
    const int answer =
        util::showMessageBox(this, QMessageBox::Warning, QStringLiteral("退出"), QStringLiteral("是否退出程序？"),
                             {QStringLiteral("是"), QStringLiteral("否")}, 0, -1);
    if (answer != 0) {
        event->ignore();
        return;
    }
    qInfo() << "User quit";
    event->accept();
}

void CMainWindow::showEvent(QShowEvent *event)
{
    setAttribute(Qt::WA_Mapped, true);
    QMainWindow::showEvent(event);
}
