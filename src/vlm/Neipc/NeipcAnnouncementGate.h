#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QString>

#include <array>
#include <functional>

// What a sender's announcements may cost the client. Anyone on the LAN can send to the group as fast as the wire
// goes, recorded announcements of the real station included, and reading one in full is the expensive part: the
// decryption, the JSON and, in a signed room, a signature check of about 90 µs. So at most kMaxPerSecond datagrams
// of one sender are read in any second and the rest are dropped unread; and the last announcement taken from each
// sender is kept, so that the same bytes again (a station says something new every second: the same bytes are a
// replay) are taken without another read for as long as their time holds.
// Times are milliseconds since 1970, passed in; a clock set back does not stall a sender.
class NeipcAnnouncementGate
{
public:
    static constexpr int kMaxPerSecond = 20;
    // Senders followed at once. Forged source addresses come cheap: with more senders in one second than this, a
    // new one is dropped until an old one has been quiet for a second.
    static constexpr int kMaxSenders = 1024;
    // An announcement takes a few hundred bytes; a bigger datagram is read every time instead of kept.
    static constexpr int kMaxKeptBytes = 1024;
    // How often the drops are reported at most.
    static constexpr qint64 kReportMs = 60000;

    // Reads one datagram in full: true, with the channel key, for an announcement to take. `time` receives its
    // time (seconds since 1970) when the announcement holds only while that is near the clock (a signed room's),
    // and is left alone otherwise; `refusal` why a signed room's announcement was not taken.
    using Reader = std::function<bool(const QByteArray &datagram, const QHostAddress &source, qint64 nowSecs,
                                      QByteArray *ckey, qint64 *time, QString *refusal)>;

    enum class Verdict
    {
        Taken,
        Refused, // read, and not an announcement to take
        Dropped, // not read: too many from its sender this second, or too many senders
    };
    struct Result
    {
        Verdict verdict = Verdict::Refused;
        QByteArray ckey;
        QString refusal;
    };

    explicit NeipcAnnouncementGate(Reader reader) : m_reader(std::move(reader)) {}

    Result judge(const QByteArray &datagram, const QHostAddress &source, qint64 nowMs);
    // A line on the datagrams dropped since the last one, when there were any and the last line is kReportMs old
    // (or there was none): a flood is told once in a while, not datagram by datagram. Empty otherwise.
    QString dropReport(qint64 nowMs);
    int senders() const { return int(m_senders.size()); }

private:
    struct Sender
    {
        // The times of its last kMaxPerSecond reads, oldest at `next`; 0 where there was none.
        std::array<qint64, kMaxPerSecond> reads{};
        int next = 0;
        qint64 lastSeen = 0;
        QByteArray kept; // the last datagram taken, when small enough
        QByteArray keptCkey;
        qint64 keptTime = -1; // its time, when it holds only near the clock
    };
    // Room for one more sender: forgets senders quiet for a second that hold nothing worth keeping.
    bool makeRoom(qint64 nowMs);

    Reader m_reader;
    QHash<QHostAddress, Sender> m_senders;
    qint64 m_fullUntilMs = -1;
    qint64 m_droppedFast = 0;
    qint64 m_droppedFull = 0;
    QHostAddress m_lastDropped;
    qint64 m_lastReportMs = -1;
};
