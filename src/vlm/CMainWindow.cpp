#include "CMainWindow.h"
#include "ui_CMainWindow.h"

#include "AppEvent.h"
#include "AppState.h"
#include "MessageBox.h"
#include "hook.h"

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

CMainWindow::CMainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::CMainWindow)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);

    connect(AppEvent::instance(), &AppEvent::setTopLevel, this, &CMainWindow::setTopLevel);

    auto *version = new QLabel(QCoreApplication::applicationVersion(), this);
    version->setMargin(6);
    ui->statusBar->addPermanentWidget(version, 0);

    if (AppState::instance()->hook) {
        hook(true, this);
        util::setBorderInFullScreen(this);
        setTopLevel(true);
    }

    // The page loads once the event loop runs, after the window has been shown.
    QMetaObject::invokeMethod(this, &CMainWindow::loadMainPage, Qt::QueuedConnection);
}

CMainWindow::~CMainWindow()
{
    // The lock ends with the window; a run that never gets here is undone by a repair start.
    if (AppState::instance()->hook)
        hook(false, this);
    delete ui;
}

void CMainWindow::hook(bool lock, QWidget *window)
{
    qInfo() << "hook" << lock;
    util::cleanClipBoard();
    util::hookKeyboard(lock);
    util::hideTaskBar(lock);
    util::setPolicies(lock);
    util::setDisplayAffinity(window, lock);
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
}

void CMainWindow::setTopLevel(bool flag)
{
    util::setTopMost(this, flag);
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

void CMainWindow::enterEvent(QEvent *event)
{
    if (AppState::instance()->hook) {
        const QRect rect = geometry();
        util::clipCursor(&rect);
    }
    QMainWindow::enterEvent(event);
}

void CMainWindow::leaveEvent(QEvent *event)
{
    // Released whenever something else comes under the cursor, such as one of the client's own dialogs.
    if (AppState::instance()->hook)
        util::clipCursor(nullptr);
    QMainWindow::leaveEvent(event);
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
