#pragma once

// The client's end of the privileged service's pipe, free of Qt so that the wine harness runs it against the
// service's own pipe server.

#include "common/service/ServiceProtocol.h"

#include <windows.h>

#include <string>

namespace w32 {

// The installed service's pipe.
extern const wchar_t kServicePipe[];

// True for an owner only the system gives a kernel object: SYSTEM or the Administrators group.
bool systemOwned(PSID owner);

// One connection to the service, kept while the client is locked: its end, however the client ends, tells the
// service to undo the lock. Calls are serialized, so the lock thread may use it at the session's end while the
// interface thread holds it.
class ServiceConnection
{
public:
    ServiceConnection();
    ~ServiceConnection();
    ServiceConnection(const ServiceConnection &) = delete;
    ServiceConnection &operator=(const ServiceConnection &) = delete;

    // Connects within `timeoutMs` to a pipe whose owner `trusted` accepts (systemOwned unless given: an account
    // that made the pipe before the service started is not spoken to). True when connected, already or now.
    // On failure error() tells why: ERROR_FILE_NOT_FOUND when no service runs (a portable copy),
    // ERROR_ACCESS_DENIED when the service does not admit this process, ERROR_INVALID_OWNER for an untrusted pipe.
    bool connect(const std::wstring &pipe, DWORD timeoutMs, bool (*trusted)(PSID owner) = systemOwned);
    bool connected() const;
    DWORD error() const;

    // Sends one request and waits up to `timeoutMs` for its reply. Without a connection, on a broken pipe or a
    // late reply: not ok, with the system's error code, and the connection closed.
    service::Reply call(const service::Request &request, DWORD timeoutMs);

    void close();

private:
    bool transfer(void *buffer, DWORD size, bool write, DWORD timeoutMs, DWORD *done);
    void closeLocked();

    CRITICAL_SECTION m_lock;
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    HANDLE m_event = nullptr;
    DWORD m_error = 0;
    std::string m_buffer;
};

} // namespace w32
