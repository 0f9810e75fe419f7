#pragma once

#include <QString>

namespace util {
// Gives the new file behind `handle` the owner and group of `original`, as far as the caller may: an
// administrator who edits a file that the exam account owns must leave it the account's, or the program
// running as that account can no longer replace it. Does nothing where files carry no such owner.
void keepOwner(int handle, const QString &original);
} // namespace util
