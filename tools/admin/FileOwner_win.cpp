#include "admin/FileOwner.h"

// A new file takes the access rules of its folder, which is what gives the exam account its rights on
// Windows; the owner does not decide them.
void util::keepOwner(int, const QString &) {}
