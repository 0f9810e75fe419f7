#pragma once

#include "common/neipc/NeipcKeys.h"
#include "vlm/App/LockStatus.h"
#include "vlm/Neipc/NeipcAdmission.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class NeipcChannel;
class NeipcDiscover;
class QThread;
class QTimer;

// Runs the whole invigilator link on a worker thread of its own: one channel per known station, the preferred
// station, and every second the list of live stations for the exam page. Discovery runs on a second thread, so
// that however many announcements come, the channels' commands are read at once. Talks to the rest
// of the client only through AppEvent. Start-up creates it after the main window and destroys it first.
// It hears AppEvent::lockStatusChanged from its construction on (queued until its thread runs): the owner
// emits the status once the manager exists, and on every change after.
class NeipcManager : public QObject
{
    Q_OBJECT

public:
    // What the owner reads from the settings and hands over; the link reads none itself.
    struct Config
    {
        neipc::Keys keys;
        // The station to connect to even when it does not announce itself ("Neipc/PreferIp"); listed first.
        // AppEvent::neipcPrefer replaces it.
        QString preferIp;
    };

    static constexpr int kListPort = 54080; // the "port" of every list entry; not the channel's port
    static constexpr int kUpdateMs = 1000;
    static constexpr char kThreadName[] = "0xNeipc";
    static constexpr char kDiscoverThreadName[] = "0xDiscover";

    explicit NeipcManager(const Config &config, QObject *parent = nullptr);
    // Quits the worker thread and waits for it; every channel and socket goes with it, discovery's thread first.
    ~NeipcManager() override;

    void start();

    // One list entry, as the exam page sees it.
    static QJsonObject listEntry(const NeipcChannel &channel);

protected slots:
    void begin();
    void end();
    void updateNeipcs();
    void neipcPrefer(QString ip);
    void onFound(QString ip, QByteArray ckey);
    void onEmergency(bool enable);
    void onLockStatus(LockStatus status);

private:
    void addStation(const QString &ip, const QByteArray &ckey, bool preferred);
    void dropStation(const QString &ip);

    Config m_config;
    NeipcAdmission m_admission;
    QElapsedTimer m_clock;
    qint64 m_lastRefusalLogMs = -1;
    qint64 m_lastDropLogMs = -1;
    std::unique_ptr<QThread> m_thread;
    // Started by the link's thread and quit when it ends; the discovery object goes with it.
    std::unique_ptr<QThread> m_discoverThread;
    QMap<QString, NeipcChannel *> m_channels;
    NeipcDiscover *m_discover = nullptr;
    QTimer *m_timer = nullptr;
    bool m_connected = false;
    // The latest of AppEvent::lockStatusChanged, for the stations found later; none before the first.
    std::optional<LockStatus> m_lockStatus;
};
