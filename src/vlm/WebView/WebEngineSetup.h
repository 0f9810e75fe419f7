#pragma once

// The web engine's settings for the whole process, made once at start-up before the first page exists.
namespace webengine {

// On the engine's global default settings, in this order: local content may not reach remote addresses, pages may
// capture the screen and go full screen, and insecure content may run only when `allowInsecureContent` is set
// ("Common/AllowInsecureContent"): otherwise an http script slipped into an https exam page on the exam room's
// network does not run. Every page of the client has them.
void applyGlobalSettings(bool allowInsecureContent);

} // namespace webengine
