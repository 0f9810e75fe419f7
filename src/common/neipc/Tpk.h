#pragma once

#include <QByteArray>
#include <QtGlobal>

class QIODevice;

// Framing of the invigilator link: every frame is its payload followed by a fixed terminator. There is no
// length and no escaping, so a payload never carries the terminator (cipher text practically never does).
namespace Tpk {

inline constexpr char kTerminator[] = "#zeltaend";
inline constexpr int kTerminatorSize = sizeof(kTerminator) - 1;

// Cuts the first complete frame off the front of `buffer` and returns its payload (empty but not null for an
// empty payload); a null array, with `buffer` untouched, when no complete frame is there yet.
QByteArray takeFrame(QByteArray &buffer);

// The same without moving the rest of the buffer: the frame that starts at `*offset`, whose end `*offset` then
// points past. A reader that cuts many frames out of one read drops the consumed bytes once, at the end,
// instead of moving the remainder once per frame.
QByteArray nextFrame(const QByteArray &buffer, int *offset);

// Writes the payload, then the terminator. False when the device reported an error on the payload (no
// terminator follows then) or did not take the terminator.
bool writeFrame(QIODevice *device, const char *data, qint64 size);

} // namespace Tpk
