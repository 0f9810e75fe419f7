#pragma once

// The rectangle the Windows cursor is confined to, in the platform's convention. Free of the platform, so that
// every build checks the conversion on the screens a candidate may have.

#include <QRect>

namespace util {

// Win32's RECT: left and top inside, right and bottom the first pixels outside.
struct ClipEdges
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

ClipEdges clipEdges(const QRect &rect);

} // namespace util
