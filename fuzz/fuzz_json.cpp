// Arbitrary bytes read into every record the client receives (the link's messages and announcements, the
// update server's version description) and into the keep-alive and status messages, which the station receives. A
// record that reads must write out and read back to the same text.
#include "common/neipc/NeipcMessages.h"
#include "common/release/VersionFile.h"

#include <cstdint>
#include <cstdlib>

namespace {
template <class T>
void readAndWriteBack(const QByteArray &data)
{
    T record;
    if (!parseJson(data, record))
        return;
    const std::string written = toJson(record);
    T again;
    if (!parseJson(QByteArray::fromStdString(written), again) || toJson(again) != written)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    readAndWriteBack<neipc::StHeader>(bytes);
    readAndWriteBack<neipc::StAuth>(bytes);
    readAndWriteBack<neipc::StEmergency>(bytes);
    readAndWriteBack<neipc::StSignedRelease>(bytes);
    readAndWriteBack<neipc::StAlive>(bytes);
    readAndWriteBack<neipc::StStatus>(bytes);
    readAndWriteBack<neipc::StDiscover>(bytes);
    readAndWriteBack<StVersionFile>(bytes);
    return 0;
}
