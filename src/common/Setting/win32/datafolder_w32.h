#pragma once

// Win32 core of the shared data folder (%ProgramData%\Valmora), free of Qt so that it can be exercised under wine:
// what the client checks before it puts an account's files in it, and the account's own folder inside it. The
// service makes the folder itself; a client never does.

#include <string>

namespace w32 {

enum class FolderState
{
    Missing,
    Trusted,      // a folder owned by SYSTEM or the Administrators, no reparse point
    ReparsePoint, // a junction or a link: it may lead anywhere, the program folder included
    ForeignOwner, // made by an account: its owner may change its access list at any time
    NotFolder,
    Unreadable,
};

// What `path` is, looked at through a handle that does not follow a reparse point.
FolderState folderState(const std::wstring &path);
// The same as the administrator who installs judges it: a folder of its own account is trusted too.
FolderState installerFolderState(const std::wstring &path);
const wchar_t *folderStateText(FolderState state);

// The SID of the account this process runs as, as text ("S-1-5-21-…"); empty on failure.
std::wstring accountSid();

// This account's own folder in `root`: "<root>\<SID>", made if missing with an access list of its own (the
// account, SYSTEM and the Administrators; nobody else may read it). A name another account made first (it owns it
// and could read what is put there) is passed over for "<SID>.2" and so on. Empty when `root` is not a trusted
// folder (it is never made here) or no name is this account's.
std::wstring accountFolder(const std::wstring &root);

} // namespace w32
