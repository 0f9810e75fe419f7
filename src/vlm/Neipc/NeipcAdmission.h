#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <deque>

// Which stations the client keeps a channel for. Anyone on the LAN can send announcements from as many source
// addresses as it likes, and every channel reconnects every second for as long as it lives: the set must stay
// small, grow slowly and forget the silent. The preferred station, chosen by a person, is always kept.
// Times are a monotonic clock's milliseconds, passed in.
class NeipcAdmission
{
public:
    static constexpr int kMaxStations = 16;
    static constexpr int kMaxNewPerSecond = 4;
    static constexpr qint64 kSilentDropMs = 60000;

    enum class Verdict
    {
        Known,    // already kept; now heard from
        Admitted, // new, kept from now on
        Full,     // new, and no room: ignored
        TooFast,  // new, and too many new ones this second: ignored (a real station announces again)
    };

    // A station announced itself, or was chosen (`preferred`). To make room for a preferred one, the station heard
    // from least recently (not the preferred) is let go and named in `evicted`.
    Verdict admit(const QString &ip, bool preferred, qint64 nowMs, QString *evicted = nullptr);
    // Bytes or an announcement came from a kept station.
    void heard(const QString &ip, qint64 nowMs);
    // Lets go of every station other than `preferred` unheard of for kSilentDropMs; returns them.
    QStringList expire(const QString &preferred, qint64 nowMs);
    void remove(const QString &ip) { m_lastHeard.remove(ip); }
    int size() const { return int(m_lastHeard.size()); }

private:
    QHash<QString, qint64> m_lastHeard;
    std::deque<qint64> m_recentNew; // admission times within the last second
};
