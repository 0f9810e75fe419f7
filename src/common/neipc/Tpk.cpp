#include "common/neipc/Tpk.h"

#include <QIODevice>

namespace Tpk {

QByteArray nextFrame(const QByteArray &buffer, int *offset)
{
    const int end = buffer.indexOf(QByteArray::fromRawData(kTerminator, kTerminatorSize), *offset);
    if (end < 0)
        return QByteArray();
    // QByteArray(data, 0) is empty but not null: an empty frame must not look like "nothing yet".
    QByteArray payload(buffer.constData() + *offset, end - *offset);
    *offset = end + kTerminatorSize;
    return payload;
}

QByteArray takeFrame(QByteArray &buffer)
{
    int offset = 0;
    QByteArray payload = nextFrame(buffer, &offset);
    if (offset > 0)
        buffer.remove(0, offset);
    return payload;
}

bool writeFrame(QIODevice *device, const char *data, qint64 size)
{
    qint64 written = 0;
    qint64 remaining = size;
    // A device that accepts nothing without an error would spin here forever; give up after a few such calls.
    int stalled = 0;
    while (remaining > 0) {
        const qint64 n = device->write(data + written, remaining);
        if (n < 0)
            return false;
        if (n == 0 && ++stalled > 3)
            return false;
        written += n;
        remaining -= n;
    }
    return device->write(kTerminator, kTerminatorSize) > 0;
}

} // namespace Tpk
