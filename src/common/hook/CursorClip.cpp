#include "common/hook/CursorClip.h"

namespace util {

ClipEdges clipEdges(const QRect &rect)
{
    // QRect's right and bottom are the last pixels inside; Win32 wants the first ones outside.
    return ClipEdges{rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1};
}

} // namespace util
