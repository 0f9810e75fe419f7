#pragma once

// The service's own check of an installer before it runs one with the system's rights, free of Qt so that the
// wine harness runs it. The client has checked the download already; the service trusts none of that: it
// copies the file where no account but SYSTEM and administrators can write, checks the copy's Ed25519 signature
// under the release key of the installed settings, and runs the copy.

#include "common/service/ServiceProtocol.h"

#include <windows.h>

#include <string>
#include <vector>

namespace w32 {

// True only for a valid Ed25519 signature (64 bytes) by the raw public key (32 bytes) over the message.
using VerifyFn = bool (*)(const unsigned char *publicKey, const unsigned char *signature, const unsigned char *data,
                          std::size_t size);

struct InstallSetup
{
    // The installed settings file (Setting.ini beside the programs), which only administrators may change.
    std::wstring settingsFile;
    // The 16-byte key of the settings store's encrypted values.
    std::string storeKey;
    // A folder for the copy; made (or taken over) with access for SYSTEM and administrators only.
    std::wstring stagingDir;
    VerifyFn verify = nullptr;
    // The client that asked: the installer replaces its program, so it starts once this process has ended.
    DWORD client = 0;
    // Starts the verified copy (once `client` has ended); false with the system's error. The service runs it
    // silently ("/S").
    bool (*launch)(const std::wstring &path, DWORD client, DWORD *error) = nullptr;
    // Larger files are refused before they are read.
    ULONGLONG maxSize = 1024ull * 1024 * 1024;
};

// The release key ("Update/PublicKey" of the settings file, decrypted), raw; empty with the reason when the file
// has none or it does not decode to 32 bytes.
std::vector<unsigned char> releaseKey(const InstallSetup &setup, std::string *why);

// Copies `source`, checks and starts the copy; the reply says which step failed.
service::Reply runSignedInstaller(const InstallSetup &setup, HANDLE source, const std::string &signatureBase64);

// Standard Base64 (padding required), false on anything else.
bool decodeBase64(const std::string &text, std::vector<unsigned char> *out);

} // namespace w32
