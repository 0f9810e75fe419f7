#pragma once

#include <QByteArray>
#include <QString>

struct StVersionFile;

// Whether a version description comes from the holder of the release key. Nothing of a description is offered
// before this says so, when a key is deployed.
enum class DescriptionVerdict
{
    Ok,
    BadPublicKey,      // "Update/PublicKey" is no Base64 of a 32-byte Ed25519 key
    NoSignature,       // the description carries no usable "descriptionSignature"
    SignatureMismatch, // the signature does not verify over the description's text under the key
};

// `publicKey`: the deployment's key setting, Base64 of the raw key.
DescriptionVerdict checkDescription(const StVersionFile &file, const QString &publicKey);

// English reason for the log.
QString descriptionVerdictText(DescriptionVerdict verdict);

namespace update {

// The bytes of a Base64 text (surrounding blanks allowed); empty when the text is not strict Base64.
QByteArray decodeBase64(const QString &text);

} // namespace update
