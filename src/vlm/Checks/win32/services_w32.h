#pragma once

// The state of a service, from the service manager. Free of Qt so that the harness runs it under wine.

namespace w32 {

enum class ServiceState
{
    Missing, // not installed
    Stopped, // installed, not running (any state but running)
    Running,
    Unknown, // the service manager could not be asked
};

ServiceState serviceState(const wchar_t *name);

} // namespace w32
