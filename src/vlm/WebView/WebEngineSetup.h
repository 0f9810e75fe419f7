#pragma once

// The web engine's settings for the whole process, made once at start-up before the first page exists.
namespace webengine {

// On the engine's global default settings, in this order: local content may reach remote addresses, pages may
// capture the screen and go full screen, and insecure content may run. Every page of the client has them.
void applyGlobalSettings();

} // namespace webengine
