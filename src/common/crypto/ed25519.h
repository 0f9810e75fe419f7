#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Ed25519 signatures over whole files: release keys, signing and verification of installers. Keys travel as
// PEM (PKCS#8, the form `openssl genpkey -algorithm ed25519` writes) for the private half and as the raw
// 32-byte public key, Base64-encoded, in settings. Stateless; callable from any thread.
namespace ed25519 {

constexpr int kPublicKeySize = 32;
constexpr int kPrivateKeySize = 32; // the raw private key (the seed of RFC 8032)
constexpr int kSignatureSize = 64;

struct KeyPair
{
    QByteArray privatePem;
    QByteArray publicKey; // raw, kPublicKeySize bytes
};

// A fresh key pair; both fields empty on failure.
KeyPair generate();

// The raw public key of a PEM private key; empty when the text holds no Ed25519 private key.
QByteArray publicKeyOf(const QByteArray &privatePem);

QByteArray sign(const QByteArray &privatePem, const QByteArray &message);
// True only when the library reports a valid signature by `publicKey` (raw) over `message`.
bool verify(const QByteArray &publicKey, const QByteArray &signature, const QByteArray &message);

// A fresh raw private key (kPrivateKeySize bytes); empty on failure.
QByteArray generatePrivateKey();

// Signs many short messages with one raw private key, parsed once: a station signs every command it sends.
class Signer
{
public:
    explicit Signer(const QByteArray &rawPrivateKey);
    ~Signer();
    Signer(const Signer &) = delete;
    Signer &operator=(const Signer &) = delete;

    // False when the key is not kPrivateKeySize bytes or the library refused it.
    bool isValid() const;
    QByteArray publicKey() const;
    // Empty when the signer is not valid.
    QByteArray sign(const QByteArray &message) const;

private:
    struct Key;
    std::unique_ptr<Key> m_key;
};

// The same over a file's bytes. The file is mapped rather than read: Ed25519 signs the whole message at once.
// `error` (optional) receives a reason when the file cannot be read or the key is unusable.
QByteArray signFile(const QByteArray &privatePem, const QString &path, QString *error = nullptr);
bool verifyFile(const QByteArray &publicKey, const QByteArray &signature, const QString &path,
                QString *error = nullptr);

} // namespace ed25519

// Lower-case hex SHA-256 of a file's bytes, read in chunks; empty when the file cannot be read.
QString sha256OfFile(const QString &path);
