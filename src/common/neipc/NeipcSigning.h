#pragma once

#include "common/neipc/NeipcMessages.h"

#include <QByteArray>
#include <QString>

class QHostAddress;

namespace ed25519 {
class Signer;
}

// Signed rooms: a station's commands and announcements carry an Ed25519 signature, and a client that knows the
// room's station key obeys nothing else. The texts signed are fixed here for both ends (and for other stations,
// in the invigilator's guide): lines joined by a line feed, none at the end.
namespace neipc {

inline constexpr int kNonceSize = 16;
// How far an announcement's "time" may be from the client's clock: long enough for clocks set by hand, short
// enough that a recorded announcement is soon worth nothing.
inline constexpr int kAnnouncementSkewSecs = 30;

// `enable` is the Emergency's; a Release signs 1.
QByteArray commandText(const QString &type, bool enable, const QString &client, const QString &nonce, int seq);
QByteArray announcementText(const QString &ip, int time, const QString &ckey);

// Base64 of kNonceSize fresh random bytes.
QString newNonce();
// The dotted form of an IPv4 address, also when a dual-stack socket reports it IPv4-mapped.
QString addressText(const QHostAddress &address);
// The bytes of standard Base64 text; empty when the text is anything else.
QByteArray fromBase64Strict(const QString &text);
// The raw station key of a "Neipc/StationKey" setting: empty for an empty setting (an unsigned room). A text that
// is no key gives bytes of another length, under which nothing verifies: a damaged setting refuses every command
// rather than obey unsigned ones.
QByteArray stationKeyFromSetting(const QString &text);

// What a station with a signing key writes.
QByteArray signedEmergency(const ed25519::Signer &signer, bool enable, const QString &client, const QString &nonce,
                           int seq);
QByteArray signedRelease(const ed25519::Signer &signer, const QString &client, const QString &nonce, int seq);
QByteArray signedAnnouncement(const ed25519::Signer &signer, const QString &ip, int time, const QString &ckey);

// The client's judge of the commands on one connection of a signed room.
class CommandGate
{
public:
    enum class Verdict
    {
        Accepted,
        Unsigned,     // no signature or nonce, or an Emergency without "enable"
        WrongNonce,   // signed for another connection: recorded elsewhere and replayed here
        Replayed,     // a sequence number already seen on this connection
        BadSignature, // not signed by the station key
    };

    explicit CommandGate(const QByteArray &stationKey) : m_stationKey(stationKey) {}

    // A new connection, with the nonce its Hello carries; sequence numbers start afresh.
    void restart(const QString &nonce);
    QString nonce() const { return m_nonce; }
    // `client`: this machine's address on the connection, as the station sees it. Every kind of command counts
    // in one sequence, so none can be replayed as another.
    Verdict check(const StSignedEmergency &command, const QString &client);
    Verdict check(const StSignedRelease &command, const QString &client);
    static const char *reason(Verdict verdict);

private:
    Verdict check(const QString &type, bool enable, const StCommandSignature &signature, const QString &client);

    QByteArray m_stationKey;
    QString m_nonce;
    int m_lastSeq = 0;
};

enum class AnnouncementVerdict
{
    Accepted,
    Unsigned,
    BadSignature,
    WrongAddress, // signed for another address than the one it came from
    OutOfTime,    // more than kAnnouncementSkewSecs from `now`
};

// An announcement of a signed room, from `source` (dotted IPv4), at `now` (seconds since 1970).
AnnouncementVerdict checkAnnouncement(const StSignedDiscover &announcement, const QString &source, qint64 now,
                                      const QByteArray &stationKey);

} // namespace neipc
