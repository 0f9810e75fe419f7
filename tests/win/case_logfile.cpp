#include "win/harness.h"

#include "log/LogFile.h"

#include <spdlog/logger.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The folders below the temporary folder that a case made, removed with everything in them.
struct TempTree
{
    std::wstring root;
    explicit TempTree(const std::wstring &name)
    {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        root = std::wstring(base) + name + L" " + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(GetTickCount());
    }
    ~TempTree() { remove(root); }
    static void remove(const std::wstring &dir)
    {
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    remove(dir + L"\\" + name);
                else
                    DeleteFileW((dir + L"\\" + name).c_str());
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
        RemoveDirectoryW(dir.c_str());
    }
};

std::string contents(const std::wstring &path)
{
    HANDLE f =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return "<missing>";
    char buffer[4096];
    DWORD read = 0;
    ReadFile(f, buffer, sizeof buffer, &read, nullptr);
    CloseHandle(f);
    return std::string(buffer, read);
}

std::vector<std::wstring> filesIn(const std::wstring &dir)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(entry.cFileName);
    while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

} // namespace

TEST_CASE("the log file at a path with Chinese characters")
{
    // Outside every ANSI code page but the Chinese ones: a narrow name cannot reach this folder.
    TempTree tree(L"考试 Valmora");
    const std::wstring dir = tree.root + L"\\log";
    const std::string first = "[first] a line of the log in a Chinese folder";
    const std::string second = "[second] the line that rolls the file over";
    const std::string eol = spdlog::details::os::default_eol;
    {
        // Room for one line: the second rolls the file over.
        spdlog::logger logger("valmora", logfile::openRolling(dir + L"\\Valmora.log", first.size() + 10, 3));
        logger.set_pattern("%v");
        logger.info(first);
        logger.info(second);
        logger.flush();
    }
    const std::vector<std::wstring> files = filesIn(dir);
    for (const std::wstring &name : files)
        std::printf("         %ls\n", name.c_str());
    CHECK_EQ(files.size(), static_cast<std::size_t>(2));
    CHECK(contents(dir + L"\\Valmora.1.log") == first + eol);
    CHECK(contents(dir + L"\\Valmora.log") == second + eol);
}
