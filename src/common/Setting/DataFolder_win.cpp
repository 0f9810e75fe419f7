#include "common/Setting/DataFolder.h"

#include "common/Setting/win32/datafolder_w32.h"

#include <QDir>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace datafolder {

QString userDataDir()
{
    // From the machine's registry, not from %ProgramData%: an account sets its own environment.
    wchar_t *programData = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &programData) != S_OK) {
        CoTaskMemFree(programData);
        return QString();
    }
    const std::wstring root = std::wstring(programData) + L"\\Valmora";
    CoTaskMemFree(programData);
    const std::wstring own = w32::accountFolder(root);
    return own.empty() ? QString() : QDir::fromNativeSeparators(QString::fromStdWString(own));
}

} // namespace datafolder
