#include "vlm/CMainWindow.h"
#include "ui_CMainWindow.h"

#include "common/crypto/password.h"
#include "common/hook/hook.h"
#include "common/widgets/MessageBox.h"
#include "vlm/App/AppEvent.h"
#include "vlm/App/AppState.h"
#include "vlm/Config/CAppConfig.h"
#include "vlm/Config/CUserConfig.h"
#include "vlm/Environment/EnvironmentMonitor.h"
#include "vlm/ExeInfo.h"
#include "vlm/ScreenCover.h"
#include "vlm/SingleInstance.h"
#include "vlm/Startup.h"
#include "vlm/Update/UpdateConfig.h"
#include "vlm/Update/UpdateDecision.h"
#include "vlm/UpdateUi/UpdateFlow.h"
#include "vlm/WebView/CWebBrowser.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QToolTip>

#include <QUrl>
#include <algorithm>
#include <cstdio>

CMainWindow::CMainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::CMainWindow), m_updater(new Updater(this))
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    ui->browser->setWindowIcon(windowIcon());
    connect(ui->browser, &CWebBrowser::closed, this, &QWidget::close);
    connect(ui->browser, &CWebBrowser::updated, this, &CMainWindow::checkUpdateManual);

    connect(AppEvent::instance(), &AppEvent::setTopLevel, this, &CMainWindow::setTopLevel);

    connect(m_updater, &Updater::finish, this, &CMainWindow::onReplyUpdate);
    m_updater->setTrustedCerts(update::trustedCerts());
    m_updater->setPublicKey(update::publicKey());
    m_updater->setIgnoreVersion(CUserConfig::instance()->getString(QStringLiteral("Update/Ignore"), QString()));

    auto *version = new QLabel(QStringLiteral("版本 %1").arg(QCoreApplication::applicationVersion()), this);
    version->setObjectName(QStringLiteral("version"));
    version->setAccessibleName(version->text());
    version->setMargin(6);
    ui->statusBar->addPermanentWidget(version, 0);

    if (AppState::instance()->hook) {
        hook(true, this);
        util::setBorderInFullScreen(platformWindow(this));
        setTopLevel(true);
        m_cover = new ScreenCover(this, this);
        // A screen that comes or goes moves the desktop's coordinates: the cursor's bounds are made again.
        connect(m_cover, &ScreenCover::screensChanged, this, &CMainWindow::renewCursorClip);
    }

    checkUpdate();

    m_environment = new EnvironmentMonitor(startup::checkSettings(), EnvironmentMonitor::systemSources(), this);
    connect(m_environment, &EnvironmentMonitor::findingsChanged, this, &CMainWindow::onFindingsChanged);
    connect(AppEvent::instance(), &AppEvent::releaseRequested, this, &CMainWindow::onRelease);
    m_environment->start();
    // The keyboard lock can be lost at any moment (another program grabs the keyboard): the stations hear of it
    // within a second.
    auto *statusTimer = new QTimer(this);
    connect(statusTimer, &QTimer::timeout, this, &CMainWindow::publishLockStatus);
    statusTimer->start(1000);
    // The invigilator link is made after the window: the first status goes out once the event loop runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_statusReady = true;
            publishLockStatus();
        },
        Qt::QueuedConnection);

    // The page loads once the event loop runs, after the window has been shown.
    QMetaObject::invokeMethod(this, &CMainWindow::startExam, Qt::QueuedConnection);
}

void CMainWindow::startExam()
{
    if (!AppState::instance()->hook || util::keyboardHeld()) {
        startWhenNothingBlocks();
        return;
    }
    // A program that holds the keyboard would receive Alt+Tab and the other system keys: the exam does not show
    // until the client holds it, and the candidate is told why.
    qWarning() << "The keyboard is held by another program: the exam page waits until it is free";
    m_keyboardNotice = new QLabel(this);
    m_keyboardNotice->setObjectName(QStringLiteral("keyboardNotice"));
    m_keyboardNotice->setAlignment(Qt::AlignCenter);
    m_keyboardNotice->setWordWrap(true);
    m_keyboardNotice->setAutoFillBackground(true);
    m_keyboardNotice->setStyleSheet(QStringLiteral("background: white; font-size: 20pt;"));
    m_keyboardNotice->setGeometry(rect());
    m_keyboardNotice->show();
    m_keyboardNotice->raise();
    m_keyboardWaited = 0;
    updateKeyboardNotice();
    auto *retry = new QTimer(m_keyboardNotice);
    retry->setInterval(1000);
    connect(retry, &QTimer::timeout, this, [this, retry] {
        ++m_keyboardWaited;
        if (util::keyboardHeld()) {
            qInfo() << "The keyboard is free after" << m_keyboardWaited << "s: the exam starts";
            m_keyboardNotice->deleteLater();
            m_keyboardNotice = nullptr;
            startWhenNothingBlocks();
            return;
        }
        if (m_keyboardWaited >= kKeyboardWaitSeconds) {
            retry->stop();
            qCritical() << "The keyboard stayed held by another program for" << m_keyboardWaited
                        << "s: the client ends";
            std::fputs("Valmora: another program holds the keyboard; the exam cannot start locked\n", stderr);
            // The candidate cannot free the keyboard alone: the client does not vanish without saying whom to
            // ask. Whoever answers the box (Enter, or closing it) ends the client.
            util::showMessageBox(this, QMessageBox::Warning, QStringLiteral("警告"),
                                 QStringLiteral("键盘被其他程序占用，考试不能开始，客户端将退出。\n"
                                                "请举手联系监考老师。"),
                                 {QStringLiteral("确定")}, 0, 0);
            QCoreApplication::exit(1);
            return;
        }
        updateKeyboardNotice();
    });
    retry->start();
}

void CMainWindow::startWhenNothingBlocks()
{
    // An unlocked run is for trying pages: it reports what it finds but never holds the exam back.
    if (!AppState::instance()->hook || !m_environment->blocking()) {
        beginExam();
        return;
    }
    qWarning() << "The environment checks block the exam: the check page is shown";
    ui->browser->openUrl(startup::checkPageUrl(QCoreApplication::applicationDirPath()));
    m_checkRetry = new QTimer(this);
    m_checkRetry->setInterval(kCheckRetryMs);
    connect(m_checkRetry, &QTimer::timeout, this, [this] {
        m_environment->runChecks();
        if (!m_environment->blocking()) {
            qInfo() << "Nothing blocks any more: the exam starts";
            beginExam();
        }
    });
    m_checkRetry->start();
}

void CMainWindow::beginExam()
{
    if (m_examStarted)
        return;
    m_examStarted = true;
    const bool checkPageShown = m_checkRetry != nullptr;
    delete m_checkRetry;
    m_checkRetry = nullptr;
    m_environment->setExamStarted();
    loadMainPage();
    // The check page's tab goes once the exam's is there, so that the window is never without a page.
    if (checkPageShown)
        ui->browser->removeTab(0);
}

void CMainWindow::onFindingsChanged(const QJsonArray &findings)
{
    AppState::instance()->checks = findings;
    emit AppEvent::instance()->checksUpdated(findings);
    publishLockStatus();
}

void CMainWindow::publishLockStatus()
{
    if (!m_statusReady)
        return;
    LockStatus status;
    status.locked = AppState::instance()->hook;
    status.hook = status.locked && util::keyboardHeld();
    status.session = util::sessionKind();
    for (const QJsonValue &value : qAsConst(AppState::instance()->checks)) {
        const QJsonObject f = value.toObject();
        status.checks.push_back({f.value(QStringLiteral("id")).toString(), f.value(QStringLiteral("level")).toString(),
                                 f.value(QStringLiteral("title")).toString(),
                                 f.value(QStringLiteral("evidence")).toString()});
    }
    status.incidents = m_incidents;
    for (const util::LockIncident &incident : util::lockIncidents())
        status.incidents.push_back(
            {incident.id, incident.at,
             incident.evidence.isEmpty() ? incident.title : incident.title + QStringLiteral("：") + incident.evidence});
    // Oldest first, whichever watch saw it: the times are of one form, in UTC, so their text sorts as they do.
    std::stable_sort(status.incidents.begin(), status.incidents.end(),
                     [](const IncidentState &a, const IncidentState &b) { return a.at < b.at; });
    if (m_lockStatusSent && status == m_lockStatus)
        return;
    m_lockStatus = status;
    m_lockStatusSent = true;
    emit AppEvent::instance()->lockStatusChanged(status);
}

void CMainWindow::addIncident(const IncidentState &incident)
{
    m_incidents.push_back(incident);
    publishLockStatus();
}

void CMainWindow::onRelease(const QString &station)
{
    if (m_examStarted || !m_checkRetry) {
        qInfo().noquote() << "Release by" << station << "- nothing holds the exam back";
        return;
    }
    qWarning().noquote() << "Released by the station" << station << "- the exam starts although the checks block it:"
                         << QJsonDocument(AppState::instance()->checks).toJson(QJsonDocument::Compact);
    beginExam();
}

void CMainWindow::updateKeyboardNotice()
{
    m_keyboardNotice->setText(QStringLiteral("键盘被其他程序占用，考试暂不能开始。\n请举手联系监考老师。\n"
                                             "（%1 秒后客户端将退出）")
                                  .arg(kKeyboardWaitSeconds - m_keyboardWaited));
}

CMainWindow::~CMainWindow()
{
    // The lock ends with the window; a run that never gets here is undone by a repair start.
    delete m_cover;
    if (AppState::instance()->hook)
        hook(false, this);
    delete ui;
}

QWindow *CMainWindow::platformWindow(QWidget *window)
{
    if (!window)
        return nullptr;
    // The lock applies while the window is being built, before it is shown: its native window must exist from
    // the first frame, so it is made here when it does not exist yet.
    window->winId();
    return window->windowHandle();
}

void CMainWindow::hook(bool lock, QWidget *window)
{
    qInfo() << "hook" << lock;
    // First on, last off: a run that dies while any part of the lock holds leaves the marker behind.
    if (lock)
        startup::setLockMarker(true);
    util::cleanClipBoard();
    util::guardClipboard(lock);
    util::hookKeyboard(lock);
    util::lockServerKeys(lock);
    util::hideTaskBar(lock);
    util::watchWindows(lock);
    util::setPolicies(lock);
    util::inhibitPower(lock);
    util::setDisplayAffinity(platformWindow(window), lock);
    if (!lock)
        startup::setLockMarker(false);
}

QString CMainWindow::logFilePath()
{
    return QStringLiteral("%1/log/%2.log").arg(util::dataDir(), QCoreApplication::applicationName());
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
    ui->browser->openExam(AppState::instance()->mainPage);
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

void CMainWindow::setTopLevel(bool flag)
{
    util::setTopMost(platformWindow(this), flag);
}

void CMainWindow::keyReleaseEvent(QKeyEvent *event)
{
    // Hidden keys for support staff; nothing else is passed on.
    if (!(event->modifiers() & Qt::AltModifier))
        return;
    if (event->key() == Qt::Key_L) {
        // The system's viewer is an outside program with an Open dialog of its own: a way out of a locked run.
        if (AppState::instance()->hook)
            qInfo() << "Alt+L: the log is not opened while the client is locked";
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(logFilePath()));
    } else if (event->key() == Qt::Key_V)
        QToolTip::showText(QCursor::pos(), QCoreApplication::applicationVersion(), this);
}

void CMainWindow::enterEvent(QEvent *event)
{
    if (AppState::instance()->hook)
        clipCursorToWindow();
    QMainWindow::enterEvent(event);
}

void CMainWindow::changeEvent(QEvent *event)
{
    // The system may drop the cursor's bounds when another window was active for a moment (Windows does).
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        renewCursorClip();
    QMainWindow::changeEvent(event);
}

void CMainWindow::renewCursorClip()
{
    if (AppState::instance()->hook && isActiveWindow() && geometry().contains(QCursor::pos()))
        clipCursorToWindow();
}

void CMainWindow::clipCursorToWindow()
{
    const QRect rect = geometry();
    util::clipCursor(&rect);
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
    if (m_quitConfirmed) {
        event->accept();
        return;
    }
    // The window stays until the question is answered; asking runs no event loop of its own, so the quit button
    // and Alt+F4 return at once. One question at a time, however often the window is asked to close meanwhile.
    // The session is ending (log-off, shutdown): the system does not wait for an answer, and refusing would only
    // stop the log-off with the exam half closed. The lock itself is undone by the platform's session handling.
    if (qApp->isSavingSession()) {
        qInfo() << "The session ends: the client quits";
        event->accept();
        return;
    }
    event->ignore();
    if (m_quitAsked)
        return;
    m_quitAsked = true;
    const QString quitPassword = CAppConfig::instance()->getString(QStringLiteral("Common/QuitPassword"), QString());
    if (AppState::instance()->hook && !quitPassword.isEmpty()) {
        askQuitPassword(quitPassword);
        return;
    }
    util::askConfirmation(
        this, QStringLiteral("退出"), QStringLiteral("是否退出程序？"),
        [this](bool yes) {
            m_quitAsked = false;
            if (!yes)
                return;
            qInfo() << "User quit";
            m_quitConfirmed = true;
            close();
        },
        CAppConfig::instance()->getBool(QStringLiteral("Common/QuitDefaultYes"), false));
}

void CMainWindow::askQuitPassword(const QString &stored)
{
    // Window-modal and answered later, as the yes/no question is.
    auto *dialog = new QInputDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("quitPassword"));
    dialog->setWindowTitle(QStringLiteral("退出"));
    dialog->setLabelText(QStringLiteral("请输入退出密码："));
    dialog->setTextEchoMode(QLineEdit::Password);
    dialog->setOkButtonText(QStringLiteral("确定"));
    dialog->setCancelButtonText(QStringLiteral("取消"));
    dialog->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    connect(dialog, &QDialog::finished, this, [this, dialog, stored](int result) {
        m_quitAsked = false;
        if (result != QDialog::Accepted)
            return;
        // Neither the password nor the try is logged: only that one was wrong.
        if (!password::verify(dialog->textValue(), stored)) {
            ++m_wrongPasswords;
            qWarning() << "Wrong quit password, try" << m_wrongPasswords;
            ui->browser->showNotice(QStringLiteral("退出密码错误"));
            return;
        }
        qInfo() << "User quit with the password";
        m_quitConfirmed = true;
        close();
    });
    dialog->open();
}

void CMainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (m_keyboardNotice)
        m_keyboardNotice->setGeometry(rect());
}

void CMainWindow::showEvent(QShowEvent *event)
{
    setAttribute(Qt::WA_Mapped, true);
    QMainWindow::showEvent(event);
}
