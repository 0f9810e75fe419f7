#include "common/hook/PolicyOutcome.h"

namespace util::policy {

namespace {

// True when the service wrote them; `why` holds its refusal, for the invigilator, when it answered without.
bool throughService(bool enable, const ServiceLink &service, QString *why, std::vector<LogLine> &log)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!service.connect()) {
            const unsigned long error = service.error();
            if (error == kNoService)
                log.push_back({QtInfoMsg, QStringLiteral("No Valmora service here: the client writes the policy "
                                                         "values itself")});
            else
                log.push_back({QtWarningMsg, QStringLiteral("Valmora service not reached, error %1").arg(error)});
            return false;
        }
        const service::Reply reply = service.call(request(enable));
        // The call closes a connection that broke; one the service answered on stays open.
        const bool answered = reply.ok || service.connected();
        // Unlocked, the service has nothing left to undo should the client die.
        if (!enable)
            service.close();
        if (reply.ok) {
            log.push_back({QtInfoMsg, QStringLiteral("Valmora service: ") + QString::fromStdString(reply.text)});
            return true;
        }
        // A connection that broke before the answer was made to a service that has since restarted: once more.
        if (answered || attempt == 1) {
            *why = QString::fromStdString(reply.text);
            log.push_back({QtWarningMsg, QStringLiteral("Valmora service: %1 error %2").arg(*why).arg(reply.code)});
            return false;
        }
    }
    return false;
}

} // namespace

service::Request request(bool enable)
{
    service::Request request;
    request.command = enable ? service::Command::Lock : service::Command::Unlock;
    return request;
}

Outcome switchPolicies(bool enable, const ServiceLink &service, const std::function<QString()> &writeOwn)
{
    Outcome out;
    QString serviceWhy;
    out.applied = throughService(enable, service, &serviceWhy, out.log);
    if (out.applied)
        return out;
    const QString failures = writeOwn();
    out.applied = failures.isEmpty();
    if (out.applied)
        return out;
    QString missing = QStringLiteral("%1: %2").arg(
        enable ? QStringLiteral("policies not applied") : QStringLiteral("policies not cleared"), failures);
    if (!serviceWhy.isEmpty())
        missing += QStringLiteral("; service: ") + serviceWhy;
    out.log.push_back({QtWarningMsg, missing});
    // Values left behind after unlocking are in the log; the invigilator hears only of a lock without them.
    if (enable)
        out.missing = missing;
    return out;
}

std::vector<LockIncident> incidents(const QString &missing, const QString &at)
{
    if (missing.isEmpty())
        return {};
    return {LockIncident{QStringLiteral("policies"), QStringLiteral("桌面策略未生效"), missing, at}};
}

} // namespace util::policy
