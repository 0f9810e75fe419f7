/*
 * Tests the check that refuses a program folder that others than the administrators could change,
 * in two cases. The first case hands descriptors built from SDDL straight to
 * descriptorWritableByOthers and matches the start of its reason, or checks that the reason is
 * empty. The second makes a temporary folder holding the service program, a library and
 * Setting.ini, and gives all four the installer's descriptor. Each row then rewrites one of them
 * and checks that programFilesRefusal names that path. A probe first skips the second case where
 * wine does not read back an owner or access list set on a file.
 */
#include "win/harness.h"
#include "win/tempdir.h"

#include "service/win32/folderacl_w32.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>

// The service's refusal to start from a program folder that others can change: the folder, the program, a library
// beside it or Setting.ini given a grant a standard account could use.

namespace {

// As the installer leaves the program folder: SYSTEM and the Administrators in full, the Users read and run.
const wchar_t kAdministrators[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// Sets both the owner and the DACL from the SDDL. The protected flag drops entries inherited from
// the temporary folder above, so the object ends with exactly the listed grants. Returns false if
// the text does not parse or the set fails.
bool applySddl(const std::wstring &path, const std::wstring &sddl)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    GetSecurityDescriptorOwner(sd, &owner, &defaulted);
    const bool set = SetNamedSecurityInfoW(const_cast<wchar_t *>(path.c_str()), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                               PROTECTED_DACL_SECURITY_INFORMATION,
                                           owner, nullptr, dacl, nullptr) == ERROR_SUCCESS;
    LocalFree(sd);
    return set;
}

// Makes an empty file. CREATE_NEW fails on an existing name, so false also means the file was
// already there.
bool writeFile(const std::wstring &path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

// One row of the refusal test: file names the object whose descriptor the row replaces. A nullptr
// refusedPath expects no refusal. Otherwise the refusal must begin with the folder path plus
// refusedPath, so an empty refusedPath expects the folder itself to be named.
struct Row
{
    const char *name;
    const wchar_t *file; // relative to the folder; empty: the folder itself
    const wchar_t *sddl; // nullptr: left as the installer leaves it
    const wchar_t *refusedPath;
};

} // namespace

TEST_CASE("program folder: which access lists let others than the administrators change a file")
{
    struct DescriptorRow
    {
        const char *name;
        const wchar_t *sddl;
        const wchar_t *why; // the start of the fault; empty: none
    };
    // Each expected reason ends in a space after the SID, so the prefix comparison below cannot
    // pass for a longer SID that only starts the same way. Inherit-only grants and denials are
    // expected to give no reason at all.
    const DescriptorRow rows[] = {
        {"as the installer leaves it", kAdministrators, L""},
        {"Program Files' own",
         L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:P(A;;FA;;;S-1-5-80-956008885-3418522649-"
         L"1831038044-1853292631-2271478464)(A;;0x1301bf;;;SY)(A;;0x1301bf;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GA;;;CO)",
         L""},
        {"a drive root's Authenticated Users modify", L"O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)",
         L"grants S-1-5-11 "},
        {"Users may add files", L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x100002;;;BU)", L"grants S-1-5-32-545 "},
        {"Everyone may change the access list", L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;WD;;;WD)", L"grants S-1-1-0 "},
        {"Users may delete it", L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;SD;;;BU)", L"grants S-1-5-32-545 "},
        {"generic write to an account", L"O:BAD:P(A;;FA;;;SY)(A;;GW;;;S-1-5-21-1-2-3-1001)",
         L"grants S-1-5-21-1-2-3-1001 "},
        {"owned by an account", L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)(A;;FA;;;BA)", L"owned by S-1-5-21-1-2-3-1001"},
        {"no access list at all", nullptr, L"no access list"},
        {"a grant only passed on to new files", L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;OICIIO;FA;;;BU)", L""},
        {"a denial is no grant", L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(D;;FA;;;BU)", L""},
    };
    for (const DescriptorRow &row : rows) {
        std::printf("  row: %s\n", row.name);
        std::wstring why;
        if (row.sddl) {
            PSECURITY_DESCRIPTOR sd = nullptr;
            CHECK(ConvertStringSecurityDescriptorToSecurityDescriptorW(row.sddl, SDDL_REVISION_1, &sd, nullptr));
            why = w32::descriptorWritableByOthers(sd);
            LocalFree(sd);
        } else {
            // A null access list, which grants everyone everything (SDDL's form of it is not read so everywhere).
            SECURITY_DESCRIPTOR sd;
            PSID administrators = nullptr;
            CHECK(ConvertStringSidToSidW(L"BA", &administrators));
            // The descriptor is an absolute one on the stack, so only the converted SID needs
            // LocalFree.
            CHECK(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
            CHECK(SetSecurityDescriptorOwner(&sd, administrators, FALSE));
            CHECK(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
            why = w32::descriptorWritableByOthers(&sd);
            LocalFree(administrators);
        }
        std::printf("         %ls\n", why.c_str());
        const std::wstring expected = row.why;
        // An empty expected prefix always compares equal, so the next check is what fails a row
        // that expects no reason but gets one, and the reverse.
        CHECK(why.compare(0, expected.size(), expected) == 0);
        CHECK(why.empty() == expected.empty());
    }
}

TEST_CASE("program folder: the service refuses files that others than the administrators can change")
{
    const Row rows[] = {
        {"all the administrators'", L"", nullptr, nullptr},
        {"the folder grants the Users modify", L"", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)",
         L""},
        {"the folder grants Authenticated Users create files", L"",
         L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x100002;;;AU)", L""},
        {"the program grants Everyone write", L"\\valmora-service.exe", L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FW;;;WD)",
         L"\\valmora-service.exe"},
        {"a library grants the Users delete", L"\\libcrypto-3.dll", L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;SD;;;BU)",
         L"\\libcrypto-3.dll"},
        {"Setting.ini owned by an account", L"\\Setting.ini", L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)(A;;FA;;;BA)",
         L"\\Setting.ini"},
        {"Setting.ini: only an entry passed on to new files grants more", L"\\Setting.ini",
         L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;OICIIO;FA;;;BU)", nullptr},
    };
    {
        // Wine keeps a file's descriptor only where the file system has extended attributes for it.
        harness::TempDir probe(L"valmora-acl-probe");
        const std::wstring file = probe.path + L"\\Setting.ini";
        // The probe gives the file an account as owner and SYSTEM alone in its list. If the check
        // then finds nothing, the descriptor was not stored, and the rows below would not exercise
        // the check.
        if (!writeFile(file) || !applySddl(file, L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)") ||
            w32::writableByOthers(file).empty())
            SKIP("wine keeps no security descriptor on files here: owners and access lists set are not read back");
    }
    for (const Row &row : rows) {
        std::printf("  row: %s\n", row.name);
        harness::TempDir dir(L"valmora-acl");
        const std::wstring exe = dir.path + L"\\valmora-service.exe";
        for (const wchar_t *name : {L"\\valmora-service.exe", L"\\libcrypto-3.dll", L"\\Setting.ini"})
            CHECK(writeFile(dir.path + name));
        // The empty name is the folder itself. Every object starts as the installer leaves it, so
        // each row differs only in the one object it rewrites.
        for (const wchar_t *name : {L"", L"\\valmora-service.exe", L"\\libcrypto-3.dll", L"\\Setting.ini"}) {
            CHECK(applySddl(dir.path + name, kAdministrators));
        }
        CHECK(w32::writableByOthers(dir.path).empty());
        if (row.sddl)
            CHECK(applySddl(dir.path + row.file, row.sddl));
        const std::wstring refusal = w32::programFilesRefusal(dir.path, exe);
        if (!row.refusedPath) {
            CHECK(refusal.empty());
            continue;
        }
        // The refusal must start with the offending object's full path followed by a colon and a
        // space; the text after that is not checked.
        const std::wstring expected = dir.path + row.refusedPath + L": ";
        CHECK(refusal.compare(0, expected.size(), expected) == 0);
    }
}
