#pragma once

#include <QMainWindow>
#include <QStringList>

namespace Ui {
class StationWindow;
}
class QCloseEvent;
class QLabel;
class QLineEdit;
class StationServer;
class StationTable;

// The invigilator's window: every client of the room with its state, its lock and the findings of its checks,
// refreshed every second; the emergency commands for all clients or the selected ones, and the release of
// selected clients that a check blocks.
class StationWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit StationWindow(StationServer *server, QWidget *parent = nullptr);
    ~StationWindow() override;

    // Addresses of the selected rows.
    QStringList selectedClients() const;

    // Commands to this many selected clients or more are confirmed first, like those for the whole room.
    static constexpr int kConfirmSelectedFrom = 5;

public slots:
    void refresh();

protected:
    // Closing drops every client's link to the room: asked first.
    void closeEvent(QCloseEvent *event) override;

private slots:
    void onBtnAllOnReleased();
    void onBtnAllOffReleased();
    void onBtnSelectedOnReleased();
    void onBtnSelectedOffReleased();
    void onBtnReleaseReleased();

private:
    void sendEmergencyToSelected(bool enable, const QStringList &ips);
    int connectedCount() const;
    void sendToAll(bool enable);
    void sendToSelected(bool enable);
    // Tells the invigilator about selected clients that a command did not reach.
    void reportUnreached(int selected, int sent);

    Ui::StationWindow *ui;
    StationServer *m_server;
    StationTable *m_table;
    QLabel *m_counts;
    QLineEdit *m_filter;
    bool m_closeConfirmed = false;
};
