#include "service/win32/installer_w32.h"

#include <bcrypt.h>
#include <sddl.h>
#include <wincrypt.h>

#include <memory>

namespace w32 {

namespace {

constexpr int kPublicKeySize = 32;
constexpr int kSignatureSize = 64;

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
    if (key.size() != 16 || cipher.empty() || cipher.size() % 16 != 0)
        return false;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0) != 0)
        return false;
    BCRYPT_KEY_HANDLE handle = nullptr;
    ULONG size = 0;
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
    if (ok)
        plain->resize(size);
    return ok;
}

// Makes `dir` if needed and gives it access for SYSTEM and administrators only, whoever made it: the copy must
// not be replaced between its check and its start.
bool makePrivateFolder(const std::wstring &dir, DWORD *error)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                              SDDL_REVISION_1, &descriptor, nullptr)) {
        *error = GetLastError();
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    bool ok = CreateDirectoryW(dir.c_str(), &attributes) != FALSE;
    if (!ok && GetLastError() == ERROR_ALREADY_EXISTS) {
        // An existing folder is taken over: owner and access replaced, before anything is put in it.
        ok = SetFileSecurityW(dir.c_str(),
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                  PROTECTED_DACL_SECURITY_INFORMATION,
                              descriptor) != FALSE;
        // A folder that is in truth a link elsewhere is not one to copy into.
        const DWORD attributesNow = GetFileAttributesW(dir.c_str());
        ok = ok && attributesNow != INVALID_FILE_ATTRIBUTES && (attributesNow & FILE_ATTRIBUTE_DIRECTORY) &&
             !(attributesNow & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    *error = ok ? 0 : GetLastError();
    LocalFree(descriptor);
    return ok;
}

bool readAll(HANDLE file, ULONGLONG maxSize, std::vector<unsigned char> *bytes, DWORD *error)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        *error = GetLastError();
        return false;
    }
    if (size.QuadPart <= 0 || static_cast<ULONGLONG>(size.QuadPart) > maxSize) {
        *error = ERROR_FILE_TOO_LARGE;
        return false;
    }
    bytes->resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes->size()) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes->size() - done, 1u << 20));
        if (!ReadFile(file, bytes->data() + done, want, &got, nullptr) || got == 0) {
            *error = got == 0 ? ERROR_HANDLE_EOF : GetLastError();
            return false;
        }
        done += got;
    }
    return true;
}

bool writeAll(const std::wstring &path, const std::vector<unsigned char> &bytes, DWORD *error)
{
    // No sharing while it is written; replaced if an earlier update left one.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        DWORD wrote = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        ok = WriteFile(file, bytes.data() + done, want, &wrote, nullptr) && wrote == want;
        done += wrote;
    }
    *error = ok ? 0 : GetLastError();
    CloseHandle(file);
    return ok;
}

} // namespace

bool decodeBase64(const std::string &text, std::vector<unsigned char> *out)
{
    if (text.empty() || text.size() % 4 != 0)
        return false;
    for (char c : text) {
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                              c == '/' || c == '=';
        if (!alphabet)
            return false;
    }
    DWORD size = 0;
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
    GetPrivateProfileStringW(L"Update", L"PublicKey", L"", stored, 1024, setup.settingsFile.c_str());
    std::string text;
    for (const wchar_t *c = stored; *c; ++c)
        text += static_cast<char>(*c < 0x80 ? *c : '?');
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    std::vector<unsigned char> cipher;
    std::vector<unsigned char> plain;
    std::vector<unsigned char> key;
    if (text.empty()) {
        *why = "no release key (Update/PublicKey) in the installed settings";
    } else if (!decodeBase64(text, &cipher) || !decryptStoreValue(cipher, setup.storeKey, &plain)) {
        *why = "the release key (Update/PublicKey) in the installed settings cannot be decrypted";
    } else if (!decodeBase64(std::string(plain.begin(), plain.end()), &key) || key.size() != kPublicKeySize) {
        *why = "the release key (Update/PublicKey) is not a Base64 Ed25519 public key";
        key.clear();
    }
    return key;
}

service::Reply runSignedInstaller(const InstallSetup &setup, HANDLE source, const std::string &signatureBase64)
{
    std::string why;
    const std::vector<unsigned char> key = releaseKey(setup, &why);
    // Without a key the service would run whatever a candidate hands it, with the system's rights.
    if (key.empty())
        return refuse(ERROR_INVALID_DATA, why);
    std::vector<unsigned char> signature;
    if (!decodeBase64(signatureBase64, &signature) || signature.size() != kSignatureSize)
        return refuse(ERROR_INVALID_DATA, "the signature is not 64 bytes of Base64");

    DWORD error = 0;
    std::vector<unsigned char> bytes;
    if (!readAll(source, setup.maxSize, &bytes, &error))
        return refuse(error, "the installer cannot be read");
    if (!makePrivateFolder(setup.stagingDir, &error))
        return refuse(error, "no private folder for the installer");
    const std::wstring copy = setup.stagingDir + L"\\valmora-update.exe";
    if (!writeAll(copy, bytes, &error))
        return refuse(error, "the installer cannot be copied");
    // The bytes checked are the bytes written to the folder nobody else can change.
    if (!setup.verify || !setup.verify(key.data(), signature.data(), bytes.data(), bytes.size())) {
        DeleteFileW(copy.c_str());
        return refuse(ERROR_INVALID_DATA, "the installer's signature does not verify under the release key");
    }
    if (!setup.launch || !setup.launch(copy, setup.client, &error))
        return refuse(error, "the installer cannot be started");
    service::Reply reply;
    reply.ok = true;
    reply.text = "installer verified, it starts once the client has ended";
    return reply;
}

} // namespace w32
