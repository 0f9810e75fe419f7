#pragma once

#include <QString>

// Salted PBKDF2-SHA256 password hashes, kept as one line of text:
//   pbkdf2-sha256$<iterations>$<Base64 salt>$<Base64 derived key>
// The password itself is never stored. Stateless; callable from any thread.
namespace password {

// The iterations of a new hash: a wrong guess costs tens of milliseconds, a candidate's try at the quit box does
// not notice.
constexpr int kIterations = 200000;

// A new hash of `password` with a fresh random 16-byte salt; empty when the system gives no randomness.
QString hash(const QString &password, int iterations = kIterations);

// True when `text` has the form above (a known scheme, 1000 to 10 million iterations, a salt, a 32-byte key).
bool isHash(const QString &text);

// True only when `password` matches `stored`, compared in constant time; false for a malformed `stored`.
bool verify(const QString &password, const QString &stored);

} // namespace password
