#pragma once

#include <QStringList>

namespace checks {

// Servers that let someone else see or drive this machine: VNC, RDP, and remote-support services.
QStringList remoteServerNames();

} // namespace checks
