#pragma once

#include <QString>

class QWebEngineProfile;

// The web engine's settings for the whole process, made once at start-up before the first page exists.
namespace webengine {

// On the engine's global default settings, in this order: local content may not reach remote addresses, pages may
// capture the screen and go full screen, and insecure content may run only when `allowInsecureContent` is set
// ("Common/AllowInsecureContent"): otherwise an http script slipped into an https exam page on the exam room's
// network does not run. Every page of the client has them.
// Before them, the engine's language is Chinese whatever the system's: its own texts (a form's validation
// messages, the file button) and the languages the pages are asked for.
void applyGlobalSettings(bool allowInsecureContent);

// Adds the product token "Valmora/<version>" after the engine's own user agent, so that sites can tell the client
// apart (a name, not a proof: any browser can send it).
void addUserAgentToken(const QString &version);

// A locked run with an exam key: every request to the exam site carries the request hash (see
// ExamRequestInterceptor), also under `extraHeader` when it is not empty. An unlocked run, or an empty key, sends
// none: an unlocked client must not pass the exam server's check.
void sendRequestHash(bool locked, const QString &key, const QString &extraHeader);

// The standard-library additions (core-js, built for this engine) that sites written for today's browsers
// expect: with `enabled` ("Common/Polyfills"), every frame of every page of `profile` (the default one, which all
// the client's pages use, when null) runs them before its own first script, in the world its scripts share;
// without, no page gets them. Syntax and CSS the engine lacks cannot be added.
void usePolyfills(bool enabled, QWebEngineProfile *profile = nullptr);

// The embedded polyfill script; empty when the resource is missing.
QString polyfillSource();

// The Chromium version that the engine is built on, as its user agent names it ("87.0.4280.144").
QString chromiumVersion();

} // namespace webengine
