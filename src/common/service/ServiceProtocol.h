#pragma once

// What the client and the privileged service say over their pipe: one request line, one reply line, UTF-8,
// each ended by '\n'. Free of Qt and of the platform, so that both ends and the wine harness share it.
//
//   lock                           write the account's desktop policies; undone by the service should the
//                                  connection end without "unlock" (the client died locked)
//   unlock                         clear them
//   install <signature> <description> <path>
//                                  run the installer at <path> once the release description (Base64 of its
//                                  signed text) verifies under the release key of the service's own settings
//                                  with <signature> (Base64), names a newer version than the installed one and
//                                  the installer's SHA-256
//
//   ok <text>                      done; <text> is for the client's log
//   error <number> <text>          not done; <number> is the system's error code where there is one

#include <string>

namespace service {

// No line is longer: a peer that sends more is not one of ours.
constexpr std::size_t kMaxLine = 4096;

enum class Command
{
    Invalid,
    Lock,
    Unlock,
    Install,
};

struct Request
{
    Command command = Command::Invalid;
    std::string signature;   // install only: of the description
    std::string description; // install only
    std::string path;        // install only: the rest of the line, spaces included
};

struct Reply
{
    bool ok = false;
    long code = 0;
    std::string text;
};

// A line without its '\n'.
Request parseRequest(const std::string &line);
std::string formatRequest(const Request &request);
Reply parseReply(const std::string &line);
std::string formatReply(const Reply &reply);

// Moves the first complete line (without its '\n') from `buffer` to `line`; false when none is complete yet.
bool takeLine(std::string &buffer, std::string *line);

} // namespace service
