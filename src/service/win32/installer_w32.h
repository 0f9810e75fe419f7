#pragma once

// The service's own check of an installer before it runs one with the system's rights, free of Qt so that the
// wine harness runs it. The client has checked the download already; the service trusts none of that: it checks
// the release description's Ed25519 signature under the release key of the installed settings, refuses a
// version that is not newer than its own, copies the installer under a name of its own into a folder no account
// but SYSTEM and administrators can write, and hashes that copy through a handle that lets nobody write or
// delete it until the installer has started from it.

#include "common/service/ServiceProtocol.h"

#include <windows.h>

#include <string>
#include <vector>

namespace w32 {

// True only for a valid Ed25519 signature (64 bytes) by the raw public key (32 bytes) over the message.
using VerifyFn = bool (*)(const unsigned char *publicKey, const unsigned char *signature, const unsigned char *data,
                          std::size_t size);

// A request installs nothing larger: the copy is streamed, but a request of any size must not fill the disk.
constexpr ULONGLONG kMaxInstallerSize = 256ull * 1024 * 1024;

struct InstallSetup
{
    // The installed settings file (Setting.ini beside the programs), which only administrators may change.
    std::wstring settingsFile;
    // The 16-byte key of the settings store's encrypted values.
    std::string storeKey;
    // A folder for the copies; made (or taken over) with access for SYSTEM and administrators only.
    std::wstring stagingDir;
    // The version installed (this service's own), dotted numbers: only a newer release is installed.
    std::string installedVersion;
    VerifyFn verify = nullptr;
    // The client that asked: the installer replaces its program, so it starts once this process has ended.
    DWORD client = 0;
    // Starts the verified copy at `path` (once `client` has ended); `staged` is the handle the copy was hashed
    // through, which denies writing and deleting: the launcher owns it and closes it only once the installer
    // has started (or failed to). False with the system's error.
    bool (*launch)(const std::wstring &path, HANDLE staged, DWORD client, DWORD *error) = nullptr;
    ULONGLONG maxSize = kMaxInstallerSize;
};

// What the service reads of a signed release description (common/release's descriptionText): the five lines
// "valmora-release-1", version, lowversion, fileurl, lower-case hex SHA-256 of the installer.
struct ReleaseDescription
{
    std::string version;
    std::string sha256;
};

// False when the text is not of that shape.
bool parseReleaseDescription(const std::string &text, ReleaseDescription *out);

// -1, 0 or 1 as dotted version `a` is older than, equal to or newer than `b` (missing parts count as 0);
// false when either is not dotted numbers.
bool compareVersions(const std::string &a, const std::string &b, int *order);

// The release key ("Update/PublicKey" of the settings file, decrypted), raw; empty with the reason when the file
// has none or it does not decode to 32 bytes.
std::vector<unsigned char> releaseKey(const InstallSetup &setup, std::string *why);

// Checks the description (Base64 of its signed text) and its signature, copies `source`, hashes and starts the
// copy; the reply says which step failed. Throws nothing.
service::Reply runSignedInstaller(const InstallSetup &setup, HANDLE source, const std::string &signatureBase64,
                                  const std::string &descriptionBase64);

// The environment an installer runs with: the system's own variables from the service's environment (which
// the service manager gave it, never a user), the system folders on PATH, and TEMP and TMP set to `tempDir`.
// Sorted, each "NAME=value" ended by a null, the block ended by another, for CREATE_UNICODE_ENVIRONMENT.
std::wstring installerEnvironment(const std::wstring &tempDir);

// Makes `dir` if needed and gives it access for SYSTEM and administrators only, whoever made it; false for a
// folder that is a link elsewhere.
bool makePrivateFolder(const std::wstring &dir, DWORD *error);

// Standard Base64 (padding required), false on anything else.
bool decodeBase64(const std::string &text, std::vector<unsigned char> *out);

} // namespace w32
