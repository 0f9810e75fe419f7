#pragma once

// Seams for the crash handler's own tests. Production code never includes this header; none of it can be
// switched from outside the process.

#include "common/dump/DumpName.h"

namespace dump::testing {

using Clock = LocalTime (*)();

// Replaces the clock that names the dump file (null restores the local time of the crash). Call it after
// installCrashHandler. The clock runs inside the crash handler, so it must be async-signal-safe.
void setClock(Clock clock);

// Linux: the file read to learn whether a debugger is attached (normally /proc/self/status), so that a test
// can present a non-zero TracerPid without a real debugger. Call it after installCrashHandler.
void setProcessStatusFile(const char *path);

} // namespace dump::testing
