#pragma once

#include <QMainWindow>
#include <QStringList>

namespace Ui {
class StationWindow;
}
class QLabel;
class StationServer;

// The invigilator's window: every client of the room with its state, refreshed every second, and the
// emergency commands for all clients or the selected ones.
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

private:
    void sendToAll(bool enable);
    void sendToSelected(bool enable);

    Ui::StationWindow *ui;
    StationServer *m_server;
    QLabel *m_counts;
};
