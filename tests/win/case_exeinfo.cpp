/*
 * Checks the executable-information helpers against this test program itself. The module path must
 * end in the harness's file name, and the account name must be non-empty with no embedded null.
 * The version resource must match the build's version macros with a build number of zero, and a
 * missing file must make readFileVersion return false.
 */
#include "win/harness.h"

#include "vlm/win32/exeinfo_w32.h"

#include <algorithm>
#include <cwctype>

TEST_CASE("module path names this program")
{
    std::wstring path = w32::modulePath();
    // Lowercased first, so the case in which the path is stored does not affect the tail
    // comparison.
    std::transform(path.begin(), path.end(), path.begin(), [](wchar_t c) { return std::towlower(c); });
    const std::wstring tail = L"\\win_harness.exe";
    CHECK(path.size() > tail.size());
    CHECK(path.compare(path.size() - tail.size(), tail.size(), tail) == 0);
}

TEST_CASE("user name names the account")
{
    const std::wstring name = w32::userName();
    CHECK(!name.empty());
    CHECK(name.find(L'\0') == std::wstring::npos);
}

TEST_CASE("file version comes from the version resource")
{
    // The harness carries the client's own version resource, as the build writes it.
    w32::FileVersion v;
    CHECK(w32::readFileVersion(w32::modulePath(), v));
    CHECK_EQ(v.major, VALMORA_VERSION_MAJOR);
    CHECK_EQ(v.minor, VALMORA_VERSION_MINOR);
    CHECK_EQ(v.micro, VALMORA_VERSION_PATCH);
    CHECK_EQ(v.build, 0u);
}

TEST_CASE("file without a version resource")
{
    w32::FileVersion v;
    CHECK(!w32::readFileVersion(L"C:\\no\\such\\file.exe", v));
}
