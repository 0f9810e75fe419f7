#pragma once

#include <cstddef>

namespace service {

// True only when the library reports a valid Ed25519 signature (64 bytes) by the raw public key (32 bytes) over
// the message. Qt-free: the service links no framework.
bool verifyEd25519(const unsigned char *publicKey, const unsigned char *signature, const unsigned char *data,
                   std::size_t size);

// Starts the library without reading its configuration file, before any other call: the file's default place
// is fixed at the library's build and may be a folder a standard account can create.
void initCryptoWithoutConfig();

} // namespace service
