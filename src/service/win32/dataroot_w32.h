#pragma once

// The shared data folder (%ProgramData%\Valmora), made by the service's --install, which runs as an administrator.
// A standard account may create folders in %ProgramData% and owns what it makes there: one that made "Valmora"
// first, or made it a junction to the program folder, would decide who reads and writes what the clients keep.

#include <functional>
#include <string>

namespace w32 {

// SYSTEM and the Administrators: full control; the Users: "create folders" on this folder alone (and reading its
// attributes and access list, which the client checks); the creator of a folder in it: full control of that folder.
// Each account's folder is therefore its own, and nobody else's to read.
extern const wchar_t kDataRootSddl[];

// What stands at `root` and is a reparse point, not a folder or not owned by SYSTEM, the Administrators or the
// installing account, renamed
// aside (to "<root>.moved-<time>", logged, never deleted: a candidate's junction may lead to the programs). False,
// logged, when it could not be looked at or moved.
bool setAsideUntrusted(const std::wstring &root, const std::function<void(const std::wstring &)> &log);
// `root` made if missing and given kDataRootSddl (owner: the Administrators, protected access list) through a
// handle that does not follow a reparse point. False, logged, when it is not then a plain folder of the
// Administrators (or of the installing account, where the owner could not be set).
bool makeDataRoot(const std::wstring &root, const std::function<void(const std::wstring &)> &log);
// Both, in that order: what --install does.
bool prepareDataRoot(const std::wstring &root, const std::function<void(const std::wstring &)> &log);

} // namespace w32
