// A station's byte stream into one channel: framing, key frames, decryption and routing, with no socket.
//
// The first byte says how the rest arrives. Its low six bits are the size of each read (0: everything in
// one read), so frames are split at every possible place. Bit 6 puts the channel in a signed room (a fixed
// station key), where commands go through the signed reader and the client's gate. With its high bit set, the rest is
// what a station means to send rather than the bytes on the wire: terminated frames of plain text, which are encrypted
// here as a station would (a frame that starts with the key marker carries a new channel key, sent under the key-frame
// key; the others are messages under the current key). That lets mutated JSON reach the router.
#include "common/crypto/aes.h"
#include "common/neipc/NeipcMessages.h"
#include "common/neipc/Tpk.h"
#include "vlm/Neipc/NeipcChannel.h"

#include <QCoreApplication>

#include <cstdint>

namespace {
// The link keys at their defaults, as a fresh client has them.
const neipc::Keys kKeys{QByteArrayLiteral("valmoradiscovery"), QByteArrayLiteral("ValmoraFrameKeyz"), QByteArray()};
// The same in a signed room, with the public half of the seeds' signing key (fuzz/make-seeds). The channel never
// connects here, so it has sent no Hello and its gate refuses every command for want of a nonce: what is reached is
// the signed reader and the gate's checks before the nonce (fuzz_signed takes the gate further).
const neipc::Keys kSignedKeys{kKeys.discover, kKeys.frame,
                              QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")};

QByteArray asStation(const QByteArray &plainFrames)
{
    const QByteArray &frameKey = kKeys.frame;
    const QByteArray marker = QByteArray::fromRawData(neipc::kKeyMarker, neipc::kKeyMarkerSize);
    const QByteArray terminator = QByteArray::fromRawData(Tpk::kTerminator, Tpk::kTerminatorSize);
    QByteArray key;
    QByteArray stream;
    int offset = 0;
    for (QByteArray p = Tpk::nextFrame(plainFrames, &offset); !p.isNull(); p = Tpk::nextFrame(plainFrames, &offset)) {
        if (p.startsWith(marker)) {
            const QByteArray newKey = p.mid(marker.size());
            stream += marker + aesEncrypt(newKey, frameKey);
            if (!newKey.isEmpty())
                key = newKey;
        } else {
            stream += aesEncrypt(p, key);
        }
        stream += terminator;
    }
    // What follows the last terminator goes out as it is: a frame still arriving.
    return stream + plainFrames.mid(offset);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // The channel's socket and timer need an application object; it lives as long as the process.
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int readSize = data[0] & 0x3f;
    QByteArray stream(reinterpret_cast<const char *>(data) + 1, int(size) - 1);
    if (data[0] & 0x80)
        stream = asStation(stream);

    // Nothing listens on the discard port of the loopback interface, and the event loop never runs here: the
    // channel stays unconnected and only ever sees the bytes given to it.
    NeipcChannel channel(QStringLiteral("127.0.0.1"), 9, (data[0] & 0x40) ? kSignedKeys : kKeys);
    // A receiver, as the manager is one, so that every command goes the whole way through the signal.
    int commands = 0;
    QObject::connect(&channel, &NeipcChannel::emergency, [&commands](bool) { ++commands; });
    if (readSize == 0) {
        channel.receive(stream);
    } else {
        for (int i = 0; i < stream.size(); i += readSize)
            channel.receive(stream.mid(i, readSize));
    }
    return 0;
}
