#pragma once

#include <QByteArray>

namespace neipc {

// The shared secrets of an exam room's link. The deployment sets the same values on every client and station;
// the link's classes are given them by their owner and never read settings themselves.
struct Keys
{
    QByteArray discover; // the stations' multicast announcements
    QByteArray frame;    // the key frame that hands each client its channel key
    // The raw Ed25519 public key of the room's stations (not secret). Empty: the room is unsigned and every
    // command is obeyed; set, only commands signed for this client's connection are.
    QByteArray station;
};

} // namespace neipc
