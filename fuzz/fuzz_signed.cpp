// The readers and judges of a signed room, without a socket: one connection's commands as the client's gate
// judges them, announcements as the client judges them, and the Hello as the station reads it. The channel
// draws its nonce when it connects, which fuzz_channel cannot do; here the connection starts with a fixed one.
//
// The first byte is the mode; the rest is plain JSON frames, each ended by the link's terminator, taken in order
// as one connection's traffic. With bit 0 of the mode set, every command and announcement is signed here with
// the fixed key over its fields as read, as a station would sign them: mutated fields then get past the
// signature, and what is left to judge is the nonce, the sequence numbers, the address and the time.
//
//   Hello      read as the station reads it; what a station signs for a nonce it accepts must be accepted by
//              the client that sent it. The connection then goes on under that nonce.
//   Emergency  read as a signed command and judged by the gate.
//   Discover   read as a signed announcement from kSource at kNow.
#include "common/crypto/ed25519.h"
#include "common/neipc/NeipcMessages.h"
#include "common/neipc/NeipcSigning.h"
#include "common/neipc/Tpk.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

namespace {
// The seeds' key pair (fuzz/make-seeds): the first key of RFC 8032's test vectors.
const QByteArray kPrivateKey = QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const QByteArray kStationKey = QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
// The connection's nonce before any Hello, the client's address on it, and the announcements' sender and clock.
const QString kNonce = QStringLiteral("AAECAwQFBgcICQoLDA0ODw==");
const QString kClient = QStringLiteral("10.0.0.21");
const QString kSource = QStringLiteral("10.0.0.1");
constexpr qint64 kNow = 1765000000;

const ed25519::Signer &signer()
{
    static const ed25519::Signer s(kPrivateKey);
    return s;
}

QString signature(const QByteArray &text)
{
    return QString::fromLatin1(signer().sign(text).toBase64());
}

// What a station writes for an accepted Hello must pass the gate of the client that sent it, whatever the
// nonce's text: otherwise the room would refuse its own station.
void checkRoundTrip(const QString &nonce)
{
    neipc::StSignedEmergency command;
    if (!parseJson(neipc::signedEmergency(signer(), true, kClient, nonce, 1), command))
        std::abort();
    neipc::CommandGate gate(kStationKey);
    gate.restart(nonce);
    if (gate.check(command, kClient) != neipc::CommandGate::Verdict::Accepted)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    if (!signer().isValid())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool stationSigns = data[0] & 1;
    const QByteArray frames(reinterpret_cast<const char *>(data) + 1, int(size) - 1);

    neipc::CommandGate gate(kStationKey);
    gate.restart(kNonce);
    int lastAccepted = 0;
    int offset = 0;
    for (QByteArray frame = Tpk::nextFrame(frames, &offset); !frame.isNull(); frame = Tpk::nextFrame(frames, &offset)) {
        neipc::StHeader header;
        if (!parseJson(frame, header))
            continue;
        if (header.type == QLatin1String("Hello")) {
            neipc::StHello hello;
            // The station's own test of a Hello (StationPeer::handle).
            if (!parseJson(frame, hello) || neipc::fromBase64Strict(hello.data.nonce).size() != neipc::kNonceSize)
                continue;
            checkRoundTrip(hello.data.nonce);
            gate.restart(hello.data.nonce);
            lastAccepted = 0;
        } else if (header.type == QLatin1String("Emergency")) {
            neipc::StSignedEmergency command;
            if (!parseJson(frame, command))
                continue;
            if (stationSigns && command.data.enable.has_value())
                command.data.sig = signature(neipc::commandText(command.type, *command.data.enable, kClient,
                                                                command.data.nonce, command.data.seq));
            if (gate.check(command, kClient) != neipc::CommandGate::Verdict::Accepted)
                continue;
            // Obeyed only on the connection it was signed for, and never twice.
            if (command.data.nonce != gate.nonce() || command.data.seq <= lastAccepted)
                std::abort();
            lastAccepted = command.data.seq;
        } else if (header.type == QLatin1String("Discover")) {
            neipc::StSignedDiscover announcement;
            if (!parseJson(frame, announcement))
                continue;
            if (stationSigns)
                announcement.sig =
                    signature(neipc::announcementText(announcement.ip, announcement.time, announcement.ckey));
            if (neipc::checkAnnouncement(announcement, kSource, kNow, kStationKey) !=
                neipc::AnnouncementVerdict::Accepted)
                continue;
            // A recorded announcement re-sent from elsewhere or later leads nowhere.
            if (announcement.ip != kSource || qAbs(kNow - qint64(announcement.time)) > neipc::kAnnouncementSkewSecs)
                std::abort();
        }
    }
    return 0;
}
