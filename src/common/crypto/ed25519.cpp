/*
 * Ed25519 key generation, signing and verification on OpenSSL's EVP interface. Private keys arrive
 * either as PEM, parsed on each call by readPrivateKey, or as a raw 32-byte seed held by a Signer;
 * both reach signWithKey. Verification always rebuilds the key from its raw 32 bytes. The file
 * variants pass the file's bytes, mapped or read, to the same routines through withFileBytes.
 * Every OpenSSL object sits in a unique_ptr with its own free function, so each early return
 * releases what was allocated.
 */
#include "common/crypto/ed25519.h"

#include <QCryptographicHash>
#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <functional>
#include <memory>

namespace {

// Deleters that let unique_ptr release each OpenSSL type with its matching free call.
struct PkeyDeleter
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxDeleter
{
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxDeleter
{
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioDeleter
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

Pkey readPrivateKey(const QByteArray &pem)
{
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    if (!bio)
        return nullptr;
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // A PEM that parses but holds another key type, RSA say, is refused here rather than when
    // signing.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return key;
}

QByteArray rawPublicKey(EVP_PKEY *key)
{
    QByteArray raw(ed25519::kPublicKeySize, '\0');
    // length goes in as the buffer size and comes back as the bytes written; anything but 32 is
    // treated as failure.
    size_t length = static_cast<size_t>(raw.size());
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(raw.data()), &length) != 1 ||
        length != static_cast<size_t>(ed25519::kPublicKeySize))
        return QByteArray();
    return raw;
}

QByteArray signWithKey(EVP_PKEY *key, const unsigned char *data, size_t size)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, so the digest argument is null and signing is one call
    // over the whole message, not an update loop.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1)
        return QByteArray();
    QByteArray signature(ed25519::kSignatureSize, '\0');
    size_t length = static_cast<size_t>(signature.size());
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &length, data, size) != 1 ||
        length != static_cast<size_t>(ed25519::kSignatureSize))
        return QByteArray();
    return signature;
}

QByteArray signBytes(const QByteArray &privatePem, const unsigned char *data, size_t size)
{
    Pkey key = readPrivateKey(privatePem);
    return signWithKey(key.get(), data, size);
}

bool verifyBytes(const QByteArray &publicKey, const QByteArray &signature, const unsigned char *data, size_t size)
{
    // Wrong sizes are rejected before OpenSSL sees them, so a truncated key or signature is simply
    // a refusal.
    if (publicKey.size() != ed25519::kPublicKeySize || signature.size() != ed25519::kSignatureSize)
        return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey),
                                         static_cast<size_t>(publicKey.size())));
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Anything but exactly 1 (0: bad signature, negative: an error inside the library) is a refusal.
    return EVP_DigestVerify(ctx.get(), bytes(signature), static_cast<size_t>(signature.size()), data, size) == 1;
}

// Runs `use` over the whole file's bytes: mapped when the platform can, read otherwise.
bool withFileBytes(const QString &path, QString *error, const std::function<void(const unsigned char *, size_t)> &use)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const qint64 size = file.size();
    // An empty file is handled before mapping: use gets a valid pointer to a static byte and size
    // 0.
    if (size == 0) {
        static const unsigned char empty = 0;
        use(&empty, 0);
        return true;
    }
    if (uchar *mapped = file.map(0, size)) {
        use(mapped, static_cast<size_t>(size));
        // The mapping is released right after use returns, so use must not keep the pointer.
        file.unmap(mapped);
        return true;
    }
    const QByteArray all = file.readAll();
    // A short read counts as failure rather than signing or verifying part of a file.
    if (all.size() != size) {
        if (error)
            *error = file.errorString();
        return false;
    }
    use(bytes(all), static_cast<size_t>(all.size()));
    return true;
}

} // namespace

namespace ed25519 {

KeyPair generate()
{
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY *raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return {};
    Pkey key(raw);
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    // The memory BIO keeps ownership of its buffer; the bytes are copied into privatePem before
    // the BIO is freed on return.
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    KeyPair pair;
    pair.privatePem = QByteArray(data, static_cast<int>(length));
    pair.publicKey = rawPublicKey(key.get());
    // Every failure returns a default KeyPair, so both fields are empty together.
    if (pair.publicKey.isEmpty())
        return {};
    return pair;
}

QByteArray generatePrivateKey()
{
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY *raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return QByteArray();
    Pkey key(raw);
    // Only the raw seed is returned; the matching public key comes from Signer::publicKey.
    QByteArray seed(kPrivateKeySize, '\0');
    size_t length = static_cast<size_t>(seed.size());
    if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char *>(seed.data()), &length) != 1 ||
        length != static_cast<size_t>(kPrivateKeySize))
        return QByteArray();
    return seed;
}

struct Signer::Key
{
    Pkey pkey;
};

// m_key is always allocated, so isValid and sign can dereference it; pkey stays null when the size
// is wrong or OpenSSL refuses the bytes.
Signer::Signer(const QByteArray &rawPrivateKey) : m_key(std::make_unique<Key>())
{
    if (rawPrivateKey.size() == kPrivateKeySize)
        m_key->pkey.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(rawPrivateKey),
                                                       static_cast<size_t>(rawPrivateKey.size())));
}

Signer::~Signer() = default;

bool Signer::isValid() const
{
    return m_key->pkey != nullptr;
}

QByteArray Signer::publicKey() const
{
    return isValid() ? rawPublicKey(m_key->pkey.get()) : QByteArray();
}

QByteArray Signer::sign(const QByteArray &message) const
{
    // A null pkey makes signWithKey return an empty array.
    return signWithKey(m_key->pkey.get(), bytes(message), static_cast<size_t>(message.size()));
}

QByteArray publicKeyOf(const QByteArray &privatePem)
{
    Pkey key = readPrivateKey(privatePem);
    return key ? rawPublicKey(key.get()) : QByteArray();
}

QByteArray sign(const QByteArray &privatePem, const QByteArray &message)
{
    return signBytes(privatePem, bytes(message), static_cast<size_t>(message.size()));
}

bool verify(const QByteArray &publicKey, const QByteArray &signature, const QByteArray &message)
{
    return verifyBytes(publicKey, signature, bytes(message), static_cast<size_t>(message.size()));
}

QByteArray signFile(const QByteArray &privatePem, const QString &path, QString *error)
{
    QByteArray signature;
    if (!withFileBytes(path, error,
                       [&](const unsigned char *data, size_t size) { signature = signBytes(privatePem, data, size); }))
        return QByteArray();
    // The file was read, so an empty signature here means the PEM held no usable Ed25519 key.
    if (signature.isEmpty() && error)
        *error = QStringLiteral("not an Ed25519 private key");
    return signature;
}

bool verifyFile(const QByteArray &publicKey, const QByteArray &signature, const QString &path, QString *error)
{
    bool valid = false;
    if (!withFileBytes(path, error, [&](const unsigned char *data, size_t size) {
            valid = verifyBytes(publicKey, signature, data, size);
        }))
        return false;
    // false covers both a bad signature and an unreadable file; only the latter sets error.
    return valid;
}

} // namespace ed25519

QString sha256OfFile(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the device to its end; a failure to open or read gives an empty string.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}
