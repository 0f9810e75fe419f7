#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// Keeps one kind of log line to a few a second, so that a page that repeats a refused action cannot fill the log
// and rotate the earlier lines away. The lines that were left out are counted and told of in one line.
class LogThrottle
{
public:
    // Milliseconds on a clock that never goes back; the default is the process's monotonic clock.
    using Clock = std::function<qint64()>;

    explicit LogThrottle(int linesPerSecond, Clock clock = Clock());

    // True when a line may be written now; false when this second's lines are used up, and the line is counted.
    bool allow();
    // How many lines were left out in a second that is over, once: zero while the second still runs, and zero
    // again after it has been taken.
    int takeLeftOut();
    // Milliseconds until the current second ends: a caller that has had a line left out tells the count then,
    // rather than with its next line, which may never come.
    int msLeftInSecond() const;

    // `text` cut to `limit` characters, with "…" where something was cut off.
    static QString cut(const QString &text, int limit);

private:
    void roll(qint64 now);

    int m_limit;
    Clock m_clock;
    qint64 m_windowStart = 0;
    bool m_started = false;
    int m_written = 0;
    int m_leftOut = 0;       // in the current second
    int m_leftOutBefore = 0; // in the second before, not yet taken
};
