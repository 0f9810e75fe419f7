#pragma once

// Files the cases make: a fresh folder under the temporary folder, removed with what a case left in it, and the
// files in a folder.

#include <string>
#include <vector>

namespace harness {

class TempDir
{
public:
    // "<temp>\<stem><pid>-<ticks>", made now.
    explicit TempDir(const std::wstring &stem);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::wstring path;
};

// Removes `dir` with everything below it.
void removeTree(const std::wstring &dir);

// The names of the files (not folders) in `dir` that match `pattern`.
std::vector<std::wstring> filesIn(const std::wstring &dir, const std::wstring &pattern = L"*");

// This program's full path.
std::wstring executablePath();

} // namespace harness
