#pragma once

// How a switch of the Windows desktop policies comes out. The privileged service writes them where one is
// installed (a standard account may only read its own policy values); the client's own writes are the fallback,
// and what is still missing while locked is reported to the invigilator. Free of the platform, so that every
// build runs the rule: hook_win.cpp hands it the service's pipe and the registry.

#include "common/hook/hook.h"
#include "common/service/ServiceProtocol.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <vector>

namespace util::policy {

// The pipe's error when no service is installed (ERROR_FILE_NOT_FOUND): a portable copy, nothing to warn about.
constexpr unsigned long kNoService = 2;

// The connection to the service as the rule uses it.
struct ServiceLink
{
    std::function<bool()> connect;                                // connected, already or now
    std::function<unsigned long()> error;                         // why connect failed: a system error code
    std::function<service::Reply(const service::Request &)> call; // closes a connection that broke
    std::function<bool()> connected;
    std::function<void()> close;
};

// The service's request for switching the policies on (lock) or off (unlock).
service::Request request(bool enable);

// A line for the client's log; the caller writes it, so that it names the caller's place.
struct LogLine
{
    QtMsgType type = QtInfoMsg;
    QString text;
};

struct Outcome
{
    bool applied = false;
    // "policies not applied: DisableTaskMgr 5; service: ..." while the lock is on without them; empty otherwise.
    QString missing;
    std::vector<LogLine> log;
};

// Asks the service, and when it did not write them runs `writeOwn`, which writes the values into the own account
// and returns those it could not write with the registry's codes ("DisableTaskMgr 5, NoLogOff 5"), empty when all
// were written. A connection the service dropped (it was restarted) is made again once; switching off closes it.
Outcome switchPolicies(bool enable, const ServiceLink &service, const std::function<QString()> &writeOwn);

// The invigilator's view of Outcome::missing: one incident while anything is missing, noticed `at`.
std::vector<LockIncident> incidents(const QString &missing, const QString &at);

} // namespace util::policy
