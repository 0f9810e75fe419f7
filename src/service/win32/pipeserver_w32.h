#pragma once

// The privileged service's pipe server, free of Qt so that the wine harness runs it for real. Each connection
// gets its own thread: a client keeps its connection for as long as it is locked, and its end, a clean "unlock"
// missing, means the client died locked.

#include "common/service/ServiceProtocol.h"

#include <windows.h>

#include <string>
#include <vector>

namespace w32 {

// Who is on the other end, as the system tells it (never as the caller says).
struct Caller
{
    DWORD pid = 0;
    std::wstring image;     // the full path of the caller's executable
    std::wstring sid;       // the account's SID, as text: its hive is HKEY_USERS\<sid>
    HANDLE token = nullptr; // the account's primary token, owned by the session thread
};

struct ServerSetup
{
    std::wstring pipeName;
    // Only processes whose executable lies directly in this folder are served.
    std::wstring programDir;
    // The pipe's access: by default interactive users may read and write data (0x12008b: FILE_GENERIC_READ and
    // FILE_WRITE_DATA, never FILE_CREATE_PIPE_INSTANCE, which generic write would include and which would let an
    // account serve an instance of this pipe itself), SYSTEM and administrators all; nobody from another machine.
    std::wstring pipeSddl = L"D:P(A;;0x12008b;;;IU)(A;;GA;;;SY)(A;;GA;;;BA)";
    // Where the accounts' hives are: HKEY_USERS and no prefix on a real machine (the hive is HKEY_USERS\<SID>);
    // tests put a stand-in hive below a key of their own.
    HKEY hiveRoot = HKEY_USERS;
    std::wstring hivePrefix;
    // A line for the service's log.
    void (*log)(const std::wstring &line) = nullptr;
    // After a locked caller's connection ended without "unlock": its policy values are cleared already; this
    // undoes what lives in the account's desktop session (the hidden taskbars).
    void (*repair)(const Caller &caller, const std::wstring &programDir) = nullptr;
    // "install": `file` is the installer opened with the caller's own rights; `request` carries the signed
    // release description.
    service::Reply (*install)(const Caller &caller, HANDLE file, const service::Request &request) = nullptr;
    // Opens the installer for reading, called while the service acts as the caller; CreateFileW when null.
    // The harness stands in for it to see as whom the file is opened where wine does not enforce a file's access.
    HANDLE (*openInstaller)(const std::wstring &path) = nullptr;
};

// The caller's executable path, account and token, or false (with the reason) when the system cannot tell.
bool identifyCaller(HANDLE pipe, Caller *caller, std::wstring *why);

// Whether `image` lies directly in `folder` (case-insensitive, either slash, no trailing slash needed).
bool inFolder(const std::wstring &image, const std::wstring &folder);

class PipeServer
{
public:
    PipeServer() = default;
    ~PipeServer();
    PipeServer(const PipeServer &) = delete;
    PipeServer &operator=(const PipeServer &) = delete;

    // Starts listening; false (error() tells why) when the pipe cannot be made, for example because another
    // process holds the name.
    bool start(const ServerSetup &setup);
    // Stops listening and ends every connection. Locks held by connected clients stay: the service may be
    // stopping for an upgrade in the middle of an exam.
    void stop();
    DWORD error() const { return m_error; }

    // For the threads.
    struct Session;

private:
    static DWORD WINAPI listenThread(void *self);
    void listen();
    // Hands a connected instance to a thread of its own.
    void serve(HANDLE pipe);
    HANDLE makePipe(bool first);

    ServerSetup m_setup;
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    HANDLE m_stop = nullptr;
    HANDLE m_listener = nullptr;
    // The two instances made by start(), until the listening thread takes them over.
    HANDLE m_made[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    CRITICAL_SECTION m_sessionsLock;
    std::vector<HANDLE> m_sessions;
    DWORD m_error = 0;
    bool m_started = false;
};

} // namespace w32
