#pragma once

#include <QString>

// Whether a downloaded installer is the one the release describes. Nothing downloaded runs before this says so.
enum class InstallerVerdict
{
    Ok,
    Unreadable,        // the file cannot be read
    NoDigest,          // the description carries no "sha256"
    DigestMismatch,    // the bytes are not the described ones
    BadPublicKey,      // "Update/PublicKey" is set but is no Base64 of a 32-byte Ed25519 key
    NoSignature,       // a key is set and the description carries no usable "signature"
    SignatureMismatch, // the signature does not verify under the key
};

// `sha256`: hex digest from the description (either case). `signature`: its Base64 signature.
// `publicKey`: the deployment's key setting; when empty, only the digest is checked.
InstallerVerdict checkInstaller(const QString &path, const QString &sha256, const QString &signature,
                                const QString &publicKey);

// English reason for the log.
QString verdictText(InstallerVerdict verdict);
