/*
 * Checks and starts a signed update installer at a client's request. runSignedInstaller wraps
 * checkAndStart, which proceeds in this order. It reads the release key from the installed
 * settings, stored as Base64 of an AES-encrypted Base64 text, and verifies the signature over a
 * five-line release description through setup.verify. It requires the version to be newer than
 * setup.installedVersion. It copies the offered file under a random name into a staging folder
 * that it secures first. It then keeps that copy open against writers, compares its SHA-256 with
 * the description's and hands it to setup.launch. installerEnvironment builds a fixed environment
 * block from the service's own variables and a given temporary folder.
 */
#include "service/win32/installer_w32.h"

#include <bcrypt.h>
#include <sddl.h>
#include <wincrypt.h>

#include <algorithm>
#include <memory>

namespace w32 {

namespace {

// Raw Ed25519 sizes: a public key is 32 bytes and a signature 64 bytes.
constexpr int kPublicKeySize = 32;
constexpr int kSignatureSize = 64;

// Only the code and the text are set; `ok` is set to true solely on checkAndStart's success path.
service::Reply refuse(DWORD code, const std::string &text)
{
    service::Reply reply;
    reply.code = static_cast<long>(code);
    reply.text = text;
    return reply;
}

// AES-128-ECB with PKCS#7 padding, the settings store's cipher.
bool decryptStoreValue(const std::vector<unsigned char> &cipher, const std::string &key,
                       std::vector<unsigned char> *plain)
{
    // The key must be exactly 16 bytes, and the ciphertext a nonzero multiple of the 16-byte
    // block. Anything else fails before a provider is opened.
    if (key.size() != 16 || cipher.empty() || cipher.size() % 16 != 0)
        return false;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0) != 0)
        return false;
    BCRYPT_KEY_HANDLE handle = nullptr;
    ULONG size = 0;
    // The comma expression sizes `plain` to the ciphertext before decrypting into it.
    // BCRYPT_BLOCK_PADDING makes BCryptDecrypt strip the padding and report the shorter length in
    // `size`.
    const bool ok =
        BCryptSetProperty(algorithm, BCRYPT_CHAINING_MODE,
                          reinterpret_cast<PUCHAR>(const_cast<wchar_t *>(BCRYPT_CHAIN_MODE_ECB)),
                          sizeof(BCRYPT_CHAIN_MODE_ECB), 0) == 0 &&
        BCryptGenerateSymmetricKey(algorithm, &handle, nullptr, 0,
                                   reinterpret_cast<PUCHAR>(const_cast<char *>(key.data())), 16, 0) == 0 &&
        (plain->resize(cipher.size()),
         BCryptDecrypt(handle, const_cast<PUCHAR>(cipher.data()), static_cast<ULONG>(cipher.size()), nullptr, nullptr,
                       0, plain->data(), static_cast<ULONG>(plain->size()), &size, BCRYPT_BLOCK_PADDING) == 0);
    if (handle)
        BCryptDestroyKey(handle);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    // For example, 32 bytes of ciphertext whose last block holds 5 bytes of padding leave `plain`
    // at 27 bytes.
    if (ok)
        plain->resize(size);
    return ok;
}

} // namespace

bool decodeBase64(const std::string &text, std::vector<unsigned char> *out)
{
    // Base64 comes in whole groups of four characters: a 44-character key text passes here, a
    // 43-character one fails. The loop below then admits only the Base64 alphabet and '='.
    if (text.empty() || text.size() % 4 != 0)
        return false;
    for (char c : text) {
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                              c == '/' || c == '=';
        if (!alphabet)
            return false;
    }
    DWORD size = 0;
    // The first call only asks for the decoded size. The second decodes into a buffer of that size
    // and updates `size` to the bytes actually written.
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &size,
                              nullptr, nullptr))
        return false;
    out->resize(size);
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, out->data(), &size,
                              nullptr, nullptr))
        return false;
    out->resize(size);
    return true;
}

std::vector<unsigned char> releaseKey(const InstallSetup &setup, std::string *why)
{
    wchar_t stored[1024] = {};
    // A missing entry or file leaves the empty default; at most 1024 wide characters are read.
    GetPrivateProfileStringW(L"Update", L"PublicKey", L"", stored, 1024, setup.settingsFile.c_str());
    std::string text;
    // Characters outside ASCII become '?', which the Base64 alphabet check then rejects.
    for (const wchar_t *c = stored; *c; ++c)
        text += static_cast<char>(*c < 0x80 ? *c : '?');
    // One pair of surrounding double quotes is removed.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    std::vector<unsigned char> cipher;
    std::vector<unsigned char> plain;
    std::vector<unsigned char> key;
    // Each stage that fails (absent, not Base64 or not decryptable, inner text not a 32-byte key)
    // leaves its own reason in `why`.
    if (text.empty()) {
        *why = "no release key (Update/PublicKey) in the installed settings";
    } else if (!decodeBase64(text, &cipher) || !decryptStoreValue(cipher, setup.storeKey, &plain)) {
        *why = "the release key (Update/PublicKey) in the installed settings cannot be decrypted";
    } else if (!decodeBase64(std::string(plain.begin(), plain.end()), &key) || key.size() != kPublicKeySize) {
        *why = "the release key (Update/PublicKey) is not a Base64 Ed25519 public key";
        // A decoded key of the wrong length is cleared, so the caller sees an empty key.
        key.clear();
    }
    // The result is empty exactly when `why` has been set.
    return key;
}

bool makePrivateFolder(const std::wstring &dir, DWORD *error)
{
    // A folder that is in truth a link elsewhere is neither taken over (that would change its target's access)
    // nor copied into.
    const DWORD existing = GetFileAttributesW(dir.c_str());
    // An existing entry that is not a folder, or is a reparse point, is refused with
    // ERROR_CANT_ACCESS_FILE before anything is made or changed.
    if (existing != INVALID_FILE_ATTRIBUTES &&
        (!(existing & FILE_ATTRIBUTE_DIRECTORY) || (existing & FILE_ATTRIBUTE_REPARSE_POINT))) {
        *error = ERROR_CANT_ACCESS_FILE;
        return false;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Owner the Administrators, with a protected list granting full control to SYSTEM and the
    // Administrators only.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                              SDDL_REVISION_1, &descriptor, nullptr)) {
        *error = GetLastError();
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    bool ok = CreateDirectoryW(dir.c_str(), &attributes) != FALSE;
    // Only ERROR_ALREADY_EXISTS leads to the take-over; any other creation error ends in false
    // with that error.
    if (!ok && GetLastError() == ERROR_ALREADY_EXISTS) {
        // An existing folder is taken over, through a handle on the folder itself: owner and access replaced
        // before anything is put in it.
        HANDLE folder = CreateFileW(dir.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        BY_HANDLE_FILE_INFORMATION info{};
        ok = folder != INVALID_HANDLE_VALUE && GetFileInformationByHandle(folder, &info) &&
             (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
             !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
             SetKernelObjectSecurity(
                 folder, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                 descriptor);
        // The attribute tests can fail without setting an error, so a zero error becomes
        // ERROR_CANT_ACCESS_FILE. The error is then preserved across CloseHandle.
        if (!ok && GetLastError() == ERROR_SUCCESS)
            SetLastError(ERROR_CANT_ACCESS_FILE);
        const DWORD last = GetLastError();
        if (folder != INVALID_HANDLE_VALUE)
            CloseHandle(folder);
        SetLastError(last);
    }
    *error = ok ? 0 : GetLastError();
    LocalFree(descriptor);
    return ok;
}

bool parseReleaseDescription(const std::string &text, ReleaseDescription *out)
{
    // Splits at every newline and keeps the piece after the last one: "a\nb" gives two lines, and
    // a text ending in a newline gains an extra empty line.
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = text.find('\n', from);
        lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    // Exactly five lines are required: the format tag, the version, two lines not read here, and a
    // SHA-256 of 64 lower-case hex digits. A trailing newline makes six lines and fails.
    if (lines.size() != 5 || lines[0] != "valmora-release-1" || lines[4].size() != 64)
        return false;
    for (char c : lines[4]) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    int order = 0;
    // Comparing the version with itself only checks that it parses as dotted numbers.
    if (!compareVersions(lines[1], lines[1], &order))
        return false;
    out->version = lines[1];
    out->sha256 = lines[4];
    return true;
}

bool compareVersions(const std::string &a, const std::string &b, int *order)
{
    // Each part must be digits between dots: "1.10.2" gives 1, 10 and 2, while "", "1..2", ".1",
    // "1." and "1.a" all fail.
    const auto split = [](const std::string &text, std::vector<unsigned long> *parts) {
        if (text.empty())
            return false;
        unsigned long value = 0;
        bool digits = false;
        for (char c : text) {
            if (c == '.') {
                if (!digits)
                    return false;
                parts->push_back(value);
                value = 0;
                digits = false;
            } else if (c >= '0' && c <= '9' && value < 100000000ul) {
                value = value * 10 + static_cast<unsigned long>(c - '0');
                digits = true;
            } else {
                return false;
            }
        }
        if (!digits)
            return false;
        parts->push_back(value);
        return true;
    };
    std::vector<unsigned long> left;
    std::vector<unsigned long> right;
    if (!split(a, &left) || !split(b, &right))
        return false;
    // The shorter version is padded with zeros, so "1.2" equals "1.2.0". The vectors then compare
    // part by part, so "1.10" is newer than "1.9".
    const std::size_t n = std::max(left.size(), right.size());
    left.resize(n, 0);
    right.resize(n, 0);
    *order = left < right ? -1 : (right < left ? 1 : 0);
    return true;
}

namespace {

// The size of each read when copying and hashing; the shared buffer must hold this many bytes.
constexpr DWORD kChunk = 64 * 1024;

std::wstring stagedName(const std::wstring &dir)
{
    // 16 random bytes become 32 hex digits. Because the copy uses CREATE_NEW, a clash fails the
    // copy instead of reusing an existing file.
    unsigned char random[16] = {};
    BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    static const wchar_t hex[] = L"0123456789abcdef";
    std::wstring name = dir + L"\\valmora-update-";
    for (unsigned char b : random) {
        name += hex[b >> 4];
        name += hex[b & 15];
    }
    return name + L".exe";
}

// Copies at most `maxSize` bytes of `source` to a file made new at `path`; a larger source leaves no file.
DWORD copyCapped(HANDLE source, const std::wstring &path, ULONGLONG maxSize, std::vector<unsigned char> &buffer)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(source, &size))
        return GetLastError();
    // A zero-length source is refused with the same code as an oversized one, and checkAndStart's
    // message covers both cases.
    if (size.QuadPart <= 0 || static_cast<ULONGLONG>(size.QuadPart) > maxSize)
        return ERROR_FILE_TOO_LARGE;
    // CREATE_NEW: a name is never reused, so no request writes over another's copy.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    ULONGLONG total = 0;
    DWORD error = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source, buffer.data(), kChunk, &got, nullptr)) {
            error = GetLastError();
            break;
        }
        // A read of zero bytes marks the end of the source.
        if (got == 0)
            break;
        total += got;
        // The size read first may be outgrown by a file the candidate keeps writing.
        if (total > maxSize) {
            error = ERROR_FILE_TOO_LARGE;
            break;
        }
        DWORD wrote = 0;
        if (!WriteFile(file, buffer.data(), got, &wrote, nullptr) || wrote != got) {
            // WriteFile can write fewer bytes without setting an error code; ERROR_WRITE_FAULT is
            // returned in that case.
            error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
            break;
        }
    }
    CloseHandle(file);
    // A partial copy is deleted after any error, so only complete copies remain.
    if (error)
        DeleteFileW(path.c_str());
    return error;
}

// The SHA-256 of what `file` holds from its start, as lower-case hex; empty when it cannot be read.
std::string sha256Hex(HANDLE file, std::vector<unsigned char> &buffer)
{
    LARGE_INTEGER zero{};
    // Hashing starts at offset zero, whatever the handle's current position after earlier reads.
    if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN))
        return std::string();
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        return std::string();
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
        BCryptCloseAlgorithmProvider(algorithm, 0);
        return std::string();
    }
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), kChunk, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        if (BCryptHashData(hash, buffer.data(), got, 0) != 0) {
            ok = false;
            break;
        }
    }
    unsigned char digest[32] = {};
    // The hash is finished only if every chunk was hashed; both handles are released either way.
    ok = ok && BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok)
        return std::string();
    static const char hex[] = "0123456789abcdef";
    // The 32 digest bytes give 64 lower-case hex digits, the form parseReleaseDescription
    // requires, so a plain string comparison matches them.
    std::string text;
    for (unsigned char b : digest) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

service::Reply checkAndStart(const InstallSetup &setup, HANDLE source, const std::string &signatureBase64,
                             const std::string &descriptionBase64)
{
    std::string why;
    const std::vector<unsigned char> key = releaseKey(setup, &why);
    // Without a key the service would run whatever a candidate hands it, with the system's rights.
    if (key.empty())
        return refuse(ERROR_INVALID_DATA, why);
    std::vector<unsigned char> signature;
    // Base64 of 64 bytes is 88 characters; any other decoded length is refused.
    if (!decodeBase64(signatureBase64, &signature) || signature.size() != kSignatureSize)
        return refuse(ERROR_INVALID_DATA, "the signature is not 64 bytes of Base64");
    std::vector<unsigned char> description;
    if (!decodeBase64(descriptionBase64, &description))
        return refuse(ERROR_INVALID_DATA, "the release description is not Base64");
    // Without a verify function, every request is refused.
    if (!setup.verify || !setup.verify(key.data(), signature.data(), description.data(), description.size()))
        return refuse(ERROR_INVALID_DATA, "the release description's signature does not verify under the release key");
    ReleaseDescription release;
    if (!parseReleaseDescription(std::string(description.begin(), description.end()), &release))
        return refuse(ERROR_INVALID_DATA, "the release description cannot be read");
    // An older signed installer would bring back what a newer release fixed.
    int order = 0;
    // A version that cannot be parsed on either side is also refused. With 2.0.1 installed, 2.0.1
    // gives order 0 and 2.0 gives -1, both refused, while 2.1 passes.
    if (!compareVersions(release.version, setup.installedVersion, &order) || order <= 0)
        return refuse(ERROR_INVALID_DATA,
                      "version " + release.version + " is not newer than the installed " + setup.installedVersion);

    DWORD error = 0;
    // The staging folder is secured before the copy is written into it.
    if (!makePrivateFolder(setup.stagingDir, &error))
        return refuse(error, "no private folder for the installer");
    std::vector<unsigned char> buffer(kChunk);
    const std::wstring copy = stagedName(setup.stagingDir);
    // `buffer` holds kChunk bytes and is reused by sha256Hex.
    error = copyCapped(source, copy, setup.maxSize, buffer);
    if (error == ERROR_FILE_TOO_LARGE)
        return refuse(error, "the installer is empty or larger than " + std::to_string(setup.maxSize) + " bytes");
    if (error)
        return refuse(error, "the installer cannot be copied");
    // From here until the installer has started, nobody may write or delete the copy: the bytes hashed are the
    // bytes that run.
    HANDLE staged = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // Sharing only FILE_SHARE_READ makes any other open for writing or deleting fail while
    // `staged` stays open.
    if (staged == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        DeleteFileW(copy.c_str());
        return refuse(error, "the installer's copy cannot be opened");
    }
    // A failed hash gives an empty string, which never equals the 64-digit value, so it is refused
    // like a mismatch.
    if (sha256Hex(staged, buffer) != release.sha256) {
        CloseHandle(staged);
        DeleteFileW(copy.c_str());
        return refuse(ERROR_INVALID_DATA, "the installer is not the one the signed release description names");
    }
    // `launch` receives the still-open handle. The copy is deleted only when `launch` is missing
    // or fails.
    if (!setup.launch || !setup.launch(copy, staged, setup.client, &error)) {
        DeleteFileW(copy.c_str());
        return refuse(error, "the installer cannot be started");
    }
    service::Reply reply;
    reply.ok = true;
    reply.text = "installer of version " + release.version + " verified, it starts once the client has ended";
    return reply;
}

} // namespace

service::Reply runSignedInstaller(const InstallSetup &setup, HANDLE source, const std::string &signatureBase64,
                                  const std::string &descriptionBase64)
{
    // Whatever a request holds, the service goes on serving the other clients' locks.
    try {
        return checkAndStart(setup, source, signatureBase64, descriptionBase64);
    } catch (...) {
        // Any exception thrown by the check, such as std::bad_alloc from a vector, becomes this
        // refusal instead of leaving the function.
        return refuse(ERROR_NOT_ENOUGH_MEMORY, "the installer check ran out of memory");
    }
}

std::wstring installerEnvironment(const std::wstring &tempDir)
{
    // Builds a Unicode environment block of "name=value" entries, each null-terminated, with a
    // second null at the end.
    std::vector<std::wstring> entries;
    // The service's own values: its environment comes from the service manager, not from any account.
    static const wchar_t *const kept[] = {
        L"ALLUSERSPROFILE",
        L"CommonProgramFiles",
        L"CommonProgramFiles(x86)",
        L"CommonProgramW6432",
        L"COMPUTERNAME",
        L"NUMBER_OF_PROCESSORS",
        L"OS",
        L"PROCESSOR_ARCHITECTURE",
        L"PROCESSOR_ARCHITEW6432",
        L"ProgramData",
        L"ProgramFiles",
        L"ProgramFiles(x86)",
        L"ProgramW6432",
        L"PUBLIC",
    };
    for (const wchar_t *name : kept) {
        // 32768 wide characters is the largest value a variable can hold. A result of that size or
        // more means the value did not fit, and it is left out like a missing variable.
        wchar_t value[32768];
        const DWORD n = GetEnvironmentVariableW(name, value, 32768);
        if (n > 0 && n < 32768)
            entries.push_back(std::wstring(name) + L"=" + value);
    }
    wchar_t windows[MAX_PATH] = {};
    const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    // Falls back to C:\Windows when the call fails or the path does not fit in MAX_PATH.
    const std::wstring root = length > 0 && length < MAX_PATH ? std::wstring(windows, length) : L"C:\\Windows";
    entries.push_back(L"SystemRoot=" + root);
    entries.push_back(L"windir=" + root);
    // The drive is the first two characters: "C:" for "C:\Windows".
    entries.push_back(L"SystemDrive=" + root.substr(0, 2));
    entries.push_back(L"ComSpec=" + root + L"\\system32\\cmd.exe");
    // PATH holds only system folders, so no account's folder is searched for programs.
    entries.push_back(L"PATH=" + root + L"\\system32;" + root + L";" + root + L"\\system32\\Wbem");
    entries.push_back(L"TEMP=" + tempDir);
    entries.push_back(L"TMP=" + tempDir);
    // The system sorts a block without regard to case; CreateProcess expects it so.
    std::sort(entries.begin(), entries.end(), [](const std::wstring &a, const std::wstring &b) {
        // TRUE ignores case: "COMPUTERNAME=" sorts before "ComSpec=" because P precedes S once
        // case is ignored.
        return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                    TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring &entry : entries) {
        block += entry;
        block += L'\0';
    }
    // The final null, after the last entry's own, ends the block.
    block += L'\0';
    return block;
}

} // namespace w32
