// The values of an encrypted settings file. The input is taken twice: as the text a hand-edited or damaged
// file holds for a key, and as the bytes a stored value decrypts to. The file is written back at every start,
// so a value must settle: from the second rewrite on, the stored text no longer changes.
#include "common/Setting/CSetting.h"

#include <cstdint>
#include <cstdlib>

namespace {
QVariant rewritten(const QVariant &value)
{
    return CSetting::decryptValue(CSetting::encryptValue(value));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    CSetting::decryptValue(QString::fromUtf8(bytes));

    const QVariant second = rewritten(rewritten(CSetting::decodeValue(bytes)));
    if (CSetting::encodeValue(rewritten(second)) != CSetting::encodeValue(second))
        std::abort();
    return 0;
}
