#include "vlm/WebPolicy/LogThrottle.h"

#include <QElapsedTimer>

LogThrottle::LogThrottle(int linesPerSecond, Clock clock) : m_limit(qMax(0, linesPerSecond)), m_clock(std::move(clock))
{
    if (!m_clock) {
        // The monotonic clock: a system clock set back must not stop the log for as long as it was set back.
        QElapsedTimer started;
        started.start();
        m_clock = [started] { return started.elapsed(); };
    }
}

void LogThrottle::roll(qint64 now)
{
    if (m_started && now - m_windowStart < 1000)
        return;
    // A count not yet taken adds up: what was left out is told, however late.
    m_leftOutBefore += m_leftOut;
    m_leftOut = 0;
    m_written = 0;
    m_windowStart = now;
    m_started = true;
}

bool LogThrottle::allow()
{
    roll(m_clock());
    if (m_written < m_limit) {
        ++m_written;
        return true;
    }
    ++m_leftOut;
    return false;
}

int LogThrottle::takeLeftOut()
{
    if (m_started && m_clock() - m_windowStart >= 1000) {
        m_leftOutBefore += m_leftOut;
        m_leftOut = 0;
        m_written = 0;
        m_started = false;
    }
    const int count = m_leftOutBefore;
    m_leftOutBefore = 0;
    return count;
}

int LogThrottle::msLeftInSecond() const
{
    if (!m_started)
        return 0;
    return static_cast<int>(qBound<qint64>(0, m_windowStart + 1000 - m_clock(), 1000));
}

QString LogThrottle::cut(const QString &text, int limit)
{
    if (text.size() <= limit)
        return text;
    return text.left(limit) + QStringLiteral("…");
}
