/*
 * Builds and checks the signed texts of a signed room: commandText and announcementText join fixed
 * fields by line feeds, the station-side functions sign those texts into JSON messages, and the
 * client side rebuilds the same text from a received message and verifies it against the station
 * key. CommandGate keeps per-connection state: restart must be called with the Hello's nonce
 * before any command can pass, and every accepted command raises the last sequence number.
 */
#include "common/neipc/NeipcSigning.h"

#include "common/crypto/ed25519.h"

#include <QHostAddress>
#include <QRandomGenerator>

namespace neipc {

namespace {

QByteArray lines(const QStringList &fields)
{
    return fields.join(QLatin1Char('\n')).toUtf8();
}

StCommandSignature signCommand(const ed25519::Signer &signer, const QString &type, bool enable, const QString &client,
                               const QString &nonce, int seq)
{
    StCommandSignature signature;
    signature.nonce = nonce;
    signature.seq = seq;
    // The signature is Base64 of the raw signature bytes, read back through fromBase64Strict.
    signature.sig = QString::fromLatin1(signer.sign(commandText(type, enable, client, nonce, seq)).toBase64());
    return signature;
}

} // namespace

QByteArray commandText(const QString &type, bool enable, const QString &client, const QString &nonce, int seq)
{
    // The type, the enable flag, the client address, the nonce and the sequence number are all in
    // the text, so changing any one of them breaks the signature.
    return lines({QStringLiteral("valmora-command"), type, enable ? QStringLiteral("1") : QStringLiteral("0"), client,
                  nonce, QString::number(seq)});
}

QByteArray announcementText(const QString &ip, int time, const QString &ckey)
{
    return lines({QStringLiteral("valmora-announcement"), ip, QString::number(time), ckey});
}

QString newNonce()
{
    QByteArray bytes(kNonceSize, Qt::Uninitialized);
    // kNonceSize is filled as 32-bit words: 16 bytes are written as 4 random quint32 values.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), kNonceSize / 4);
    return QString::fromLatin1(bytes.toBase64());
}

QString addressText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

QByteArray fromBase64Strict(const QString &text)
{
    // Surrounding whitespace is trimmed, but any invalid character inside aborts decoding and
    // yields an empty array.
    const auto decoded =
        QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

QByteArray stationKeyFromSetting(const QString &text)
{
    if (text.trimmed().isEmpty())
        return QByteArray();
    const QByteArray key = fromBase64Strict(text);
    // A non-empty setting that does not decode to a key of kPublicKeySize bytes still gives a
    // non-empty key, so the room stays signed.
    return key.size() == ed25519::kPublicKeySize ? key : QByteArrayLiteral("not a station key");
}

QByteArray signedEmergency(const ed25519::Signer &signer, bool enable, const QString &client, const QString &nonce,
                           int seq)
{
    StSignedEmergency command;
    command.type = QStringLiteral("Emergency");
    // The text is signed with the type set here; the fields below copy the signed values so that
    // the message matches what was signed.
    const StCommandSignature signature = signCommand(signer, command.type, enable, client, nonce, seq);
    command.data.enable = enable;
    command.data.nonce = signature.nonce;
    command.data.seq = signature.seq;
    command.data.sig = signature.sig;
    return toBytes(command);
}

QByteArray signedRelease(const ed25519::Signer &signer, const QString &client, const QString &nonce, int seq)
{
    StSignedRelease command;
    command.type = QStringLiteral("Release");
    command.data = signCommand(signer, command.type, true, client, nonce, seq);
    return toBytes(command);
}

QByteArray signedAnnouncement(const ed25519::Signer &signer, const QString &ip, int time, const QString &ckey)
{
    StSignedDiscover announcement;
    announcement.type = QStringLiteral("Discover");
    announcement.time = time;
    announcement.ckey = ckey;
    announcement.ip = ip;
    announcement.sig = QString::fromLatin1(signer.sign(announcementText(ip, time, ckey)).toBase64());
    return toBytes(announcement);
}

void CommandGate::restart(const QString &nonce)
{
    m_nonce = nonce;
    m_lastSeq = 0;
}

CommandGate::Verdict CommandGate::check(const StSignedEmergency &command, const QString &client)
{
    const StSignedEmergencyData &data = command.data;
    // An Emergency without "enable" cannot be signed text, so it is refused before any state is
    // read.
    if (!data.enable.has_value())
        return Verdict::Unsigned;
    return check(command.type, *data.enable, StCommandSignature{data.nonce, data.seq, data.sig}, client);
}

CommandGate::Verdict CommandGate::check(const StSignedRelease &command, const QString &client)
{
    return check(command.type, true, command.data, client);
}

CommandGate::Verdict CommandGate::check(const QString &type, bool enable, const StCommandSignature &signature,
                                        const QString &client)
{
    // Missing nonce or signature is judged before the nonce, so an unsigned command is never
    // reported as a wrong nonce.
    if (signature.nonce.isEmpty() || signature.sig.isEmpty())
        return Verdict::Unsigned;
    // The cheap checks first: a flood of replayed frames costs no signature check each.
    if (m_nonce.isEmpty() || signature.nonce != m_nonce)
        return Verdict::WrongNonce;
    // After restart the last seq is 0, so the first command needs seq 1 or more; gaps are allowed:
    // after 1 and then 5, a 3 is Replayed.
    if (signature.seq <= m_lastSeq)
        return Verdict::Replayed;
    // The type is signed too: a signed Emergency cannot be passed off as a Release, nor the other way round.
    const QByteArray text = commandText(type, enable, client, signature.nonce, signature.seq);
    if (!ed25519::verify(m_stationKey, fromBase64Strict(signature.sig), text))
        return Verdict::BadSignature;
    // The sequence advances only after verification, so a forged frame with a high seq cannot lock
    // out genuine ones.
    m_lastSeq = signature.seq;
    return Verdict::Accepted;
}

const char *CommandGate::reason(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Accepted:
        return "accepted";
    case Verdict::Unsigned:
        return "not signed";
    case Verdict::WrongNonce:
        return "signed for another connection";
    case Verdict::Replayed:
        return "sequence number already seen";
    case Verdict::BadSignature:
        return "signature does not verify";
    }
    return "";
}

AnnouncementVerdict checkAnnouncement(const StSignedDiscover &announcement, const QString &source, qint64 now,
                                      const QByteArray &stationKey)
{
    if (announcement.sig.isEmpty() || announcement.ip.isEmpty())
        return AnnouncementVerdict::Unsigned;
    // The ip is compared as exact text, so both sides must use the same dotted form.
    if (announcement.ip != source)
        return AnnouncementVerdict::WrongAddress;
    // The skew counts both ways: with now 1000, a time of 965 is 35 seconds away and out of time,
    // while 1030 is exactly 30 and passes.
    if (qAbs(now - qint64(announcement.time)) > kAnnouncementSkewSecs)
        return AnnouncementVerdict::OutOfTime;
    const QByteArray text = announcementText(announcement.ip, announcement.time, announcement.ckey);
    if (!ed25519::verify(stationKey, fromBase64Strict(announcement.sig), text))
        return AnnouncementVerdict::BadSignature;
    return AnnouncementVerdict::Accepted;
}

} // namespace neipc
