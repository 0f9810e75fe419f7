#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <deque>

// Which stations the client keeps a channel for. Anyone on the LAN can send announcements from as many source
// addresses as it likes, and every channel reconnects every second for as long as it lives: the set must stay
// small, grow slowly and forget the silent. Only stations that answered a connection count against the room's
// limit, so that addresses nobody answers at cannot keep the real station out; those go after a few tries (the
// manager counts them). The preferred station, chosen by a person, is always kept.
// Times are a monotonic clock's milliseconds, passed in.
class NeipcAdmission
{
public:
    // Stations that answered.
    static constexpr int kMaxStations = 16;
    // Stations that have not answered yet; each goes after kMaxFailedTries tries, so few are ever waiting.
    static constexpr int kMaxWaiting = 32;
    static constexpr int kMaxNewPerSecond = 4;
    static constexpr int kMaxFailedTries = 3;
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
    // A kept station's connection was made: from now on it counts against kMaxStations. False when the answered
    // ones fill the room already; the station is then let go.
    bool answered(const QString &ip, qint64 nowMs);
    // Bytes or an announcement came from a kept station, or its connection is up.
    void heard(const QString &ip, qint64 nowMs);
    // Lets go of every station other than `preferred` unheard of for kSilentDropMs; returns them.
    QStringList expire(const QString &preferred, qint64 nowMs);
    void remove(const QString &ip) { m_stations.remove(ip); }
    int size() const { return int(m_stations.size()); }
    int answeredCount() const;

private:
    struct Station
    {
        qint64 lastHeard = 0;
        bool answered = false;
    };
    // The kept station of `answeredOnes` (answered or waiting) heard from least recently; end() when none.
    QHash<QString, Station>::iterator oldest(bool answeredOnes);

    QHash<QString, Station> m_stations;
    std::deque<qint64> m_recentNew; // admission times within the last second
};
