#pragma once

#include <QMainWindow>
#include <QStringList>

namespace Ui {
class StationWindow;
}
class QLabel;
class StationServer;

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

public slots:
    void refresh();

private slots:
    void onBtnAllOnReleased();
    void onBtnAllOffReleased();
    void onBtnSelectedOnReleased();
    void onBtnSelectedOffReleased();
    void onBtnReleaseReleased();

private:
    void sendToAll(bool enable);
    void sendToSelected(bool enable);
    // Tells the invigilator about selected clients that a command did not reach.
    void reportUnreached(int selected, int sent);

    Ui::StationWindow *ui;
    StationServer *m_server;
    QLabel *m_counts;
};
