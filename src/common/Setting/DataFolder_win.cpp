#include "common/Setting/DataFolder.h"

namespace datafolder {

QString userDataDir()
{
    return QString();
}

} // namespace datafolder
