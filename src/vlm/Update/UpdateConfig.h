#pragma once

#include <QString>

// The settings the update flow reads, in one place.
namespace update {

// "Common/UpdateServer": host (and port) of the update server.
QString server();
// "Common/TrustedCerts": fingerprints of self-signed servers that are accepted.
QString trustedCerts();
// "Update/PublicKey": Base64 of the raw Ed25519 key that signs installers; empty: no signature is required.
QString publicKey();

} // namespace update
