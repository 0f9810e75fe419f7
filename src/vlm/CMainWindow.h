#pragma once

#include "vlm/App/LockStatus.h"
#include "vlm/Update/Updater.h"

#include <QJsonArray>
#include <QMainWindow>

class EnvironmentMonitor;
class QLabel;
class QTimer;
class ScreenCover;
class QWindow;

namespace Ui {
class CMainWindow;
}

// The client's only top-level window: frameless, the browser as its whole content, the version in the status
// bar. Full screen while the desktop is locked. Asks before it closes.
class CMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // How long a locked start waits for another program to let go of the keyboard.
    static constexpr int kKeyboardWaitSeconds = 30;
    // How often the check page checks again whether anything still blocks.
    static constexpr int kCheckRetryMs = 2000;

    explicit CMainWindow(QWidget *parent = nullptr);
    ~CMainWindow() override;

    // Path of the log file that Alt+L opens.
    static QString logFilePath();

    // Switches the desktop lock on or off as one set, in a fixed order; `window` is the main window, or null when
    // a repair start undoes what a killed locked run left behind.
    static void hook(bool lock, QWidget *window);

    // Something that broke the lock, or tried to, before the lock's own watches ran (a refused engine switch at
    // start): reported to the stations with what the lock notices itself.
    void addIncident(const IncidentState &incident);

public slots:
    // Full screen when locked, maximized otherwise; also what a second start of the client calls.
    void showMax();
    void showMsg(QString text, bool warn);
    void loadMainPage();
    void checkUpdate();
    void checkUpdateManual();
    // Above all other windows (true) or among them (false); the page script asks for it.
    void setTopLevel(bool flag);

protected slots:
    // The update decision after each check, and the update flow when a version is offered.
    void onReplyUpdate(Updater::StUpdateInfo info);

protected:
    void keyReleaseEvent(QKeyEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The window's native window, made when it does not exist yet; null for null.
    static QWindow *platformWindow(QWidget *window);
    // Loads the main page, or, in a locked run whose keyboard another program holds, first shows a full-screen
    // notice and retries every second; after kKeyboardWaitSeconds the client ends with code 1.
    void startExam();
    void updateKeyboardNotice();
    // In a locked run whose environment checks block, shows the check page and checks again every
    // kCheckRetryMs until nothing blocks or a station releases the machine; then the exam starts.
    void startWhenNothingBlocks();
    void beginExam();
    void onFindingsChanged(const QJsonArray &findings);
    void onRelease(const QString &station);
    // Tells the stations whether the lock holds and what the checks find, when any of it changes.
    void publishLockStatus();
    // Holds the cursor in the window again, when it is active and the cursor is in it.
    void renewCursorClip();
    void clipCursorToWindow();
    // A locked run with "Common/QuitPassword" set ends only with the password, asked instead of yes/no.
    void askQuitPassword(const QString &stored);

    Ui::CMainWindow *ui;
    Updater *m_updater;
    bool m_quitAsked = false;     // the quit question is open
    bool m_quitConfirmed = false; // the user has answered it with yes (or the password)
    int m_wrongPasswords = 0;
    QLabel *m_keyboardNotice = nullptr; // shown while another program holds the keyboard
    ScreenCover *m_cover = nullptr;     // the other screens, while locked
    int m_keyboardWaited = 0;           // seconds
    EnvironmentMonitor *m_environment = nullptr;
    QTimer *m_checkRetry = nullptr; // runs while the check page holds the exam back
    bool m_examStarted = false;
    LockStatus m_lockStatus;
    std::vector<IncidentState> m_incidents; // from addIncident
    bool m_lockStatusSent = false;
    bool m_statusReady = false;
};
