#pragma once

// Whether the desktop has an assistive technology on (a screen reader, a magnifier that follows the focus). On Linux
// the engine keeps its pages out of the desktop's accessibility tree unless told otherwise, because building the
// tree slows every page while anything listens; a candidate who uses a screen reader must hear the exam page all
// the same. Windows exposes the pages by itself.

namespace webengine {

// The accessibility bus's own status on the session bus (service org.a11y.Bus, interface org.a11y.Status:
// IsEnabled or ScreenReaderEnabled). False without a session bus, without the service, or when it does not answer
// within 2 s. A session without a bus address is not asked: the bus library would start a bus of its own for it.
bool assistiveTechnologyActive();

// When an assistive technology is on, tells the engine (before its first page) to expose the pages to it, and
// logs so; otherwise nothing changes.
void exposePagesToAssistiveTechnology();

} // namespace webengine
