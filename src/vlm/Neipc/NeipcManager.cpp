#include "vlm/Neipc/NeipcManager.h"

#include "common/neipc/NeipcMessages.h"
#include "vlm/App/AppEvent.h"
#include "vlm/Neipc/NeipcChannel.h"
#include "vlm/Neipc/NeipcDiscover.h"

#include <QDebug>
#include <QHostAddress>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

NeipcManager::NeipcManager(const Config &config, QObject *parent)
    : QObject(parent), m_config(config), m_thread(std::make_unique<QThread>()),
      m_discoverThread(std::make_unique<QThread>()), m_timer(new QTimer(this))
{
    m_thread->setObjectName(QLatin1String(kThreadName));
    m_discoverThread->setObjectName(QLatin1String(kDiscoverThreadName));
    connect(m_timer, &QTimer::timeout, this, &NeipcManager::updateNeipcs);
    connect(AppEvent::instance(), &AppEvent::neipcPrefer, this, &NeipcManager::neipcPrefer);
    // Emitted on the main side; handled here, on the invigilator thread, where the channels live.
    connect(AppEvent::instance(), &AppEvent::lockStatusChanged, this, &NeipcManager::onLockStatus,
            Qt::QueuedConnection);
    connect(m_thread.get(), &QThread::started, this, &NeipcManager::begin);
    connect(m_thread.get(), &QThread::finished, this, &NeipcManager::end);
    moveToThread(m_thread.get());
}

NeipcManager::~NeipcManager()
{
    if (m_thread->isRunning()) {
        m_thread->quit();
        m_thread->wait();
    }
    m_channels.clear();
    m_thread.reset();
    m_discoverThread.reset();
}

void NeipcManager::start()
{
    m_thread->start(QThread::InheritPriority);
}

void NeipcManager::begin()
{
    m_clock.start();
    neipcPrefer(m_config.preferIp);
    m_discover = new NeipcDiscover(
        {QString::fromLatin1(neipc::kGroup), neipc::kDiscoverPort, m_config.keys.discover, m_config.keys.station});
    // Its sockets and timer are made on its thread, which starts from this one and so in this one's network.
    m_discover->moveToThread(m_discoverThread.get());
    connect(m_discoverThread.get(), &QThread::started, m_discover, &NeipcDiscover::start);
    connect(m_discoverThread.get(), &QThread::finished, m_discover, &QObject::deleteLater);
    connect(m_discover, &NeipcDiscover::found, this, &NeipcManager::onFound);
    m_discoverThread->start(QThread::InheritPriority);
    m_timer->start(kUpdateMs);
}

void NeipcManager::end()
{
    m_timer->stop();
    // The one place discovery's thread ends; the discovery object is deleted on it as it finishes.
    if (m_discoverThread->isRunning()) {
        m_discoverThread->quit();
        m_discoverThread->wait();
    }
    m_discover = nullptr;
    for (NeipcChannel *channel : qAsConst(m_channels))
        channel->deleteLater();
    m_channels.clear();
}

QJsonObject NeipcManager::listEntry(const NeipcChannel &channel)
{
    const NeipcChannel::Info &info = channel.info();
    return QJsonObject{{QStringLiteral("ip"), info.ip},
                       {QStringLiteral("port"), kListPort},
                       {QStringLiteral("version"), info.version},
                       {QStringLiteral("auth"), info.auth},
                       {QStringLiteral("time"), info.time}};
}

void NeipcManager::updateNeipcs()
{
    const QString &prefer = m_config.preferIp;
    const qint64 now = m_clock.elapsed();
    QStringList unanswered;
    QStringList noRoom;
    for (const NeipcChannel *channel : qAsConst(m_channels)) {
        const QString &ip = channel->info().ip;
        // A connection that stays up is a station that is there, whether or not it says anything: a station
        // that announces only until it is connected must still reach the client with its next command.
        if (channel->isConnected()) {
            if (!m_admission.answered(ip, now))
                noRoom << ip;
        } else if (!channel->hasAnswered() && channel->failedTries() >= NeipcAdmission::kMaxFailedTries &&
                   ip != prefer) {
            unanswered << ip;
        }
    }
    // Addresses that come and go in a flood: one line a minute tells the story.
    if (!(noRoom.isEmpty() && unanswered.isEmpty()) &&
        (m_lastDropLogMs < 0 || now - m_lastDropLogMs > NeipcAdmission::kSilentDropMs)) {
        m_lastDropLogMs = now;
        const auto more = [](const QStringList &ips) {
            return ips.size() > 1 ? QStringLiteral(" (%1 more with it)").arg(ips.size() - 1) : QString();
        };
        if (!noRoom.isEmpty())
            qInfo().noquote() << "Station" << noRoom.first() << "answered, but" << NeipcAdmission::kMaxStations
                              << QString(QStringLiteral("stations have answered already: dropped") + more(noRoom));
        if (!unanswered.isEmpty())
            qInfo().noquote() << "Station" << unanswered.first() << "did not answer" << NeipcAdmission::kMaxFailedTries
                              << QString(QStringLiteral("connection tries, dropped") + more(unanswered));
    }
    for (const QString &ip : qAsConst(noRoom) + unanswered)
        dropStation(ip);
    const QStringList silent = m_admission.expire(prefer, now);
    for (const QString &ip : silent) {
        qInfo().noquote() << "Station" << ip << "silent for" << NeipcAdmission::kSilentDropMs / 1000 << "s, dropped";
        dropStation(ip);
    }

    QJsonArray neipcs;
    for (const NeipcChannel *channel : qAsConst(m_channels)) {
        if (!channel->isAlive())
            continue;
        if (channel->info().ip == prefer)
            neipcs.prepend(listEntry(*channel));
        else
            neipcs.append(listEntry(*channel));
    }
    emit AppEvent::instance()->neipcsUpdated(neipcs);

    const bool connected = !neipcs.isEmpty();
    if (connected == m_connected)
        return;
    m_connected = connected;
    const QString first = connected ? neipcs.first().toObject().value(QStringLiteral("ip")).toString() : QString();
    emit AppEvent::instance()->neipcConnStateChanged(connected, first);
    qDebug() << (connected ? "Neipc connected" : "Neipcs lost");
}

void NeipcManager::neipcPrefer(QString ip)
{
    // The dialog has stored it; from now on it leads the list, whether or not it gets a channel of its own.
    m_config.preferIp = ip;
    const QHostAddress address(ip);
    if (address.isBroadcast() || address.isLinkLocal() || address.isLoopback())
        return;
    if (!m_channels.contains(ip))
        addStation(ip, QByteArray(), true);
}

void NeipcManager::onFound(QString ip, QByteArray ckey)
{
    addStation(ip, ckey, ip == m_config.preferIp);
}

void NeipcManager::addStation(const QString &ip, const QByteArray &ckey, bool preferred)
{
    QString evicted;
    const qint64 now = m_clock.elapsed();
    const NeipcAdmission::Verdict verdict = m_admission.admit(ip, preferred, now, &evicted);
    if (NeipcChannel *channel = m_channels.value(ip)) {
        channel->setCkey(ckey);
        return;
    }
    if (verdict == NeipcAdmission::Verdict::Full || verdict == NeipcAdmission::Verdict::TooFast) {
        // A flood announces from new addresses all the time: one line a minute tells the story.
        if (m_lastRefusalLogMs < 0 || now - m_lastRefusalLogMs > NeipcAdmission::kSilentDropMs) {
            m_lastRefusalLogMs = now;
            const QString why =
                verdict == NeipcAdmission::Verdict::Full
                    ? QStringLiteral("%1 stations wait for an answer already").arg(NeipcAdmission::kMaxWaiting)
                    : QStringLiteral("more than %1 new stations this second").arg(NeipcAdmission::kMaxNewPerSecond);
            qWarning().noquote() << "Station" << ip << "ignored:" << why;
        }
        return;
    }
    if (!evicted.isEmpty()) {
        qInfo().noquote() << "Station" << evicted << "dropped to make room for the preferred" << ip;
        dropStation(evicted);
    }
    auto *channel = new NeipcChannel(ip, neipc::kChannelPort, m_config.keys, this);
    channel->setCkey(ckey);
    if (m_lockStatus)
        channel->setLockStatus(*m_lockStatus);
    connect(channel, &NeipcChannel::emergency, this, &NeipcManager::onEmergency);
    m_channels.insert(ip, channel);
}

void NeipcManager::dropStation(const QString &ip)
{
    m_admission.remove(ip);
    if (NeipcChannel *channel = m_channels.take(ip))
        channel->deleteLater();
}

void NeipcManager::onLockStatus(LockStatus status)
{
    m_lockStatus = status;
    for (NeipcChannel *channel : qAsConst(m_channels))
        channel->setLockStatus(status);
}

void NeipcManager::onEmergency(bool enable)
{
    // The commanding station has just been heard from: the page's list shows it before the command lands.
    updateNeipcs();
    emit AppEvent::instance()->emergency(enable);
}
