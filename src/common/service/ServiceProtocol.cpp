/*
 * Parses and formats the lines of the service pipe, and cuts complete lines out of a read buffer.
 * takeLine yields one line at a time from received bytes. parseRequest turns such a line into a
 * Request, which formatRequest writes back out, and replies go the same way through formatReply
 * and parseReply. A request that fails any check comes back as a default Request whose command is
 * Invalid.
 */
#include "common/service/ServiceProtocol.h"

#include <cstdlib>

namespace service {

namespace {

// Splits off the first space-separated word.
std::string firstWord(const std::string &text, std::string *rest)
{
    // Only the first space splits: "install a b c" gives "install" with rest "a b c".
    const std::size_t space = text.find(' ');
    if (space == std::string::npos) {
        rest->clear();
        return text;
    }
    *rest = text.substr(space + 1);
    return text.substr(0, space);
}

bool hasControlCharacters(const std::string &text)
{
    for (unsigned char c : text) {
        // Tabs, '\r' and '\n' count as well, as does 0x7f, so an accepted request holds only
        // printable bytes.
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

} // namespace

Request parseRequest(const std::string &line)
{
    Request request;
    if (line.size() > kMaxLine || hasControlCharacters(line))
        return request;
    std::string rest;
    const std::string verb = firstWord(line, &rest);
    if (verb == "lock" && rest.empty()) {
        request.command = Command::Lock;
    } else if (verb == "unlock" && rest.empty()) {
        request.command = Command::Unlock;
    } else if (verb == "install") {
        std::string afterSignature;
        std::string path;
        // The path is whatever follows the second space, spaces included: "install s d C:\A
        // B\x.exe" gives the path "C:\A B\x.exe".
        request.signature = firstWord(rest, &afterSignature);
        request.description = firstWord(afterSignature, &path);
        request.path = path;
        if (!request.signature.empty() && !request.description.empty() && !request.path.empty())
            request.command = Command::Install;
    }
    // A refused install drops the half-parsed fields along with it.
    return request.command == Command::Invalid ? Request() : request;
}

std::string formatRequest(const Request &request)
{
    switch (request.command) {
    case Command::Lock:
        return "lock\n";
    case Command::Unlock:
        return "unlock\n";
    case Command::Install:
        return "install " + request.signature + " " + request.description + " " + request.path + "\n";
    case Command::Invalid:
        break;
    }
    return std::string();
}

Reply parseReply(const std::string &line)
{
    Reply reply;
    std::string rest;
    const std::string word = firstWord(line, &rest);
    if (word == "ok") {
        reply.ok = true;
        reply.text = rest;
    } else if (word == "error") {
        std::string text;
        const std::string number = firstWord(rest, &text);
        char *end = nullptr;
        // The end pointer must land on the terminator. So "error 5x oops" falls back to code 0
        // with "5x oops" as the text.
        reply.code = std::strtol(number.c_str(), &end, 10);
        reply.text = text;
        if (number.empty() || *end != '\0') {
            reply.code = 0;
            reply.text = rest;
        }
    } else {
        // Only the first 80 characters of the line are kept, however long it is.
        reply.text = "unreadable reply: " + line.substr(0, 80);
    }
    return reply;
}

std::string formatReply(const Reply &reply)
{
    std::string text = reply.text;
    // A reply is one line whatever the text held.
    for (char &c : text) {
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    }
    if (reply.ok)
        return "ok " + text + "\n";
    return "error " + std::to_string(reply.code) + " " + text + "\n";
}

bool takeLine(std::string &buffer, std::string *line)
{
    const std::size_t end = buffer.find('\n');
    if (end == std::string::npos)
        return false;
    *line = buffer.substr(0, end);
    // A '\r' before the '\n' is dropped, so CRLF line ends give the same lines.
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    buffer.erase(0, end + 1);
    return true;
}

} // namespace service
