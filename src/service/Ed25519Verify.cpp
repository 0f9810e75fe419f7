/*
 * Checks Ed25519 signatures and starts the crypto library through OpenSSL, building a raw public
 * key and a one-shot verify context on each call.
 */
#include "service/Ed25519Verify.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace service {

bool verifyEd25519(const unsigned char *publicKey, const unsigned char *signature, const unsigned char *data,
                   std::size_t size)
{
    // Both handles are freed on every return, and a null key or context ends in false.
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey, 32), EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the digest arguments are null.
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), signature, 64, data, size) == 1;
}

void initCryptoWithoutConfig()
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

} // namespace service
