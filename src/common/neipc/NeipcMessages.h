#pragma once

#include "common/json/JsonBinding.h"

#include <QString>

#include <optional>
#include <vector>

// The messages of the invigilator link, as both ends read and write them with the JSON binding: the client
// (NeipcChannel, NeipcDiscover) and the station (tools/station).
namespace neipc {

inline constexpr char kGroup[] = "239.255.43.21";
inline constexpr quint16 kDiscoverPort = 54231;
inline constexpr quint16 kChannelPort = 54233;
// A key frame's payload starts with this marker; the rest is the new channel key under the key-frame key.
inline constexpr char kKeyMarker[] = "######";
inline constexpr int kKeyMarkerSize = sizeof(kKeyMarker) - 1;
// A peer that sends bytes and never a terminator must not take the worker's memory with it.
inline constexpr int kMaxReceiveBuffer = 1024 * 1024;

struct StHeader
{
    QString type;
    QString key; // carried by every message; nobody reads it
    static auto jsonFields()
    {
        return std::make_tuple(json::field("type", &StHeader::type), json::field("key", &StHeader::key));
    }
};

// What a station offers beyond the original protocol, named in its Auth; a client sends the matching messages
// only to a station that names them, so a station that does not know them never sees them.
inline constexpr char kFeatureStatus[] = "status";
// The station reads a Status's "incidents": a client then leaves them out of its "checks", where it otherwise
// repeats them as flags for a station that knows only those.
inline constexpr char kFeatureIncidents[] = "incidents";

struct StAuthData
{
    QString version;
    QString auth;
    std::vector<QString> features;
    static auto jsonFields()
    {
        // A station of another make may send its features in a shape of its own: that offers nothing, and its
        // name and version still count.
        return std::make_tuple(json::field("version", &StAuthData::version), json::field("auth", &StAuthData::auth),
                               json::lenientField("features", &StAuthData::features));
    }
    bool offers(const char *feature) const
    {
        const QLatin1String name(feature);
        for (const QString &f : features) {
            if (f == name)
                return true;
        }
        return false;
    }
};

struct StAuth : StHeader
{
    using JsonBase = StHeader;
    StAuthData data;
    static auto jsonFields() { return std::make_tuple(json::field("data", &StAuth::data)); }
};

struct StEmergencyData
{
    // Empty when the station sent no value: such a command is not obeyed.
    std::optional<bool> enable;
    static auto jsonFields() { return std::make_tuple(json::field("enable", &StEmergencyData::enable)); }
};

struct StEmergency : StHeader
{
    using JsonBase = StHeader;
    StEmergencyData data;
    static auto jsonFields() { return std::make_tuple(json::field("data", &StEmergency::data)); }
};

// The signed form, sent only to a client that sent a Hello: the plain form's readers ignore the extra members.
struct StSignedEmergencyData
{
    std::optional<bool> enable;
    QString nonce; // the client's, as its Hello carried it
    int seq = 0;   // above every earlier one on the same connection
    QString sig;   // Base64 Ed25519 signature over commandText()
    static auto jsonFields()
    {
        return std::make_tuple(
            json::field("enable", &StSignedEmergencyData::enable), json::field("nonce", &StSignedEmergencyData::nonce),
            json::field("seq", &StSignedEmergencyData::seq), json::field("sig", &StSignedEmergencyData::sig));
    }
};

struct StSignedEmergency : StHeader
{
    using JsonBase = StHeader;
    StSignedEmergencyData data;
    static auto jsonFields() { return std::make_tuple(json::field("data", &StSignedEmergency::data)); }
};

// What every signed command adds to its "data": the connection it is for, its place on it, and the signature
// over commandText().
struct StCommandSignature
{
    QString nonce;
    int seq = 0;
    QString sig;
    static auto jsonFields()
    {
        return std::make_tuple(json::field("nonce", &StCommandSignature::nonce),
                               json::field("seq", &StCommandSignature::seq),
                               json::field("sig", &StCommandSignature::sig));
    }
};

// Station to client: lets a client that one of its checks blocks start its exam. Carries nothing of its own.
struct StReleaseData
{
    static auto jsonFields() { return std::make_tuple(); }
};

struct StRelease : StHeader
{
    using JsonBase = StHeader;
    StReleaseData data;
    static auto jsonFields() { return std::make_tuple(json::field("data", &StRelease::data)); }
};

// The signed form, for a client that sent a Hello; signed as an Emergency with "enable" true.
struct StSignedRelease : StHeader
{
    using JsonBase = StHeader;
    StCommandSignature data;
    static auto jsonFields() { return std::make_tuple(json::field("data", &StSignedRelease::data)); }
};

// Client to station, only to a station whose Auth offers kFeatureStatus: the client's lock and the findings of
// its environment checks, on every change and again every few seconds.
inline constexpr char kLevelFlag[] = "flag";   // shown to the invigilator
inline constexpr char kLevelBlock[] = "block"; // the client's exam waits for a Release

struct StCheck
{
    QString id;
    QString level; // kLevelFlag or kLevelBlock
    QString title;
    QString evidence;
    static auto jsonFields()
    {
        return std::make_tuple(json::field("id", &StCheck::id), json::field("level", &StCheck::level),
                               json::field("title", &StCheck::title), json::field("evidence", &StCheck::evidence));
    }
    friend bool operator==(const StCheck &a, const StCheck &b)
    {
        return a.id == b.id && a.level == b.level && a.title == b.title && a.evidence == b.evidence;
    }
    friend bool operator!=(const StCheck &a, const StCheck &b) { return !(a == b); }
};

// Something that broke the lock while the client ran: `id` names the kind ("windows", "keyboard",
// "engine-switch", "terminal", "policies"; several may share one), `at` when it happened, in ISO 8601 UTC with
// milliseconds ("2026-12-14T21:25:16.123Z"), `text` what happened, in one line with what was seen.
struct StIncident
{
    QString id;
    QString at;
    QString text;
    static auto jsonFields()
    {
        return std::make_tuple(json::field("id", &StIncident::id), json::field("at", &StIncident::at),
                               json::field("text", &StIncident::text));
    }
    friend bool operator==(const StIncident &a, const StIncident &b)
    {
        return a.id == b.id && a.at == b.at && a.text == b.text;
    }
    friend bool operator!=(const StIncident &a, const StIncident &b) { return !(a == b); }
};

struct StStatusData
{
    bool locked = false; // the client runs locked
    bool hook = false;   // its keyboard lock holds right now
    QString session;     // the desktop it locks: "kiosk", "x11" or "windows"; empty from a client that does not say
    std::vector<StCheck> checks;
    std::vector<StIncident> incidents; // none from an older client, which sent them among the checks
    static auto jsonFields()
    {
        // Incidents of a shape of their own (another make of client) say nothing; the rest of the Status counts.
        return std::make_tuple(json::field("locked", &StStatusData::locked), json::field("hook", &StStatusData::hook),
                               json::field("session", &StStatusData::session),
                               json::field("checks", &StStatusData::checks),
                               json::lenientField("incidents", &StStatusData::incidents));
    }
};

struct StStatus : StHeader
{
    using JsonBase = StHeader;
    StStatusData data;
    static auto jsonFields() { return std::make_tuple(json::field("data", &StStatus::data)); }
};

// Client to station, on each new connection of a client that obeys signed commands only.
struct StHelloData
{
    QString nonce; // Base64 of fresh random bytes
    static auto jsonFields() { return std::make_tuple(json::field("nonce", &StHelloData::nonce)); }
};

struct StHello : StHeader
{
    using JsonBase = StHeader;
    StHelloData data;
    static auto jsonFields() { return std::make_tuple(json::field("data", &StHello::data)); }
};

struct StAliveData
{
    QString version;
    bool emergency = false;
    static auto jsonFields()
    {
        return std::make_tuple(json::field("version", &StAliveData::version),
                               json::field("emergency", &StAliveData::emergency));
    }
};

struct StAlive : StHeader
{
    using JsonBase = StHeader;
    StAliveData data;
    static auto jsonFields() { return std::make_tuple(json::field("data", &StAlive::data)); }
};

// A station's multicast announcement.
struct StDiscover
{
    QString type;
    int time = 0; // seconds since 1970; read for its type only
    QString ckey;
    static auto jsonFields()
    {
        return std::make_tuple(json::field("type", &StDiscover::type), json::field("time", &StDiscover::time),
                               json::field("ckey", &StDiscover::ckey));
    }
};

// The announcement of a station with a signing key: bound to its address and its time.
struct StSignedDiscover
{
    QString type;
    int time = 0;
    QString ckey;
    QString ip;  // the address the datagram leaves from
    QString sig; // Base64 Ed25519 signature over announcementText()
    static auto jsonFields()
    {
        return std::make_tuple(json::field("type", &StSignedDiscover::type),
                               json::field("time", &StSignedDiscover::time),
                               json::field("ckey", &StSignedDiscover::ckey), json::field("ip", &StSignedDiscover::ip),
                               json::field("sig", &StSignedDiscover::sig));
    }
};

// The message as the bytes that are encrypted into a frame.
template <class T>
QByteArray toBytes(const T &message)
{
    return QByteArray::fromStdString(toJson(message));
}

} // namespace neipc
