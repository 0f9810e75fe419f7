#include "vlm/Neipc/NeipcAdmission.h"

int NeipcAdmission::answeredCount() const
{
    int n = 0;
    for (const Station &s : m_stations)
        n += s.answered ? 1 : 0;
    return n;
}

QHash<QString, NeipcAdmission::Station>::iterator NeipcAdmission::oldest(bool answeredOnes)
{
    auto found = m_stations.end();
    for (auto i = m_stations.begin(); i != m_stations.end(); ++i) {
        if (i.value().answered == answeredOnes &&
            (found == m_stations.end() || i.value().lastHeard < found.value().lastHeard))
            found = i;
    }
    return found;
}

NeipcAdmission::Verdict NeipcAdmission::admit(const QString &ip, bool preferred, qint64 nowMs, QString *evicted)
{
    const auto it = m_stations.find(ip);
    if (it != m_stations.end()) {
        it.value().lastHeard = nowMs;
        return Verdict::Known;
    }
    while (!m_recentNew.empty() && nowMs - m_recentNew.front() >= 1000)
        m_recentNew.pop_front();

    const int waiting = size() - answeredCount();
    if (!preferred) {
        if (waiting >= kMaxWaiting)
            return Verdict::Full;
        if (int(m_recentNew.size()) >= kMaxNewPerSecond)
            return Verdict::TooFast;
    } else if (answeredCount() >= kMaxStations) {
        // The preferred one may well answer: room is made among those that did.
        const auto gone = oldest(true);
        if (evicted)
            *evicted = gone.key();
        m_stations.erase(gone);
    }
    m_recentNew.push_back(nowMs);
    m_stations.insert(ip, Station{nowMs, false});
    return Verdict::Admitted;
}

bool NeipcAdmission::answered(const QString &ip, qint64 nowMs)
{
    const auto it = m_stations.find(ip);
    if (it == m_stations.end())
        return false;
    it.value().lastHeard = nowMs;
    if (it.value().answered)
        return true;
    if (answeredCount() >= kMaxStations) {
        m_stations.erase(it);
        return false;
    }
    it.value().answered = true;
    return true;
}

void NeipcAdmission::heard(const QString &ip, qint64 nowMs)
{
    const auto it = m_stations.find(ip);
    if (it != m_stations.end())
        it.value().lastHeard = nowMs;
}

QStringList NeipcAdmission::expire(const QString &preferred, qint64 nowMs)
{
    QStringList gone;
    for (auto it = m_stations.begin(); it != m_stations.end();) {
        if (it.key() != preferred && nowMs - it.value().lastHeard > kSilentDropMs) {
            gone << it.key();
            it = m_stations.erase(it);
        } else {
            ++it;
        }
    }
    return gone;
}
