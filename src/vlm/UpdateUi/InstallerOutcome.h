#pragma once

// How a verified installer is started on Windows, and what the user is told of it. The privileged service runs it
// after its own check of the signature; only where none is installed does the client start it itself. Free of the
// platform, so that every build tests the rule: InstallerLaunch_win.cpp hands it the pipe and CreateProcess.

#include "common/service/ServiceProtocol.h"
#include "vlm/UpdateUi/InstallerLaunch.h"

#include <functional>

struct InstallerSteps
{
    std::function<bool()> connect;                            // to the service's pipe
    std::function<unsigned long()> connectError;              // why connect failed: a system error code
    std::function<service::Reply()> install;                  // the service's reply to the install request
    std::function<bool(unsigned long *error)> startInstaller; // the client's own start; false with the error
};

InstallerLaunch installerOutcome(const InstallerSteps &steps);
