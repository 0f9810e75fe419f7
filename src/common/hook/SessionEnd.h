#pragma once

// What the Windows lock thread undoes by itself when the session ends. The end does not wait for the
// application's thread, and what is not undone here outlives the process: the policy values stay in the user's
// registry, the taskbars stay hidden until the shell restarts. Free of the platform, so that every build checks
// that each step runs, and in this order.

#include "common/hook/PolicyOutcome.h"

#include <functional>

namespace util {

struct SessionEndUndo
{
    std::function<void()> clearOwnPolicies; // the values the client wrote itself, in its own account
    std::function<void()> restoreHotKeys;   // the accessibility hot keys' flags
    std::function<void()> showTaskBars;
    std::function<void()> quit; // posted to the application's thread
};

// Has a connected service clear its values, closes the connection, undoes the rest and quits last.
void undoLockAtSessionEnd(const policy::ServiceLink &service, const SessionEndUndo &undo);

} // namespace util
