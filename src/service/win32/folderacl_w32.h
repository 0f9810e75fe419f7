#pragma once

// Whether the service's own files are administrators' alone. The service runs as SYSTEM: if an account could
// replace its program, a library beside it or the Setting.ini that names the release key, that account would run
// code as SYSTEM or have the service install what it likes.

#include <string>

namespace w32 {

// Why `path` could be changed by someone other than SYSTEM, the Administrators, TrustedInstaller or the account this
// process runs as: its owner is
// another account, it has no access list at all, or an entry that applies to it grants another account or group
// a right to write, delete or change its access list. Empty when none.
std::wstring writableByOthers(const std::wstring &path);
// The same judgement of a security descriptor (a SECURITY_DESCRIPTOR holding the owner and the access list).
std::wstring descriptorWritableByOthers(void *descriptor);

// The first of the program folder `dir`, the program `exe`, every library in `dir` and its Setting.ini that
// writableByOthers() finds fault with, as "<path>: <why>"; empty when all are administrators' alone.
std::wstring programFilesRefusal(const std::wstring &dir, const std::wstring &exe);

} // namespace w32
