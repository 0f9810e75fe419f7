#pragma once

#include "common/json/JsonBinding.h"

#include <QString>

#include <optional>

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

struct StAuthData
{
    QString version;
    QString auth;
    static auto jsonFields()
    {
        return std::make_tuple(json::field("version", &StAuthData::version), json::field("auth", &StAuthData::auth));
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
