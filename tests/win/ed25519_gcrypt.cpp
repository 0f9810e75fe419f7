/*
 * Verifies an Ed25519 signature with libgcrypt, and serves as service::verifyEd25519. The key, the
 * signature and the message are built as S-expressions and then checked with gcry_pk_verify.
 */
#include "win/ed25519_gcrypt.h"

#include <gcrypt.h>

bool verifyEd25519WithGcrypt(const unsigned char *publicKey, const unsigned char *signature, const unsigned char *data,
                             std::size_t size)
{
    // A function-local static runs the library setup once, before the first verification.
    static const bool ready = [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)ready;
    gcry_sexp_t key = nullptr;
    gcry_sexp_t sig = nullptr;
    gcry_sexp_t message = nullptr;
    // The signature is 64 bytes: r is the first 32, s the next 32. The && chain stops at the first
    // build that fails, and valid then stays false.
    const bool built =
        gcry_sexp_build(&key, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", 32, publicKey) == 0 &&
        gcry_sexp_build(&sig, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature, 32, signature + 32) == 0 &&
        gcry_sexp_build(&message, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))", static_cast<int>(size),
                        data) == 0;
    const bool valid = built && gcry_pk_verify(sig, message, key) == 0;
    gcry_sexp_release(key);
    gcry_sexp_release(sig);
    gcry_sexp_release(message);
    return valid;
}

namespace service {
// Same inputs and result as the libgcrypt check it forwards to.
bool verifyEd25519(const unsigned char *publicKey, const unsigned char *signature, const unsigned char *data,
                   std::size_t size)
{
    return verifyEd25519WithGcrypt(publicKey, signature, data, size);
}
// libgcrypt reads no configuration file the service would have to switch off.
void initCryptoWithoutConfig() {}
} // namespace service
