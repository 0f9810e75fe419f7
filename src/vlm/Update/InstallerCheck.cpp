/*
 * Checks a downloaded installer in two stages. Its SHA-256 must match the digest the description
 * gave. Only when a release key is configured must an Ed25519 signature over the file also verify
 * under that key. Each failed step returns at once with its own verdict, which verdictText turns
 * into the English log reason.
 */
#include "vlm/Update/InstallerCheck.h"

#include "common/crypto/ed25519.h"
#include "vlm/Update/DescriptionCheck.h"

#include <QFileInfo>

InstallerVerdict checkInstaller(const QString &path, const QString &sha256, const QString &signature,
                                const QString &publicKey)
{
    if (sha256.trimmed().isEmpty())
        return InstallerVerdict::NoDigest;
    const QString actual = sha256OfFile(path);
    // An empty digest counts as a read failure only when the file is unreadable. Otherwise it
    // falls through and fails the comparison below as DigestMismatch.
    if (actual.isEmpty() && !QFileInfo(path).isReadable())
        return InstallerVerdict::Unreadable;
    if (actual.compare(sha256.trimmed(), Qt::CaseInsensitive) != 0)
        return InstallerVerdict::DigestMismatch;

    // An empty key means the digest alone decides. A key that is set but malformed is refused
    // rather than skipped.
    if (publicKey.trimmed().isEmpty())
        return InstallerVerdict::Ok;
    const QByteArray key = update::decodeBase64(publicKey);
    if (key.size() != ed25519::kPublicKeySize)
        return InstallerVerdict::BadPublicKey;
    const QByteArray sig = update::decodeBase64(signature);
    if (sig.size() != ed25519::kSignatureSize)
        return InstallerVerdict::NoSignature;
    if (!ed25519::verifyFile(key, sig, path))
        return InstallerVerdict::SignatureMismatch;
    return InstallerVerdict::Ok;
}

QString verdictText(InstallerVerdict verdict)
{
    switch (verdict) {
    case InstallerVerdict::Ok:
        return QStringLiteral("installer verified");
    case InstallerVerdict::Unreadable:
        return QStringLiteral("installer cannot be read");
    case InstallerVerdict::NoDigest:
        return QStringLiteral("the version description gives no sha256");
    case InstallerVerdict::DigestMismatch:
        return QStringLiteral("sha256 of the installer does not match");
    case InstallerVerdict::BadPublicKey:
        return QStringLiteral("Update/PublicKey is not a Base64 Ed25519 public key");
    case InstallerVerdict::NoSignature:
        return QStringLiteral("the version description gives no valid signature");
    case InstallerVerdict::SignatureMismatch:
        return QStringLiteral("the installer's signature does not verify");
    }
    return QString();
}
