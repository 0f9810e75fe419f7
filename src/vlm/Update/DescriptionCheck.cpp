/*
 * Decides whether a version description is signed under the deployment's release key. The key and
 * the description's signature are each decoded from Base64 and must have the Ed25519 sizes before
 * the signature is checked over the description's text. Each refusal gets its own verdict and log
 * text. decodeBase64 is shared with the installer check.
 */
#include "vlm/Update/DescriptionCheck.h"

#include "common/crypto/ed25519.h"
#include "common/release/VersionFile.h"

DescriptionVerdict checkDescription(const StVersionFile &file, const QString &publicKey)
{
    // A setting that is not Base64 decodes to empty and is refused here as BadPublicKey, so a
    // malformed key never reaches the verifier.
    const QByteArray key = update::decodeBase64(publicKey);
    if (key.size() != ed25519::kPublicKeySize)
        return DescriptionVerdict::BadPublicKey;
    const QByteArray signature = update::decodeBase64(file.descriptionSignature);
    if (signature.size() != ed25519::kSignatureSize)
        return DescriptionVerdict::NoSignature;
    // A member with a line break has no text; nothing may then verify, not even a signature over no bytes.
    const QByteArray text = descriptionText(file);
    if (text.isEmpty() || !ed25519::verify(key, signature, text))
        return DescriptionVerdict::SignatureMismatch;
    return DescriptionVerdict::Ok;
}

QString descriptionVerdictText(DescriptionVerdict verdict)
{
    switch (verdict) {
    case DescriptionVerdict::Ok:
        return QStringLiteral("version description verified");
    case DescriptionVerdict::BadPublicKey:
        return QStringLiteral("Update/PublicKey is not a Base64 Ed25519 public key");
    case DescriptionVerdict::NoSignature:
        return QStringLiteral("the version description gives no valid descriptionSignature");
    case DescriptionVerdict::SignatureMismatch:
        return QStringLiteral("the version description's signature does not verify");
    }
    return QString();
}

namespace update {

QByteArray decodeBase64(const QString &text)
{
    // Decoding is strict: a character outside the Base64 alphabet yields empty rather than the
    // bytes decoded before it. Non-Latin-1 characters become '?' and fail the same way. Trimming
    // still lets a setting with surrounding blanks or a line end decode.
    const QByteArray latin = text.trimmed().toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

} // namespace update
