#pragma once

#include "common/json/JsonBinding.h"

#include <QByteArray>
#include <QString>

// The version description the update server offers as "static/vlm-version.json". Every key is optional.
// `valmora-admin release` writes it; the client reads it.
struct StVersionFile
{
    QString version;    // the newest client version, dotted numbers
    QString fileurl;    // absolute URL of that version's installer
    QString lowversion; // the lowest version that may keep running without updating; absent: a newer version is forced
    QString sha256;     // lower-case hex SHA-256 of the installer
    QString signature;  // Base64 Ed25519 signature of the installer's bytes; older clients check it
    QString descriptionSignature; // Base64 Ed25519 signature of descriptionText(*this)

    static auto jsonFields()
    {
        return std::make_tuple(
            json::field("version", &StVersionFile::version), json::field("fileurl", &StVersionFile::fileurl),
            json::field("lowversion", &StVersionFile::lowversion), json::field("sha256", &StVersionFile::sha256),
            json::field("signature", &StVersionFile::signature),
            json::field("descriptionSignature", &StVersionFile::descriptionSignature));
    }
};

// The description as signed: the UTF-8 lines
//   valmora-release-1
//   <version>
//   <lowversion>      (an empty line when absent)
//   <fileurl>
//   <sha256>          (lower-case hex)
// joined by "\n", with no trailing newline. Binding every member that decides what is installed and who must
// install it keeps a signed installer from being offered under another version or to other clients. Empty when
// a member holds a line break: such a text would no longer say where one member ends.
QByteArray descriptionText(const StVersionFile &file);

// The description is small; anything larger is not read.
constexpr qint64 kMaxVersionFileSize = 1024 * 1024;
