#include "CMainWindow.h"
#include "ui_CMainWindow.h"

#include "AppState.h"
#include "CWebBrowser.h"
#include "MessageBox.h"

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
    ui->browser->setWindowIcon(windowIcon());
    connect(ui->browser, &CWebBrowser::closed, this, &QWidget::close);

    auto *version = new QLabel(QCoreApplication::applicationVersion(), this);
    version->setMargin(6);
    ui->statusBar->addPermanentWidget(version, 0);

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
