#pragma once

// Shared by the platform files of the lock; not part of its interface.

namespace util::detail {

// The one log line of a swallowed key event, the same on every platform.
void logSwallowedKey(const char *sequence);

} // namespace util::detail
