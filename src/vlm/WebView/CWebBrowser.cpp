#include "vlm/WebView/CWebBrowser.h"
#include "ui_CWebBrowser.h"

#include "common/widgets/MessageBox.h"
#include "vlm/App/AppEvent.h"
#include "vlm/App/AppState.h"
#include "vlm/NeipcUi/NeipcInput.h"
#include "vlm/WebView/BrowserAccessible.h"
#include "vlm/WebView/CWebEnginePage.h"
#include "vlm/WebView/CWebEngineView.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLabel>
#include <QResizeEvent>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

QUrl resolve(const QString &text)
{
    return QUrl::fromUserInput(text, QCoreApplication::applicationDirPath());
}

} // namespace

CWebBrowser::CWebBrowser(QWidget *parent) : QWidget(parent), ui(new Ui::CWebBrowser)
{
    ui->setupUi(this);

    ui->btn_close->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
    ui->btn_refresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    ui->btn_clean->setIcon(style()->standardIcon(QStyle::SP_DialogResetButton));
    ui->btn_update->setIcon(style()->standardIcon(QStyle::SP_FileDialogInfoView));
    // A screen reader names a button by what it does; the tool tip is only its description.
    ui->btn_close->setAccessibleName(QStringLiteral("退出"));
    ui->btn_refresh->setAccessibleName(QStringLiteral("刷新"));
    ui->btn_clean->setAccessibleName(QStringLiteral("清除缓存"));
    ui->btn_update->setAccessibleName(QStringLiteral("检查更新"));
    ui->btn_neipc->setAccessibleName(QStringLiteral("监考端连接：失去连接"));
    // The buttons follow the style's icon size, which grows with the screen's font resolution; fixed pixels
    // would keep 16-pixel icons in 24-pixel buttons on a screen set to twice the usual resolution.
    const int iconSide = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    for (QToolButton *button : {ui->btn_neipc, ui->btn_update, ui->btn_clean, ui->btn_refresh, ui->btn_close}) {
        button->setIconSize(QSize(iconSide, iconSide));
        button->setFixedSize(iconSide + iconSide / 2, iconSide + iconSide / 2);
    }
    ui->bar->resize(ui->bar->sizeHint().expandedTo(ui->bar->size()));
    ui->btn_refresh->setShortcut(QKeySequence(QKeySequence::Refresh));
    ui->btn_clean->setShortcut(QKeySequence(QStringLiteral("Ctrl+F5")));

    connect(ui->btn_close, &QToolButton::released, this, &CWebBrowser::onBtnCloseReleased);
    connect(ui->btn_clean, &QToolButton::released, this, &CWebBrowser::onBtnCleanReleased);
    connect(ui->btn_refresh, &QToolButton::released, this, &CWebBrowser::onBtnRefreshReleased);
    connect(ui->btn_update, &QToolButton::released, this, &CWebBrowser::onBtnUpdateReleased);
    connect(ui->tabWidget, &QTabWidget::tabCloseRequested, this, &CWebBrowser::removeTab);
    // Keys go to the page on screen: a keyboard-only candidate starts in the page, not on a toolbar button.
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, [this] {
        if (m_emergencyView && m_emergencyView->isEnabled())
            return;
        if (QWebEngineView *view = currentView())
            view->setFocus();
    });

    // A locked run has no way to reload the exam behind the candidate's back: no button, no F5.
    if (AppState::instance()->hook) {
        ui->btn_refresh->deleteLater();
        ui->btn_refresh = nullptr;
    }

    BrowserAccessible::install();
    // The emergency page waits under the tabs: the tab bar's row, where no page covers it, must not show it.
    ui->tabWidget->setAutoFillBackground(true);
    prepareEmergencyPage();
    connect(AppEvent::instance(), &AppEvent::emergencyShown, this, &CWebBrowser::onEmergencyShown);

    ui->btn_neipc->setIcon(style()->standardIcon(QStyle::SP_DialogNoButton));
    connect(ui->btn_neipc, &QToolButton::released, this, &CWebBrowser::onBtnNeipcReleased);
    connect(AppEvent::instance(), &AppEvent::neipcConnStateChanged, this, &CWebBrowser::onNeipcConnStateChanged);

    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("notice"));
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setMargin(10);
    m_notice->setStyleSheet(QStringLiteral("background: rgba(40, 40, 40, 220); color: white; border-radius: 6px;"));
    m_notice->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_notice->hide();
    m_noticeTimer = new QTimer(this);
    m_noticeTimer->setSingleShot(true);
    m_noticeTimer->setInterval(5000);
    connect(m_noticeTimer, &QTimer::timeout, m_notice, &QWidget::hide);
}

CWebBrowser::~CWebBrowser()
{
    delete ui;
}

void CWebBrowser::prepareEmergencyPage()
{
    // Loaded now and kept drawn under the tabs, so that showing it is a matter of stacking, with no load and no
    // first paint in the way: the command may come at any moment of the exam.
    m_emergencyView = new CWebEngineView(this);
    m_emergencyView->setObjectName(QStringLiteral("emergencyView"));
    m_emergencyView->setEnabled(false);
    m_emergencyView->lower();
    m_emergencyView->load(resolve(AppState::instance()->localPage));
    // A page whose renderer has gone shows nothing: load it again at once, in the background. A command that
    // comes meanwhile still brings the view up, and the page shows as soon as it has loaded.
    connect(m_emergencyView->page(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                qWarning() << "The emergency page's renderer ended, status" << status << "code" << code
                           << "- loading it again";
                QMetaObject::invokeMethod(
                    m_emergencyView, [this] { m_emergencyView->load(resolve(AppState::instance()->localPage)); },
                    Qt::QueuedConnection);
            });
}

QWebEngineView *CWebBrowser::emergencyView() const
{
    return m_emergencyView;
}

QWidget *CWebBrowser::coveredView() const
{
    if (!m_emergencyView)
        return nullptr;
    return m_emergencyView->isEnabled() ? static_cast<QWidget *>(ui->tabWidget) : m_emergencyView;
}

void CWebBrowser::openUrl(const QString &url)
{
    auto *view = new CWebEngineView(this);
    view->load(resolve(url));
    addView(view);
}

void CWebBrowser::openExam(const QString &url)
{
    m_examUrl = url;
    openUrl(url);
    m_examTab = ui->tabWidget->currentWidget();
    // Not only the first tab: after a check page the exam comes second and moves up when the check page goes, and
    // one click on a close button there would leave a window with nothing in it.
    removeCloseButton(ui->tabWidget->currentIndex());
}

void CWebBrowser::removeCloseButton(int index)
{
    QTabBar *tabBar = ui->tabWidget->tabBar();
    for (const QTabBar::ButtonPosition side : {QTabBar::LeftSide, QTabBar::RightSide}) {
        QWidget *button = tabBar->tabButton(index, side);
        if (!button)
            continue;
        tabBar->setTabButton(index, side, nullptr);
        button->deleteLater();
    }
}

void CWebBrowser::addView(CWebEngineView *view)
{
    auto *container = new QSplitter(Qt::Horizontal, this);
    container->addWidget(view);
    // Windows that the page opens become tabs here, a background tab too: the candidate sees what opened.
    view->setWindowOpener([this] {
        auto *opened = new CWebEngineView(this);
        addView(opened);
        return opened;
    });
    if (AppState::instance()->devView) {
        auto *devView = new QWebEngineView(container);
        container->addWidget(devView);
        view->setDevView(devView);
        container->setSizes({400, 200});
        devView->hide();
    }

    const int index = ui->tabWidget->addTab(container, QStringLiteral("正在加载.."));
    ui->tabWidget->setCurrentIndex(index);

    QTabBar *tabBar = ui->tabWidget->tabBar();
    const auto side = static_cast<QTabBar::ButtonPosition>(
        style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, tabBar));
    if (index == 0) {
        // The first page (the exam, or the check page that holds it back): the candidate can never close it.
        removeCloseButton(index);
    } else if (QWidget *closeButton = tabBar->tabButton(index, side)) {
        closeButton->setToolTip(QStringLiteral("关闭当前页面"));
    }
    ui->tabWidget->setTabIcon(index, windowIcon());

    connect(view, &QWebEngineView::titleChanged, this, &CWebBrowser::onViewTitleChanged);
    connect(view, &QWebEngineView::iconChanged, this, &CWebBrowser::onViewIconChanged);
    if (auto *page = qobject_cast<CWebEnginePage *>(view->page())) {
        connect(page, &CWebEnginePage::refused, this, [this, view, container](const QString &notice) {
            showNotice(notice);
            // A window that a page opened towards a refused address has nothing to show: it goes again, and the
            // candidate stays on the page that opened it.
            const int index = ui->tabWidget->indexOf(container);
            if (index > 0 && view->url().isEmpty())
                removeTab(index);
        });
    }
}

void CWebBrowser::showNotice(const QString &text)
{
    m_notice->setText(text);
    m_notice->setAccessibleName(text);
    placeNotice();
    m_notice->show();
    m_notice->raise();
    m_noticeTimer->start();
}

void CWebBrowser::placeNotice()
{
    m_notice->adjustSize();
    const int w = qMin(m_notice->width(), width() - 40);
    m_notice->resize(w, m_notice->height());
    m_notice->move((width() - w) / 2, height() - m_notice->height() - 40);
}

void CWebBrowser::removeTab(int idx)
{
    QWidget *container = ui->tabWidget->widget(idx);
    if (!container)
        return;
    ui->tabWidget->removeTab(idx);
    container->close();
    // A closed tab's page would otherwise keep running: sound, camera, timers and network traffic.
    container->deleteLater();
    // Nothing the candidate can click takes the exam away; should anything else, a locked client has no other
    // way back to it.
    if (container == m_examTab && AppState::instance()->hook) {
        qWarning().noquote() << "The exam tab was closed: the main page opens again";
        openExam(m_examUrl);
    }
}

QWebEngineView *CWebBrowser::currentView() const
{
    auto *container = qobject_cast<QSplitter *>(ui->tabWidget->currentWidget());
    if (!container)
        return nullptr;
    return qobject_cast<QWebEngineView *>(container->widget(0));
}

int CWebBrowser::tabIndexOfSender() const
{
    auto *view = qobject_cast<QWidget *>(sender());
    if (!view || !view->parentWidget())
        return -1;
    return ui->tabWidget->indexOf(view->parentWidget());
}

void CWebBrowser::onViewTitleChanged(QString title)
{
    const int index = tabIndexOfSender();
    if (index < 0)
        return;
    ui->tabWidget->setTabText(index, title);
    ui->tabWidget->setTabToolTip(index, title);
}

void CWebBrowser::onViewIconChanged(QIcon icon)
{
    if (icon.isNull())
        return;
    const int index = tabIndexOfSender();
    if (index < 0)
        return;
    ui->tabWidget->setTabIcon(index, icon);
}

void CWebBrowser::onBtnCloseReleased()
{
    emit closed();
}

void CWebBrowser::onBtnRefreshReleased()
{
    // While the emergency page shows, it is what the candidate sees and reloads.
    if (AppState::instance()->emergency) {
        m_emergencyView->reload();
        return;
    }
    if (QWebEngineView *view = currentView())
        view->reload();
}

void CWebBrowser::onBtnCleanReleased()
{
    cleanAllCache();
}

void CWebBrowser::onBtnUpdateReleased()
{
    emit updated();
}

void CWebBrowser::onEmergencyShown(bool shown)
{
    // The refresh button stays as the start left it: it reloads whichever page shows, the emergency page too,
    // and a candidate back at the exam needs it as before.

    // Over everything but the toolbar, and the tabs out of reach of keys and clicks while it shows; the tabs
    // keep their pages as they are.
    ui->tabWidget->setEnabled(!shown);
    m_emergencyView->setEnabled(shown);
    if (shown) {
        m_emergencyView->raise();
        ui->bar->raise();
        m_emergencyView->setFocus();
    } else {
        m_emergencyView->lower();
        if (QWebEngineView *view = currentView())
            view->setFocus();
    }
    // Screen readers hear that one page went and the other came, so that they read the one on screen.
    QWidget *covered = coveredView();
    QWidget *onTop = covered == m_emergencyView ? static_cast<QWidget *>(ui->tabWidget) : m_emergencyView;
    QAccessibleEvent hidden(covered, QAccessible::ObjectHide);
    QAccessible::updateAccessibility(&hidden);
    QAccessibleEvent came(onTop, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&came);
}

void CWebBrowser::onBtnNeipcReleased()
{
    // Window-modal and answered later: the click returns at once, with no event loop of its own.
    auto *dialog = new NeipcInput(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void CWebBrowser::onNeipcConnStateChanged(bool isConn, QString ip)
{
    if (isConn) {
        ui->btn_neipc->setIcon(style()->standardIcon(QStyle::SP_DialogYesButton));
        ui->btn_neipc->setToolTip(QStringLiteral("连接中\n%1").arg(ip));
        ui->btn_neipc->setAccessibleName(QStringLiteral("监考端连接：已连接 %1").arg(ip));
    } else {
        ui->btn_neipc->setIcon(style()->standardIcon(QStyle::SP_DialogNoButton));
        ui->btn_neipc->setToolTip(QStringLiteral("失去连接"));
        ui->btn_neipc->setAccessibleName(QStringLiteral("监考端连接：失去连接"));
    }
}

void CWebBrowser::resizeEvent(QResizeEvent *event)
{
    // The toolbar floats over the tab widget's top-right corner; the tab bar stops where it begins.
    const int w = event->size().width();
    const int h = event->size().height();
    ui->tabWidget->tabBar()->setMaximumWidth(w - ui->bar->width());
    ui->tabWidget->setGeometry(0, 0, w, h);
    m_emergencyView->setGeometry(0, 0, w, h);
    ui->bar->move(w - ui->bar->width(), 0);
    if (m_notice->isVisible())
        placeNotice();
}

void CWebBrowser::cleanAllCache()
{
    util::askConfirmation(this, QStringLiteral("警告"), QStringLiteral("是否清理所有缓存？"), [this](bool yes) {
        if (yes)
            clearCaches();
    });
}

void CWebBrowser::clearCaches()
{
    qInfo() << "清除所有缓存";
    QApplication::setOverrideCursor(Qt::WaitCursor);

    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    profile->clearHttpCache();
    profile->cookieStore()->deleteAllCookies();
    QDir(profile->cachePath()).removeRecursively();

    // The engine clears in the background; give it a moment, then reload. The window stays responsive meanwhile.
    QTimer::singleShot(1000, this, [this] {
        QApplication::restoreOverrideCursor();
        onBtnRefreshReleased();
    });
}
