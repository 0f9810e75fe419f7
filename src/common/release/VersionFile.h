#pragma once

#include "common/json/JsonBinding.h"

#include <QString>

// The version description the update server offers as "static/vlm-version.json". Every key is optional.
// `valmora-admin release` writes it; the client reads it.
struct StVersionFile
{
    QString version;    // the newest client version, dotted numbers
    QString fileurl;    // absolute URL of that version's installer
    QString lowversion; // the lowest version that may keep running without updating; absent: every update is forced
    QString sha256;     // lower-case hex SHA-256 of the installer
    QString signature;  // Base64 Ed25519 signature of the installer's bytes

    static auto jsonFields()
    {
        return std::make_tuple(
            json::field("version", &StVersionFile::version), json::field("fileurl", &StVersionFile::fileurl),
            json::field("lowversion", &StVersionFile::lowversion), json::field("sha256", &StVersionFile::sha256),
            json::field("signature", &StVersionFile::signature));
    }
};

// The description is small; anything larger is not read.
constexpr qint64 kMaxVersionFileSize = 1024 * 1024;
