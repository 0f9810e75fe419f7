#include "vlm/Neipc/NeipcAdmission.h"

NeipcAdmission::Verdict NeipcAdmission::admit(const QString &ip, bool preferred, qint64 nowMs, QString *evicted)
{
    const auto it = m_lastHeard.find(ip);
    if (it != m_lastHeard.end()) {
        it.value() = nowMs;
        return Verdict::Known;
    }
    while (!m_recentNew.empty() && nowMs - m_recentNew.front() >= 1000)
        m_recentNew.pop_front();

    if (!preferred) {
        if (m_lastHeard.size() >= kMaxStations)
            return Verdict::Full;
        if (int(m_recentNew.size()) >= kMaxNewPerSecond)
            return Verdict::TooFast;
    } else if (m_lastHeard.size() >= kMaxStations) {
        auto oldest = m_lastHeard.begin();
        for (auto i = m_lastHeard.begin(); i != m_lastHeard.end(); ++i) {
            if (i.value() < oldest.value())
                oldest = i;
        }
        if (evicted)
            *evicted = oldest.key();
        m_lastHeard.erase(oldest);
    }
    m_recentNew.push_back(nowMs);
    m_lastHeard.insert(ip, nowMs);
    return Verdict::Admitted;
}

void NeipcAdmission::heard(const QString &ip, qint64 nowMs)
{
    const auto it = m_lastHeard.find(ip);
    if (it != m_lastHeard.end())
        it.value() = nowMs;
}

QStringList NeipcAdmission::expire(const QString &preferred, qint64 nowMs)
{
    QStringList gone;
    for (auto it = m_lastHeard.begin(); it != m_lastHeard.end();) {
        if (it.key() != preferred && nowMs - it.value() > kSilentDropMs) {
            gone << it.key();
            it = m_lastHeard.erase(it);
        } else {
            ++it;
        }
    }
    return gone;
}
