#include "vlm/Neipc/NeipcAnnouncementGate.h"

#include "common/neipc/NeipcSigning.h"

#include <QStringList>

#include <limits>

namespace {
constexpr qint64 kNever = std::numeric_limits<qint64>::min();
} // namespace

NeipcAnnouncementGate::Result NeipcAnnouncementGate::judge(const QByteArray &datagram, const QHostAddress &source,
                                                           qint64 nowMs)
{
    Result result;
    auto it = m_senders.find(source);
    if (it == m_senders.end()) {
        if (m_senders.size() >= kMaxSenders && !makeRoom(nowMs)) {
            ++m_droppedFull;
            m_lastDropped = source;
            result.verdict = Verdict::Dropped;
            return result;
        }
        it = m_senders.insert(source, Sender());
        it.value().reads.fill(kNever);
    }
    Sender &sender = it.value();
    sender.lastSeen = nowMs;
    // The oldest of its last kMaxPerSecond reads less than a second ago: this one would make one too many.
    const qint64 oldest = sender.reads[size_t(sender.next)];
    if (oldest != kNever && nowMs >= oldest && nowMs - oldest < 1000) {
        ++m_droppedFast;
        m_lastDropped = source;
        result.verdict = Verdict::Dropped;
        return result;
    }
    sender.reads[size_t(sender.next)] = nowMs;
    sender.next = (sender.next + 1) % kMaxPerSecond;

    const qint64 nowSecs = nowMs / 1000;
    if (!sender.kept.isEmpty() && sender.kept == datagram) {
        if (sender.keptTime < 0 || qAbs(nowSecs - sender.keptTime) <= neipc::kAnnouncementSkewSecs) {
            result.verdict = Verdict::Taken;
            result.ckey = sender.keptCkey;
            return result;
        }
        // Its time has passed: read once more, so that the refusal says why.
        sender.kept.clear();
    }
    qint64 time = -1;
    if (!m_reader(datagram, source, nowSecs, &result.ckey, &time, &result.refusal)) {
        result.verdict = Verdict::Refused;
        result.ckey.clear();
        return result;
    }
    result.verdict = Verdict::Taken;
    // A refused datagram leaves the kept one alone: junk in the station's name does not make its replays dear.
    if (datagram.size() <= kMaxKeptBytes) {
        sender.kept = datagram;
        sender.keptCkey = result.ckey;
        sender.keptTime = time;
    } else {
        sender.kept.clear();
    }
    return result;
}

bool NeipcAnnouncementGate::makeRoom(qint64 nowMs)
{
    // The table was full of senders heard within the second: no need to look again before it is over.
    if (m_fullUntilMs != -1 && nowMs < m_fullUntilMs && nowMs >= m_fullUntilMs - 1000)
        return false;
    for (auto it = m_senders.begin(); it != m_senders.end();) {
        const qint64 quiet = nowMs - it.value().lastSeen;
        // What a station took time to prove (its announcement) is kept for a minute of quiet; the rest for a second.
        const bool gone = quiet < 0 || quiet >= (it.value().kept.isEmpty() ? 1000 : kReportMs);
        it = gone ? m_senders.erase(it) : std::next(it);
    }
    if (m_senders.size() < kMaxSenders) {
        m_fullUntilMs = -1;
        return true;
    }
    m_fullUntilMs = nowMs + 1000;
    return false;
}

QString NeipcAnnouncementGate::dropReport(qint64 nowMs)
{
    if (m_droppedFast + m_droppedFull == 0)
        return QString();
    if (m_lastReportMs != -1 && nowMs >= m_lastReportMs && nowMs - m_lastReportMs < kReportMs)
        return QString();
    QStringList parts;
    if (m_droppedFast > 0)
        parts << QStringLiteral("%1 from senders over %2 a second").arg(m_droppedFast).arg(kMaxPerSecond);
    if (m_droppedFull > 0)
        parts << QStringLiteral("%1 from new senders beyond %2 at once").arg(m_droppedFull).arg(kMaxSenders);
    const QString line =
        QStringLiteral("Announcements dropped unread%1: %2; the last from %3")
            .arg(m_lastReportMs == -1 ? QString()
                                      : QStringLiteral(" in the last %1 s").arg((nowMs - m_lastReportMs) / 1000))
            .arg(parts.join(QStringLiteral(", ")), m_lastDropped.toString());
    m_droppedFast = 0;
    m_droppedFull = 0;
    m_lastReportMs = nowMs;
    return line;
}
