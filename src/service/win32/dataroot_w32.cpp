/*
 * Prepares the shared data folder in two steps. First, setAsideUntrusted renames whatever stands
 * at the path unless installerFolderState calls it missing or trusted. Then makeDataRoot creates
 * the folder with kDataRootSddl, or applies that descriptor again to a folder that already exists,
 * through a handle that does not follow reparse points. Last, it reads the folder's state again.
 * Every failure is reported through the caller's log function and ends in false.
 */
#include "service/win32/dataroot_w32.h"

#include "common/Setting/win32/datafolder_w32.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace w32 {

// 0x1200a4: FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE.
const wchar_t kDataRootSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a4;;;BU)(A;OICIIO;FA;;;CO)";

namespace {

// The name is "<root>.moved-" followed by the UTC time as yyyyMMdd-hhmmss and, after a second
// dash, the tick count modulo 100000.
std::wstring asideName(const std::wstring &root)
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    wchar_t stamp[32];
    swprintf(stamp, 32, L"%04u%02u%02u-%02u%02u%02u-%lu", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
             now.wSecond, GetTickCount() % 100000);
    return root + L".moved-" + stamp;
}

// The descriptor applied through `h`, which names the folder itself even if a reparse point were put there since.
bool applyDescriptor(HANDLE h)
{
    // The SDDL text becomes a descriptor, from which the owner and the access list are taken;
    // LocalFree releases it on every path after the conversion succeeds.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kDataRootSddl, SDDL_REVISION_1, &sd, nullptr))
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    bool applied = GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) &&
                   GetSecurityDescriptorOwner(sd, &owner, &defaulted);
    // PROTECTED_DACL_SECURITY_INFORMATION keeps entries inherited from the parent folder out, so
    // only the entries listed in kDataRootSddl apply.
    if (applied)
        applied = SetSecurityInfo(h, SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                      PROTECTED_DACL_SECURITY_INFORMATION,
                                  owner, nullptr, dacl, nullptr) == ERROR_SUCCESS;
    LocalFree(sd);
    return applied;
}

} // namespace

bool setAsideUntrusted(const std::wstring &root, const std::function<void(const std::wstring &)> &log)
{
    const FolderState found = installerFolderState(root);
    if (found == FolderState::Unreadable) {
        log(L"Data folder " + root + L" cannot be looked at, error " + std::to_wstring(GetLastError()));
        return false;
    }
    // Missing and Trusted need nothing. Any other state that could be read is renamed, never
    // deleted or taken over.
    if (found != FolderState::Missing && found != FolderState::Trusted) {
        const std::wstring aside = asideName(root);
        // Renaming a junction renames the junction, never what it leads to.
        if (!MoveFileExW(root.c_str(), aside.c_str(), 0)) {
            log(L"Data folder " + root + L" is " + folderStateText(found) + L" and could not be moved aside, error " +
                std::to_wstring(GetLastError()));
            return false;
        }
        log(L"Data folder " + root + L" was " + folderStateText(found) + L": moved aside to " + aside);
    }
    return true;
}

bool makeDataRoot(const std::wstring &root, const std::function<void(const std::wstring &)> &log)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kDataRootSddl, SDDL_REVISION_1, &sd, nullptr))
        return false;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    const bool made = CreateDirectoryW(root.c_str(), &sa) != FALSE;
    // The error is read before LocalFree can overwrite it. ERROR_ALREADY_EXISTS means something
    // already stands at the path, and the handle checks below decide whether it is used.
    const DWORD madeError = GetLastError();
    LocalFree(sd);
    if (!made && madeError != ERROR_ALREADY_EXISTS) {
        log(L"Data folder " + root + L" not made, error " + std::to_wstring(madeError));
        return false;
    }

    // FILE_FLAG_OPEN_REPARSE_POINT opens a junction itself rather than its target, and
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all.
    HANDLE h = CreateFileW(root.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        log(L"Data folder " + root + L" not opened, error " + std::to_wstring(GetLastError()));
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // Made again by someone between the move and here: it is not given the service's access list.
    const bool plain = GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                       !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    // The descriptor is applied only to a plain folder, and the error is read before CloseHandle
    // can change it.
    const bool applied = plain && applyDescriptor(h);
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (!applied) {
        log(L"Data folder " + root +
            (plain ? L": access list not set, error " + std::to_wstring(error)
                   : std::wstring(L" is not a plain folder")));
        return false;
    }
    // The state is read again by path, so the result depends on the owner actually set, not only
    // on the calls' success.
    if (installerFolderState(root) != FolderState::Trusted) {
        log(L"Data folder " + root + L" is not owned by SYSTEM or the Administrators after it was made");
        return false;
    }
    // `made` is false when the folder already stood there; that folder now carries the access list
    // again.
    log(made ? L"Data folder " + root + L" made" : L"Data folder " + root + L" kept, its access list set again");
    return true;
}

bool prepareDataRoot(const std::wstring &root, const std::function<void(const std::wstring &)> &log)
{
    // The && skips makeDataRoot when something could not be set aside, so a folder of unknown
    // origin is never taken into use.
    return setAsideUntrusted(root, log) && makeDataRoot(root, log);
}

} // namespace w32
