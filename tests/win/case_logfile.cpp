/*
 * Writes two lines through a rolling log file opened at a folder path that only the wide-character
 * API can reach, then checks on disk that the second line rolled the first into a numbered file.
 * `contents` reads each file back with sharing that also admits a writer that still has it open.
 */
#include "win/harness.h"
#include "win/tempdir.h"

#include "log/LogFile.h"

#include <spdlog/logger.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// Reads at most 4096 bytes in one call, which covers these short files; a file that cannot be
// opened yields "<missing>", so the CHECK fails instead of comparing against an empty string.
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

} // namespace

TEST_CASE("the log file at a path with Chinese characters")
{
    // Outside every ANSI code page but the Chinese ones: a narrow name cannot reach this folder.
    harness::TempDir tree(L"valmora-log-");
    const std::wstring dir = tree.path + L"\\考试 Valmora\\log";
    const std::string first = "[first] a line of the log in a Chinese folder";
    const std::string second = "[second] the line that rolls the file over";
    // spdlog ends every line with this, so the expected contents of each file are the message plus
    // it.
    const std::string eol = spdlog::details::os::default_eol;
    {
        // Room for one line: the second rolls the file over.
        spdlog::logger logger("valmora", logfile::openRolling(dir + L"\\Valmora.log", first.size() + 10, 3));
        // "%v" writes the bare message with no time or level, so the file holds exactly the logged
        // text.
        logger.set_pattern("%v");
        logger.info(first);
        logger.info(second);
        // Flushed inside the scope, and the logger is destroyed at its end, so both files are
        // complete and closed before they are read.
        logger.flush();
    }
    const std::vector<std::wstring> files = harness::filesIn(dir);
    for (const std::wstring &name : files)
        std::printf("         %ls\n", name.c_str());
    // Exactly two files: the first line rolled into Valmora.1.log and the second in the live file.
    CHECK_EQ(files.size(), static_cast<std::size_t>(2));
    CHECK(contents(dir + L"\\Valmora.1.log") == first + eol);
    CHECK(contents(dir + L"\\Valmora.log") == second + eol);
}
