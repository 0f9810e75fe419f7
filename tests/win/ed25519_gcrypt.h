#pragma once

#include <cstddef>

// The harness's Ed25519 check, by libgcrypt: the service's own (OpenSSL's) has no mingw build here. Same contract
// as the service's verifier.
bool verifyEd25519WithGcrypt(const unsigned char *publicKey, const unsigned char *signature, const unsigned char *data,
                             std::size_t size);

// The service's verifier, built from this one when the service is built for the harness.
namespace service {
bool verifyEd25519(const unsigned char *publicKey, const unsigned char *signature, const unsigned char *data,
                   std::size_t size);
void initCryptoWithoutConfig();
} // namespace service
