/*
 * Tests the shared data folder that the service's install step makes, the things a candidate may
 * have left at its name beforehand, and the per-account folder that the client makes inside it.
 * The file-local helpers set up each case: a junction from a hand-built reparse buffer, an owner
 * from an SDDL SID string, and an empty file. Results are read back as SDDL text, as attributes,
 * or as a list of moved-aside names. `descriptorsKept` checks whether this file system keeps
 * owners at all, and the cases that depend on owners skip when it does not. Each case works only
 * inside fresh `harness::TempDir` folders.
 */
#include "win/harness.h"
#include "win/tempdir.h"

#include "common/Setting/win32/datafolder_w32.h"
#include "service/win32/dataroot_w32.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

// The shared data folder as the service's --install makes it, against what a candidate may have put at its name
// first, and each account's own folder that the client makes inside it.

namespace {

// The mount-point form of a reparse buffer (ntifs.h is not a user-mode header).
struct MountPointBuffer
{
    DWORD tag;
    // Counts the bytes after the 8-byte head (`tag`, `dataLength`, `reserved`), which is why the
    // ioctl size adds 8.
    WORD dataLength;
    WORD reserved;
    // Left at 0 by zero-initialisation, so the substitute name starts at `path[0]`.
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
    // Holds the substitute name, its terminator, the print name and the print name's terminator.
    // All four must fit in these 1024 characters.
    wchar_t path[1024];
};

// Makes an empty directory at `link` and turns it into a mount point to `target`. Fails at once if
// anything already stands at `link`. If the ioctl fails, the empty directory is removed again.
bool makeJunction(const std::wstring &link, const std::wstring &target)
{
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    // `FILE_FLAG_BACKUP_SEMANTICS` is what allows a directory to be opened.
    // `FILE_FLAG_OPEN_REPARSE_POINT` opens the directory itself and not what it may point to.
    HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const std::wstring substitute = L"\\??\\" + target;
    MountPointBuffer buffer{};
    buffer.tag = IO_REPARSE_TAG_MOUNT_POINT;
    buffer.substituteLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    buffer.printOffset = static_cast<WORD>(buffer.substituteLength + sizeof(wchar_t));
    buffer.printLength = static_cast<WORD>(target.size() * sizeof(wchar_t));
    std::memcpy(buffer.path, substitute.c_str(), buffer.substituteLength);
    std::memcpy(buffer.path + substitute.size() + 1, target.c_str(), buffer.printLength);
    // The four offset/length WORDs (8 bytes), plus the print offset and print length, plus one
    // terminator. For `C:\p` that is 8 + 18 + 8 + 2 = 36.
    buffer.dataLength = static_cast<WORD>(4 * sizeof(WORD) + buffer.printOffset + buffer.printLength + sizeof(wchar_t));
    DWORD returned = 0;
    const bool set = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &buffer, buffer.dataLength + 8, nullptr, 0, &returned,
                                     nullptr) != FALSE;
    CloseHandle(h);
    if (!set)
        RemoveDirectoryW(link.c_str());
    return set;
}

// Accepts an SDDL alias such as `BA` or a full SID string. Returns false if either the conversion
// or the change of owner fails.
bool setOwner(const std::wstring &path, const wchar_t *sidText)
{
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(sidText, &sid))
        return false;
    const bool set = SetNamedSecurityInfoW(const_cast<wchar_t *>(path.c_str()), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION, sid, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    LocalFree(sid);
    return set;
}

// Returns the owner and access list as SDDL text, or an empty string if either step fails.
std::wstring descriptorText(const std::wstring &path)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return std::wstring();
    wchar_t *text = nullptr;
    std::wstring result;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
        result = text;
        LocalFree(text);
    }
    LocalFree(sd);
    return result;
}

bool contains(const std::wstring &text, const std::wstring &part)
{
    return text.find(part) != std::wstring::npos;
}

// Any readable attributes count, so a file, a folder and a junction all exist.
bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool writeFile(const std::wstring &path)
{
    // `CREATE_NEW` fails when the name is already taken, so a passing check also shows that
    // nothing stood there before.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

// What stood at the root's name before, found by the aside prefix.
std::vector<std::wstring> asideOf(const std::wstring &parent)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    // Returns full paths, in the order the directory listing gives them.
    HANDLE find = FindFirstFileW((parent + L"\\Valmora.moved-*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do
            names.push_back(parent + L"\\" + entry.cFileName);
        while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    return names;
}

// Whether wine keeps a folder's owner here (it needs a file system with extended attributes): without it every
// folder is its account's, and no access list set is read back.
bool descriptorsKept()
{
    harness::TempDir probe(L"valmora-sd");
    // A fresh folder given the Administrators as owner reads as Trusted only if the file system
    // kept that owner.
    return setOwner(probe.path, L"BA") && w32::folderState(probe.path) == w32::FolderState::Trusted;
}

const char kNoDescriptors[] = "wine keeps no security descriptor on files here: owners and access lists set are not "
                              "read back";

// What is put at the root's name before `setAsideUntrusted` runs.
enum class Before
{
    Nothing,
    File,
    JunctionToPrograms,
    CandidatesFolder,
    AdministratorsFolder,
};

struct Row
{
    const char *name;
    Before before;
    // Whether exactly one aside entry and one reported line are expected.
    bool movedAside;
};

} // namespace

TEST_CASE("data folder: what a candidate put at the name first is moved aside, never followed")
{
    // The rows wine may not be able to set up come last: where it cannot, the case ends there, skipped.
    const Row rows[] = {
        {"nothing there", Before::Nothing, false},
        {"a file", Before::File, true},
        {"a junction to the program folder", Before::JunctionToPrograms, true},
        {"a folder a candidate made", Before::CandidatesFolder, true},
        {"a folder of the Administrators: kept", Before::AdministratorsFolder, false},
    };
    // Another account than this one, which installs.
    const wchar_t candidate[] = L"S-1-5-21-1-2-3-1001";
    // Each row gets fresh parent and programs folders, so no row sees another row's aside entries.
    for (const Row &row : rows) {
        std::printf("  row: %s\n", row.name);
        harness::TempDir parent(L"valmora-data");
        harness::TempDir programs(L"valmora-programs");
        // The single file lets a later count show that nothing was written through the junction.
        CHECK(writeFile(programs.path + L"\\valmora-service.exe"));
        // Taken before anything touches the folder, so any change to its access list shows up
        // afterwards.
        const std::wstring programsBefore = descriptorText(programs.path);
        const std::wstring root = parent.path + L"\\Valmora";
        switch (row.before) {
        case Before::Nothing:
            break;
        case Before::CandidatesFolder:
            CHECK(CreateDirectoryW(root.c_str(), nullptr));
            CHECK(writeFile(root + L"\\user.ini"));
            // `SKIP` ends the whole case, which is why the rows that may skip are placed last in
            // the table.
            if (!setOwner(root, candidate) || w32::installerFolderState(root) != w32::FolderState::ForeignOwner)
                SKIP(kNoDescriptors);
            break;
        case Before::File:
            CHECK(writeFile(root));
            break;
        case Before::JunctionToPrograms:
            if (!makeJunction(root, programs.path))
                SKIP("wine cannot make a junction here");
            CHECK(w32::folderState(root) == w32::FolderState::ReparsePoint);
            break;
        case Before::AdministratorsFolder:
            if (!descriptorsKept())
                SKIP(kNoDescriptors);
            CHECK(CreateDirectoryW(root.c_str(), nullptr));
            CHECK(writeFile(root + L"\\user.ini"));
            CHECK(setOwner(root, L"BA"));
            break;
        }

        std::vector<std::wstring> lines;
        // Every line the function reports is collected here, and printed and counted below.
        const bool setAside =
            w32::setAsideUntrusted(root, [&lines](const std::wstring &line) { lines.push_back(line); });
        for (const std::wstring &line : lines)
            std::printf("         %ls\n", line.c_str());
        CHECK(setAside);
        const std::vector<std::wstring> aside = asideOf(parent.path);
        CHECK_EQ(aside.size(), static_cast<std::size_t>(row.movedAside ? 1 : 0));
        CHECK_EQ(lines.size(), static_cast<std::size_t>(row.movedAside ? 1 : 0));
        if (row.movedAside)
            CHECK(contains(lines.front(), L"moved aside to " + aside.front()));
        // Only the Administrators' folder stays at the root's name. Every other row leaves the
        // name free, including the row where nothing was made.
        CHECK(exists(root) == (row.before == Before::AdministratorsFolder));
        if (row.before == Before::CandidatesFolder)
            CHECK(exists(aside.front() + L"\\user.ini"));
        if (row.before == Before::AdministratorsFolder)
            CHECK(exists(root + L"\\user.ini"));
        if (row.before == Before::JunctionToPrograms) {
            // The junction was renamed as a link and still points to the programs' folder.
            CHECK(w32::folderState(aside.front()) == w32::FolderState::ReparsePoint);
            // The programs' folder got neither a new access list nor a file.
            CHECK(descriptorText(programs.path) == programsBefore);
            CHECK_EQ(harness::filesIn(programs.path).size(), static_cast<std::size_t>(1));
            // Removed as a link, before the temporary folder's clean-up could walk into the programs.
            CHECK(RemoveDirectoryW(aside.front().c_str()));
            CHECK(exists(programs.path + L"\\valmora-service.exe"));
        }
    }
}

TEST_CASE("data folder: the service's root lets the Users make their own folder in it and nothing else")
{
    harness::TempDir parent(L"valmora-root");
    const std::wstring root = parent.path + L"\\Valmora";
    // Checked before anything is made, because the owner and access-list checks below cannot hold
    // without descriptors.
    if (!descriptorsKept())
        SKIP(kNoDescriptors);
    // Made, and made again over an earlier installation's wider grant.
    for (int pass = 0; pass < 2; ++pass) {
        CHECK(
            w32::prepareDataRoot(root, [](const std::wstring &line) { std::printf("         %ls\n", line.c_str()); }));
        CHECK(w32::folderState(root) == w32::FolderState::Trusted);
        const std::wstring sddl = descriptorText(root);
        // The expected text: owner is the Administrators; the access list is protected (`D:P`);
        // Users get one fixed entry; the creator owner gets full access inherited only by
        // children, so each account's own folder is fully its maker's; and there is no Everyone or
        // Authenticated Users entry.
        CHECK(contains(sddl, L"O:BA"));
        CHECK(contains(sddl, L"D:P"));
        CHECK(contains(sddl, L"(A;;0x1200a4;;;BU)"));
        CHECK(contains(sddl, L"(A;OICIIO;FA;;;CO)"));
        CHECK(!contains(sddl, L";;;WD)") && !contains(sddl, L";;;AU)"));
        PSID users = nullptr;
        CHECK(ConvertStringSidToSidW(L"BU", &users));
        EXPLICIT_ACCESSW grant{};
        BuildExplicitAccessWithNameW(&grant, const_cast<wchar_t *>(L"Users"), GENERIC_ALL, GRANT_ACCESS,
                                     SUB_CONTAINERS_AND_OBJECTS_INHERIT);
        // Built by name, then switched to the Users SID, so the entry does not depend on the name
        // being looked up.
        grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        grant.Trustee.ptstrName = static_cast<wchar_t *>(users);
        PACL wide = nullptr;
        CHECK(SetEntriesInAclW(1, &grant, nullptr, &wide) == ERROR_SUCCESS);
        SetNamedSecurityInfoW(const_cast<wchar_t *>(root.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, wide, nullptr);
        LocalFree(wide);
        LocalFree(users);
    }
}

TEST_CASE("data folder: each account's folder is its own, and the client never makes the root")
{
    const std::wstring sid = w32::accountSid();
    harness::TempDir parent(L"valmora-account");
    const std::wstring root = parent.path + L"\\Valmora";

    // No root: nothing, and no root made.
    CHECK(w32::accountFolder(root).empty());
    // `accountFolder` must not create the root when the root is missing.
    CHECK(!exists(root));
    // A root an account made (this one, the candidate's): not used, nothing made in it.
    CHECK(CreateDirectoryW(root.c_str(), nullptr));
    // A root with this account as its owner, as plain creation gives it, is refused. Nothing may
    // be made inside it.
    CHECK(w32::accountFolder(root).empty());
    CHECK(harness::filesIn(root).empty() && !exists(root + L"\\" + sid));
    CHECK(RemoveDirectoryW(root.c_str()));

    if (!descriptorsKept())
        SKIP(kNoDescriptors);
    // The report lines are dropped here, because only the folders it leaves matter.
    CHECK(w32::prepareDataRoot(root, [](const std::wstring &) {}));
    const std::wstring own = w32::accountFolder(root);
    // The account's folder is named by its SID, directly under the root.
    CHECK(own == root + L"\\" + sid);
    const std::wstring sddl = descriptorText(own);
    // Owned by the account itself, with a protected access list and no entry for Users, Everyone
    // or Authenticated Users.
    CHECK(contains(sddl, L"O:" + sid));
    CHECK(contains(sddl, L"D:P"));
    CHECK(!contains(sddl, L";;;BU)") && !contains(sddl, L";;;WD)") && !contains(sddl, L";;;AU)"));
    // Asked again, the same folder.
    CHECK(w32::accountFolder(root) == own);

    // A folder of this account's name that someone else owns (made first by another account) is passed over.
    CHECK(RemoveDirectoryW(own.c_str()));
    // Remade with the Administrators as owner, so the folder at this account's name is no longer
    // its own. The next name tried gets the suffix `.2`.
    CHECK(CreateDirectoryW(own.c_str(), nullptr));
    CHECK(setOwner(own, L"BA"));
    CHECK(w32::accountFolder(root) == own + L".2");
}
