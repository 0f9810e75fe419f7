/*
 * Windows-only checks for the shared data folder and creation of each account's own folder inside
 * it. `inspect` opens a path without following reparse points, sorts it into a `FolderState`, and
 * judges its owner with a predicate. `folderState` trusts only SYSTEM or the Administrators;
 * `installerFolderState` also trusts the running account. `accountFolder` first requires a trusted
 * root, then tries candidate names under it. It creates each with a protected access list and
 * keeps the first one the account itself owns.
 */
#include "common/Setting/win32/datafolder_w32.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <functional>

namespace w32 {

namespace {

// Only the two well-known SIDs pass; any single account's SID is judged foreign here.
bool trustedOwner(PSID owner)
{
    return IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
}

// `path` through a handle of its own, never of what a reparse point leads to; its owner judged by `ownerOk`.
FolderState inspect(const std::wstring &path, const std::function<bool(PSID)> &ownerOk)
{
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory at all, and OPEN_REPARSE_POINT
    // makes the handle the link itself, so its attributes can show FILE_ATTRIBUTE_REPARSE_POINT.
    HANDLE h = CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Only the two "not found" errors mean Missing; access denied or a sharing error gives
        // Unreadable, so a folder that cannot be opened is never reported as absent.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FolderState::Missing
                                                                              : FolderState::Unreadable;
    }
    FolderState state = FolderState::Unreadable;
    BY_HANDLE_FILE_INFORMATION info{};
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The reparse test comes before the directory test because a junction also carries the
    // directory attribute; the owner is read only for a plain folder.
    if (!GetFileInformationByHandle(h, &info))
        state = FolderState::Unreadable;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        state = FolderState::ReparsePoint;
    else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        state = FolderState::NotFolder;
    else if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) !=
                 ERROR_SUCCESS ||
             !owner)
        state = FolderState::Unreadable;
    else
        state = ownerOk(owner) ? FolderState::Trusted : FolderState::ForeignOwner;
    // `owner` points into `sd`, so this one free releases both.
    if (sd)
        LocalFree(sd);
    CloseHandle(h);
    return state;
}

// A folder made for the account alone: it owns it, and only it, SYSTEM and the Administrators have access. The
// access list is protected, so that a root with a wider grant (an earlier installation's) does not reach it.
bool makeOwnFolder(const std::wstring &path, const std::wstring &sid)
{
    // O: makes the account the owner, and D:P protects the access list from inheriting the root's
    // grants. Each ACE gives full access (FA), inherited by files and subfolders (OICI), to
    // SYSTEM, the Administrators and the account.
    const std::wstring sddl = L"O:" + sid + L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return false;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    // A folder that already exists counts as made even though `sa` was not applied to it, which is
    // why `accountFolder` checks its owner afterwards.
    const bool made = CreateDirectoryW(path.c_str(), &sa) || GetLastError() == ERROR_ALREADY_EXISTS;
    LocalFree(sd);
    return made;
}

} // namespace

FolderState folderState(const std::wstring &path)
{
    return inspect(path, trustedOwner);
}

FolderState installerFolderState(const std::wstring &path)
{
    const std::wstring sid = accountSid();
    PSID own = nullptr;
    // Without the account's SID, the strict owner test of `folderState` is used.
    if (sid.empty() || !ConvertStringSidToSidW(sid.c_str(), &own))
        return inspect(path, trustedOwner);
    const FolderState state =
        inspect(path, [own](PSID owner) { return trustedOwner(owner) || EqualSid(owner, own) != FALSE; });
    // `own` is freed only after `inspect` has run the lambda that captured it.
    LocalFree(own);
    return state;
}

const wchar_t *folderStateText(FolderState state)
{
    switch (state) {
    case FolderState::Missing:
        return L"missing";
    case FolderState::Trusted:
        return L"owned by SYSTEM or the Administrators";
    case FolderState::ReparsePoint:
        return L"a reparse point (junction or link)";
    case FolderState::ForeignOwner:
        return L"owned by an account";
    case FolderState::NotFolder:
        return L"not a folder";
    case FolderState::Unreadable:
        break;
    }
    return L"not readable";
}

std::wstring accountSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return std::wstring();
    std::wstring text;
    // The buffer holds a TOKEN_USER plus the largest possible SID, so a single call suffices.
    BYTE buffer[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    DWORD size = 0;
    wchar_t *sid = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &sid)) {
        text = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

std::wstring accountFolder(const std::wstring &root)
{
    // The root is only checked, never created.
    if (folderState(root) != FolderState::Trusted)
        return std::wstring();
    const std::wstring sid = accountSid();
    PSID own = nullptr;
    if (sid.empty() || !ConvertStringSidToSidW(sid.c_str(), &own))
        return std::wstring();
    const auto ownedByAccount = [own](PSID owner) { return EqualSid(owner, own) != FALSE; };
    std::wstring found;
    for (int n = 1; n <= 8 && found.empty(); ++n) {
        // Tries "<root>\<SID>", then "<SID>.2" through "<SID>.8". A name owned by another account
        // fails the owner check and is passed over; after eight failures the result stays empty.
        const std::wstring path = root + L"\\" + sid + (n == 1 ? std::wstring() : L"." + std::to_wstring(n));
        if (makeOwnFolder(path, sid) && inspect(path, ownedByAccount) == FolderState::Trusted)
            found = path;
    }
    LocalFree(own);
    return found;
}

} // namespace w32
