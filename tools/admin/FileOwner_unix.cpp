#include "admin/FileOwner.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

void util::keepOwner(int handle, const QString &original)
{
    struct stat st = {};
    if (handle < 0 || ::stat(QFile::encodeName(original).constData(), &st) != 0)
        return;
    if (::fchown(handle, st.st_uid, st.st_gid) == 0)
        return;
    // Only root may give a file away; anyone else can at best keep the group, and the file is written all the same.
    const int groupKept = ::fchown(handle, uid_t(-1), st.st_gid);
    Q_UNUSED(groupKept);
}
