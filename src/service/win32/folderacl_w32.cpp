/*
 * Judges whether a file or folder could be changed by anyone outside an administrative set:
 * SYSTEM, the Administrators, OWNER RIGHTS, TrustedInstaller and the account this process runs as.
 * writableByOthers reads a path's owner and access list by name and passes them to
 * descriptorWritableByOthers, which returns the first reason it finds, or an empty string.
 * programFilesRefusal applies this in turn to the program folder, the program, the libraries
 * beside it and Setting.ini.
 */
#include "service/win32/folderacl_w32.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace w32 {

namespace {

// Writing data or adding entries, deleting the object or an entry, changing its access list or owner.
const ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                  WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// NT SERVICE\TrustedInstaller, which owns the system's own files.
const wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Returns "?" when the conversion fails; otherwise the string the system allocated is copied and
// then freed.
std::wstring sidText(PSID sid)
{
    wchar_t *text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return L"?";
    std::wstring result = text;
    LocalFree(text);
    return result;
}

// The account this process runs as (SYSTEM for the installed service) cannot be an attacker of itself.
bool ownAccount(PSID sid)
{
    // If the token cannot be opened or queried, the SID is not counted as the own account and is
    // judged like any other.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    // TOKEN_USER points into the same buffer, so room for the largest SID follows the structure.
    BYTE buffer[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    DWORD size = 0;
    const bool own = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
                     EqualSid(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, sid);
    CloseHandle(token);
    return own;
}

// TrustedInstaller is matched by comparing the SID's text with kTrustedInstaller; the own-account
// test queries the process token on every call.
bool administrative(PSID sid)
{
    // The owner's own rights (OWNER RIGHTS) go to whoever owns the object, which is checked by itself.
    return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           IsWellKnownSid(sid, WinCreatorOwnerRightsSid) || sidText(sid) == kTrustedInstaller || ownAccount(sid);
}

} // namespace

std::wstring descriptorWritableByOthers(void *descriptor)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    // If either part cannot be read, a reason is returned, so an unreadable descriptor counts as
    // writable by others.
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return L"its security descriptor cannot be read";
    // A missing owner, or any owner outside the administrative set, is reported before any entry
    // is examined.
    if (!owner || !administrative(owner))
        return L"owned by " + (owner ? sidText(owner) : std::wstring(L"nobody"));
    // A null access list grants everyone every right. A present list with no entries grants nobody
    // anything and passes the loop below.
    if (!present || !dacl)
        return L"no access list: everyone may change it";
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            continue;
        // Only allow entries are weighed: deny entries and other types are skipped, and so is any
        // entry GetAce cannot return.
        const auto *header = static_cast<ACE_HEADER *>(entry);
        // Entries only passed on to what a folder will hold do not apply to the folder.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        PSID sid = const_cast<DWORD *>(&allowed->SidStart);
        // The first offending entry decides. An entry granting only FILE_WRITE_DATA to the Users
        // yields "grants S-1-5-32-545 the rights 0x2".
        if ((allowed->Mask & kChangeRights) && !administrative(sid)) {
            wchar_t mask[16];
            swprintf(mask, 16, L"0x%lx", static_cast<unsigned long>(allowed->Mask));
            return L"grants " + sidText(sid) + L" the rights " + mask;
        }
    }
    return std::wstring();
}

std::wstring writableByOthers(const std::wstring &path)
{
    // The descriptor allocated by GetNamedSecurityInfoW is freed once it has been judged.
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD error =
        GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &sd);
    if (error != ERROR_SUCCESS)
        return L"its access list cannot be read, error " + std::to_wstring(error);
    const std::wstring why = descriptorWritableByOthers(sd);
    LocalFree(sd);
    return why;
}

std::wstring programFilesRefusal(const std::wstring &dir, const std::wstring &exe)
{
    // The folder and the program come first, so a fault in either is reported before any library.
    std::vector<std::wstring> paths{dir, exe};
    WIN32_FIND_DATAW entry;
    // Only *.dll entries directly in `dir` are listed, and folders with that pattern are left out.
    // A search that finds nothing adds nothing.
    HANDLE find = FindFirstFileW((dir + L"\\*.dll").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                paths.push_back(dir + L"\\" + entry.cFileName);
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    const std::wstring settings = dir + L"\\Setting.ini";
    // Setting.ini is judged only when it exists.
    if (GetFileAttributesW(settings.c_str()) != INVALID_FILE_ATTRIBUTES)
        paths.push_back(settings);
    // The first path that has a reason ends the search.
    for (const std::wstring &path : paths) {
        const std::wstring why = writableByOthers(path);
        if (!why.empty())
            return path + L": " + why;
    }
    return std::wstring();
}

} // namespace w32
