#pragma once

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace Ui {
class CWebBrowser;
}
class CWebEngineView;
class QLabel;
class QTimer;
class QWebEngineView;

// The main window's content: pages in tabs, a small toolbar floating in the top-right corner, and the place
// where the emergency state shows. The local emergency page is loaded once, at the start, in a view of its own
// that waits under the tabs; when EmergencyControl shows the emergency it comes up over all the tabs at once, and
// when it ends it goes under them again. The exam tabs are never navigated for it: the candidate's page stays as
// it was, typed text and all.
class CWebBrowser : public QWidget
{
    Q_OBJECT

public:
    explicit CWebBrowser(QWidget *parent = nullptr);
    ~CWebBrowser() override;

    // Opens `url` in a new, current tab; a relative file path names a file in the application directory.
    void openUrl(const QString &url);
    // Opens the exam site at `url` in the exam tab: a new, current tab that never has a close button, wherever
    // it stands among the tabs. Should it ever be gone, a locked run opens it again.
    void openExam(const QString &url);
    // Puts an existing view into a new, current tab.
    void addView(CWebEngineView *view);
    // The view that holds the emergency page, shown or waiting.
    QWebEngineView *emergencyView() const;
    // What is drawn but covered: the emergency view while the exam shows, the tabs while the emergency page does.
    // Out of the screen readers' sight and without focus.
    QWidget *coveredView() const;

signals:
    void closed();
    void updated();

public slots:
    void removeTab(int idx);
    // A short line over the bottom of the page for a few seconds, for what the candidate tried and the client
    // refused; the page stays as it is and nothing waits for an answer.
    void showNotice(const QString &text);

private slots:
    void onViewTitleChanged(QString title);
    void onViewIconChanged(QIcon icon);
    void onBtnCloseReleased();
    void onBtnRefreshReleased();
    void onBtnCleanReleased();
    void onBtnUpdateReleased();
    void onEmergencyShown(bool shown);
    void onBtnNeipcReleased();
    void onNeipcConnStateChanged(bool isConn, QString ip);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void cleanAllCache();
    QWebEngineView *currentView() const;
    int tabIndexOfSender() const;
    void clearCaches();
    void placeNotice();
    void prepareEmergencyPage();
    void removeCloseButton(int index);

    Ui::CWebBrowser *ui;
    CWebEngineView *m_emergencyView = nullptr;
    // The tab container of the exam, and the address it was opened with.
    QPointer<QWidget> m_examTab;
    QString m_examUrl;
    QLabel *m_notice = nullptr;
    QTimer *m_noticeTimer = nullptr;
};
