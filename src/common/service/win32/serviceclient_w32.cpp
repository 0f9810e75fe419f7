/*
 * Holds one overlapped pipe connection to the privileged service, guarded by a critical section,
 * and exchanges one request line for one reply line over it. connect opens the pipe, waiting while
 * it is busy, and keeps it only if the pipe's owner passes the given check. call then formats the
 * request, writes it with transfer, and reads chunks into m_buffer until takeLine finds a whole
 * reply. Any failed write or read closes the pipe and drops the buffered bytes, so later calls
 * fail until connect runs again.
 */
#include "common/service/win32/serviceclient_w32.h"

#include <aclapi.h>

namespace w32 {

const wchar_t kServicePipe[] = L"\\\\.\\pipe\\ValmoraService";

namespace {

// Scoped entry into the connection's critical section; it cannot be copied, so each guard leaves
// once what it entered.
class Guard
{
public:
    explicit Guard(CRITICAL_SECTION *lock) : m_lock(lock) { EnterCriticalSection(m_lock); }
    ~Guard() { LeaveCriticalSection(m_lock); }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

private:
    CRITICAL_SECTION *m_lock;
};

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    // A null owner, as left when none could be read, never counts as well known.
    return sid && IsWellKnownSid(sid, type);
}

service::Reply failure(DWORD code, const char *text)
{
    service::Reply reply;
    reply.code = static_cast<long>(code);
    reply.text = text;
    return reply;
}

} // namespace

bool systemOwned(PSID owner)
{
    return isWellKnown(owner, WinLocalSystemSid) || isWellKnown(owner, WinBuiltinAdministratorsSid);
}

ServiceConnection::ServiceConnection()
{
    InitializeCriticalSection(&m_lock);
    // Manual-reset and unsignalled; transfer resets it before each read or write.
    m_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

ServiceConnection::~ServiceConnection()
{
    close();
    if (m_event)
        CloseHandle(m_event);
    DeleteCriticalSection(&m_lock);
}

bool ServiceConnection::connect(const std::wstring &pipe, DWORD timeoutMs, bool (*trusted)(PSID owner))
{
    Guard guard(&m_lock);
    // A second connect on an open pipe keeps that pipe and skips the owner check.
    if (m_pipe != INVALID_HANDLE_VALUE)
        return true;
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        // Identification is all the service needs to know who calls; it may not act as this account. Write access
        // is the data only: the pipe grants its users no more.
        m_pipe = CreateFileW(pipe.c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (m_pipe != INVALID_HANDLE_VALUE)
            break;
        m_error = GetLastError();
        const ULONGLONG now = GetTickCount64();
        // Only a busy pipe is waited for; a missing pipe or refused access fails at once with that
        // error.
        if (m_error != ERROR_PIPE_BUSY || now >= deadline)
            return false;
        WaitNamedPipeW(pipe.c_str(), static_cast<DWORD>(deadline - now));
    }

    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetSecurityInfo(m_pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                       nullptr, &descriptor);
    // Without a callback the pipe is refused rather than any owner being accepted.
    const bool accepted = read == ERROR_SUCCESS && trusted && trusted(owner);
    if (descriptor)
        LocalFree(descriptor);
    if (!accepted) {
        closeLocked();
        // ERROR_INVALID_OWNER only when the owner was read but refused; otherwise the error from
        // reading it.
        m_error = read == ERROR_SUCCESS ? ERROR_INVALID_OWNER : read;
        return false;
    }
    m_error = 0;
    return true;
}

bool ServiceConnection::connected() const
{
    return m_pipe != INVALID_HANDLE_VALUE;
}

DWORD ServiceConnection::error() const
{
    return m_error;
}

bool ServiceConnection::transfer(void *buffer, DWORD size, bool write, DWORD timeoutMs, DWORD *done)
{
    OVERLAPPED overlapped{};
    overlapped.hEvent = m_event;
    // Reset first, so that a signal left by the previous transfer cannot end this wait early.
    ResetEvent(m_event);
    const BOOL started = write ? WriteFile(m_pipe, buffer, size, nullptr, &overlapped)
                               : ReadFile(m_pipe, buffer, size, nullptr, &overlapped);
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        m_error = GetLastError();
        return false;
    }
    if (WaitForSingleObject(m_event, timeoutMs) != WAIT_OBJECT_0) {
        // The cancelled operation is then waited for, so the system no longer uses this stack's
        // buffer or OVERLAPPED once transfer returns.
        CancelIo(m_pipe);
        GetOverlappedResult(m_pipe, &overlapped, done, TRUE);
        m_error = WAIT_TIMEOUT;
        return false;
    }
    if (!GetOverlappedResult(m_pipe, &overlapped, done, FALSE)) {
        m_error = GetLastError();
        return false;
    }
    return true;
}

service::Reply ServiceConnection::call(const service::Request &request, DWORD timeoutMs)
{
    Guard guard(&m_lock);
    if (m_pipe == INVALID_HANDLE_VALUE)
        return failure(ERROR_NOT_CONNECTED, "not connected to the service");
    std::string line = service::formatRequest(request);
    if (line.empty())
        return failure(ERROR_INVALID_PARAMETER, "not a request");
    DWORD done = 0;
    // A short write also fails the call and closes the pipe.
    if (!transfer(line.data(), static_cast<DWORD>(line.size()), true, timeoutMs, &done) || done != line.size()) {
        const DWORD code = m_error;
        closeLocked();
        return failure(code, "the request did not reach the service");
    }
    // One deadline covers the whole reply, however many reads it takes. With 1000 ms and a first
    // read taking 300 ms, the second read gets at most 700 ms.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    std::string reply;
    while (!service::takeLine(m_buffer, &reply)) {
        char chunk[512];
        const ULONGLONG now = GetTickCount64();
        // More than kMaxLine bytes without a newline, or a read that returns no bytes, also ends
        // the wait.
        if (now >= deadline || m_buffer.size() > service::kMaxLine ||
            !transfer(chunk, sizeof chunk, false, static_cast<DWORD>(deadline - now), &done) || done == 0) {
            // The time comes from before the read; a read that timed out on its own has already
            // left WAIT_TIMEOUT in m_error.
            const DWORD code = now >= deadline ? WAIT_TIMEOUT : m_error;
            closeLocked();
            return failure(code, "no reply from the service");
        }
        // Bytes after the reply's '\n' stay in m_buffer for the next call.
        m_buffer.append(chunk, done);
    }
    return service::parseReply(reply);
}

void ServiceConnection::close()
{
    Guard guard(&m_lock);
    closeLocked();
}

void ServiceConnection::closeLocked()
{
    if (m_pipe != INVALID_HANDLE_VALUE)
        CloseHandle(m_pipe);
    m_pipe = INVALID_HANDLE_VALUE;
    // Clearing the buffer keeps a stale partial reply from being read as the answer on a new
    // connection.
    m_buffer.clear();
}

} // namespace w32
