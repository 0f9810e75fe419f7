/*
 * Serves a local named pipe. A listening thread keeps two overlapped instances waiting and hands
 * each connected instance to a session thread of its own. A session first asks the system who the
 * client process is, and refuses it unless its executable lies directly in the configured program
 * folder. It then reads newline-ended requests and answers each one until the client leaves, sends
 * an unknown request, or the stop event is set. Lock and unlock write or clear policy values in
 * the caller's hive, and install opens the named file as the caller before handing it to the
 * setup's callback. The one stop event is watched by the listener and every session, so stop()
 * sets it before joining any thread.
 */
#include "service/win32/pipeserver_w32.h"

#include "common/hook/win32/policies_w32.h"

#include <sddl.h>

#include <memory>

namespace w32 {

namespace {

// Used for both the outbound and inbound buffer sizes requested for every pipe instance.
constexpr DWORD kBufferSize = 4096;
// A reply that cannot be written in this time goes to a client that no longer reads.
constexpr DWORD kWriteTimeoutMs = 5000;

std::wstring widen(const std::string &text)
{
    // An empty input returns an empty string without calling the conversion at all.
    if (text.empty())
        return std::wstring();
    // The first call, with no output buffer, only measures; with MB_ERR_INVALID_CHARS it yields 0
    // for invalid UTF-8, so such text becomes an empty string rather than a partial one.
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::wstring number(DWORD value)
{
    return std::to_wstring(value);
}

void log(const ServerSetup &setup, const std::wstring &line)
{
    // The log callback is optional; without one, lines are dropped.
    if (setup.log)
        setup.log(line);
}

service::Reply okReply(const char *text)
{
    service::Reply reply;
    reply.ok = true;
    reply.text = text;
    return reply;
}

// Leaves ok as service::Reply initialises it; the Windows error code travels in code, so a client
// gets a number as well as the text.
service::Reply errorReply(DWORD code, const std::string &text)
{
    service::Reply reply;
    reply.code = static_cast<long>(code);
    reply.text = text;
    return reply;
}

// Waits for an overlapped transfer on `pipe`, or for `stop`; false when stopped, failed or out of time.
bool finish(HANDLE pipe, OVERLAPPED *overlapped, BOOL started, HANDLE stop, DWORD timeoutMs, DWORD *done)
{
    // A call that neither completed at once nor went pending failed outright; GetLastError still
    // holds that call's error because nothing has run since.
    if (!started && GetLastError() != ERROR_IO_PENDING)
        return false;
    // Index 0 is the transfer's own event, so only WAIT_OBJECT_0 counts as done; the stop event, a
    // timeout or a failed wait all take the cancelling path.
    const HANDLE waits[] = {overlapped->hEvent, stop};
    if (WaitForMultipleObjects(2, waits, FALSE, timeoutMs) != WAIT_OBJECT_0) {
        // The blocking GetOverlappedResult after CancelIo waits until the system has finished with
        // the OVERLAPPED and the buffer, both of which live on the caller's stack.
        CancelIo(pipe);
        GetOverlappedResult(pipe, overlapped, done, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, overlapped, done, FALSE) != FALSE;
}

} // namespace

// One connection, owned by its session thread, which deletes it when run() returns; the destructor
// then closes the token, the event and the pipe.
struct PipeServer::Session
{
    PipeServer *server = nullptr;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // A manual-reset event shared by every read and write of this connection, reset before each
    // transfer so a stale signal cannot end the next wait early.
    HANDLE event = nullptr;
    Caller caller;
    // Whether this client's lock is applied as far as the session knows; end() undoes it when the
    // connection drops without an unlock.
    bool locked = false;

    ~Session()
    {
        if (caller.token)
            CloseHandle(caller.token);
        if (event)
            CloseHandle(event);
        if (pipe != INVALID_HANDLE_VALUE)
            CloseHandle(pipe);
    }

    const ServerSetup &setup() const { return server->m_setup; }

    bool send(const service::Reply &reply)
    {
        const std::string line = service::formatReply(reply);
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        ResetEvent(event);
        DWORD done = 0;
        const BOOL started = WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), nullptr, &overlapped);
        // A short write counts as failure, like a write still unfinished after kWriteTimeoutMs or
        // an interruption by the stop event.
        return finish(pipe, &overlapped, started, server->m_stop, kWriteTimeoutMs, &done) && done == line.size();
    }

    // The next request line; false when the client has gone, sent garbage or the service stops.
    bool receive(std::string *buffer, std::string *line)
    {
        // Reads 512-byte chunks until takeLine yields a whole line from buffer.
        while (!service::takeLine(*buffer, line)) {
            // Checked before each read, so a line never found ends the connection once the buffer
            // passes kMaxLine, having grown past it by one chunk at most.
            if (buffer->size() > service::kMaxLine)
                return false;
            char chunk[512];
            OVERLAPPED overlapped{};
            overlapped.hEvent = event;
            ResetEvent(event);
            DWORD done = 0;
            const BOOL started = ReadFile(pipe, chunk, sizeof chunk, nullptr, &overlapped);
            // Reads wait without a time limit: a locked client may stay idle for as long as it
            // likes, and only the stop event, a failed read or a zero-byte result ends the wait.
            if (!finish(pipe, &overlapped, started, server->m_stop, INFINITE, &done) || done == 0)
                return false;
            buffer->append(chunk, done);
        }
        return true;
    }

    service::Reply policies(bool enable)
    {
        // With hivePrefix "Tests" and SID "S-1-5-21-1" the key is "Tests\S-1-5-21-1" under
        // hiveRoot; with no prefix it is the SID alone.
        const std::wstring hive = setup().hivePrefix.empty() ? caller.sid : setup().hivePrefix + L"\\" + caller.sid;
        const PolicyResults results = writePolicies(setup().hiveRoot, hive, enable);
        if (results.allWritten()) {
            log(setup(), std::wstring(enable ? L"Policies applied for " : L"Policies cleared for ") + caller.sid);
            return okReply(enable ? "policies applied" : "policies cleared");
        }
        log(setup(), std::wstring(enable ? L"Policies not applied for " : L"Policies not cleared for ") + caller.sid +
                         L": " + widen(results.failures()));
        // The reply's code is the first entry that is not ERROR_SUCCESS: results {0, 5, 2} give 5.
        LONG first = ERROR_SUCCESS;
        for (LONG r : results.result) {
            if (first == ERROR_SUCCESS)
                first = r;
        }
        return errorReply(static_cast<DWORD>(first),
                          std::string(enable ? "policies not applied: " : "policies not cleared: ") +
                              results.failures());
    }

    service::Reply install(const service::Request &request)
    {
        if (!setup().install)
            return errorReply(ERROR_NOT_SUPPORTED, "this service runs no installers");
        // Opened as the caller: the service reads no file the candidate's account could not read itself.
        HANDLE file = INVALID_HANDLE_VALUE;
        DWORD openError = 0;
        // Opens the file under the caller's duplicated token; when impersonation itself fails,
        // file stays invalid and the impersonation error is reported instead.
        if (ImpersonateLoggedOnUser(caller.token)) {
            const std::wstring path = widen(request.path);
            file = setup().openInstaller ? setup().openInstaller(path)
                                         : CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            // The error is taken before RevertToSelf, which could replace it.
            openError = GetLastError();
            RevertToSelf();
        } else {
            openError = GetLastError();
        }
        if (file == INVALID_HANDLE_VALUE) {
            log(setup(), L"Installer not opened for " + caller.sid + L", error " + number(openError));
            return errorReply(openError, "the installer cannot be opened");
        }
        // The callback runs after reverting, so with the service's own rights, and only borrows
        // the handle: the session closes it once the callback returns.
        const service::Reply reply = setup().install(caller, file, request);
        CloseHandle(file);
        log(setup(), L"Install for " + caller.sid + L": " + widen(reply.text));
        return reply;
    }

    void run()
    {
        std::wstring why;
        // Admission is decided once per connection, before any request is read; a refused client
        // gets one error reply, and the pipe closes when the session is deleted.
        if (!identifyCaller(pipe, &caller, &why)) {
            log(setup(), L"Caller refused: " + why);
            send(errorReply(ERROR_ACCESS_DENIED, "not admitted: the caller cannot be identified"));
            return;
        }
        if (!inFolder(caller.image, setup().programDir)) {
            log(setup(), L"Caller refused: process " + number(caller.pid) + L" runs " + caller.image +
                             L", not a program of " + setup().programDir);
            send(errorReply(ERROR_ACCESS_DENIED, "not admitted: only the installed client is served"));
            return;
        }
        std::string buffer;
        std::string line;
        while (receive(&buffer, &line)) {
            const service::Request request = service::parseRequest(line);
            service::Reply reply;
            switch (request.command) {
            case service::Command::Lock:
                reply = policies(true);
                // Set whatever the outcome, so a partly written lock is still cleared by end()
                // should the client drop.
                locked = true;
                break;
            case service::Command::Unlock:
                reply = policies(false);
                // Only a successful unlock clears locked; after a failed one locked stays as it
                // was, so end() tries again on disconnect.
                locked = !reply.ok && locked;
                break;
            case service::Command::Install:
                reply = install(request);
                break;
            case service::Command::Invalid:
                // An unparsable request gets its error reply and then ends the connection, with no
                // further reads.
                send(errorReply(ERROR_INVALID_PARAMETER, "unknown request"));
                return end();
            }
            // A reply that cannot be delivered ends the loop, and end() still runs below.
            if (!send(reply))
                break;
        }
        end();
    }

    void end()
    {
        if (!locked)
            return;
        // A zero-timeout check of the stop event: sessions ending because the service stops leave
        // the policies in place.
        if (WaitForSingleObject(server->m_stop, 0) == WAIT_OBJECT_0) {
            log(setup(), L"Service stopping while " + caller.sid + L" is locked: the lock stays");
            return;
        }
        log(setup(), L"Client process " + number(caller.pid) + L" of " + caller.sid +
                         L" ended while locked: its lock is undone");
        // The outcome is not checked here; repair runs whether or not the values were cleared.
        policies(false);
        locked = false;
        if (setup().repair)
            setup().repair(caller, setup().programDir);
    }
};

// Each failing step puts its reason in why and returns false, possibly after pid and image have
// already been filled in.
bool identifyCaller(HANDLE pipe, Caller *caller, std::wstring *why)
{
    ULONG pid = 0;
    if (!GetNamedPipeClientProcessId(pipe, &pid)) {
        *why = L"no client process, error " + number(GetLastError());
        return false;
    }
    caller->pid = pid;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) {
        *why = L"process " + number(pid) + L" cannot be opened, error " + number(GetLastError());
        return false;
    }
    // 32768 wide characters hold the longest extended-length path; the query sets length to the
    // characters written, without the terminator, and resize trims to that.
    std::wstring image(32768, L'\0');
    DWORD length = static_cast<DWORD>(image.size());
    HANDLE token = nullptr;
    // Short-circuits, so the token is opened only when the image name was read; the error is
    // formatted before CloseHandle(process) can change GetLastError.
    bool ok = QueryFullProcessImageNameW(process, 0, image.data(), &length) &&
              OpenProcessToken(process, TOKEN_QUERY | TOKEN_DUPLICATE, &token);
    if (!ok)
        *why = L"process " + number(pid) + L" cannot be examined, error " + number(GetLastError());
    CloseHandle(process);
    if (!ok)
        return false;
    image.resize(length);
    caller->image = image;

    DWORD size = 0;
    // This first call only sizes the buffer: it fails and sets size to the bytes TokenUser needs.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    // One byte stands in for a zero size so the allocation is valid; a zero size still fails
    // through ok.
    std::unique_ptr<BYTE[]> user(new BYTE[size ? size : 1]);
    wchar_t *sid = nullptr;
    ok = size && GetTokenInformation(token, TokenUser, user.get(), size, &size) &&
         ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(user.get())->User.Sid, &sid);
    if (ok) {
        caller->sid = sid;
        LocalFree(sid);
        // A primary token with impersonation level, kept in caller->token for later impersonation;
        // the queried token is closed below in every case.
        ok = DuplicateTokenEx(token,
                              TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_IMPERSONATE |
                                  TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID,
                              nullptr, SecurityImpersonation, TokenPrimary, &caller->token);
    }
    if (!ok)
        *why = L"the account of process " + number(pid) + L" cannot be read, error " + number(GetLastError());
    CloseHandle(token);
    return ok;
}

bool inFolder(const std::wstring &image, const std::wstring &folder)
{
    // An image path with no separator, or an empty folder, is never inside it.
    const std::size_t slash = image.find_last_of(L"\\/");
    if (slash == std::wstring::npos || folder.empty())
        return false;
    std::wstring dir = folder;
    // Trailing slashes are trimmed down to at least one character: "C:\App\" becomes "C:\App".
    while (dir.size() > 1 && (dir.back() == L'\\' || dir.back() == L'/'))
        dir.pop_back();
    std::wstring own = image.substr(0, slash);
    // Both sides use backslashes and are compared ordinally ignoring case, and the image's own
    // directory must equal the folder: "c:/app/bin/x.exe" has "c:\app\bin", which is not "C:\App".
    for (wchar_t &c : dir)
        c = c == L'/' ? L'\\' : c;
    for (wchar_t &c : own)
        c = c == L'/' ? L'\\' : c;
    return CompareStringOrdinal(own.c_str(), static_cast<int>(own.size()), dir.c_str(), static_cast<int>(dir.size()),
                                TRUE) == CSTR_EQUAL;
}

PipeServer::~PipeServer()
{
    stop();
}

HANDLE PipeServer::makePipe(bool first)
{
    // Every instance gets the descriptor parsed by start(); the handle is not inheritable.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, m_descriptor, FALSE};
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail when the name already exists;
    // PIPE_REJECT_REMOTE_CLIENTS turns away network clients.
    return CreateNamedPipeW(m_setup.pipeName.c_str(),
                            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, &attributes);
}

bool PipeServer::start(const ServerSetup &setup)
{
    // A second start() returns true and keeps the first setup.
    if (m_started)
        return true;
    m_setup = setup;
    // The descriptor is kept until stop(), because the listener makes every later instance with
    // it.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(m_setup.pipeSddl.c_str(), SDDL_REVISION_1, &m_descriptor,
                                                              nullptr)) {
        m_error = GetLastError();
        return false;
    }
    // The first instance claims the name: should another process hold it already, the service does not run
    // beside an impostor that clients might reach. Both instances exist before start() returns, so that a client
    // never finds the name missing while the service runs.
    m_made[0] = makePipe(true);
    // The second instance is tried only when the first exists, so m_error comes from whichever
    // creation failed.
    m_made[1] = m_made[0] != INVALID_HANDLE_VALUE ? makePipe(false) : INVALID_HANDLE_VALUE;
    if (m_made[1] == INVALID_HANDLE_VALUE) {
        m_error = GetLastError();
        for (HANDLE &made : m_made) {
            if (made != INVALID_HANDLE_VALUE)
                CloseHandle(made);
            made = INVALID_HANDLE_VALUE;
        }
        LocalFree(m_descriptor);
        m_descriptor = nullptr;
        return false;
    }
    InitializeCriticalSection(&m_sessionsLock);
    // Manual reset: once set, it stays signalled for the listener and every session waiting on it.
    m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_listener = CreateThread(nullptr, 0, listenThread, this, 0, nullptr);
    m_started = true;
    return true;
}

void PipeServer::stop()
{
    if (!m_started)
        return;
    // Setting the event first lets the listener and every session's pending wait end.
    SetEvent(m_stop);
    // The listener is joined before the session list is copied, so serve() can no longer add a
    // thread while it is walked.
    WaitForSingleObject(m_listener, INFINITE);
    CloseHandle(m_listener);
    EnterCriticalSection(&m_sessionsLock);
    // Copied under the lock and waited on outside it, so no session's exit path is blocked on the
    // lock.
    const std::vector<HANDLE> sessions = m_sessions;
    m_sessions.clear();
    LeaveCriticalSection(&m_sessionsLock);
    for (HANDLE thread : sessions) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    // These handles remain only when the listener never took them over.
    for (HANDLE &made : m_made) {
        if (made != INVALID_HANDLE_VALUE)
            CloseHandle(made);
        made = INVALID_HANDLE_VALUE;
    }
    CloseHandle(m_stop);
    DeleteCriticalSection(&m_sessionsLock);
    LocalFree(m_descriptor);
    m_descriptor = nullptr;
    m_started = false;
}

DWORD WINAPI PipeServer::listenThread(void *self)
{
    static_cast<PipeServer *>(self)->listen();
    return 0;
}

namespace {

// Takes ownership of the Session made by serve(), so it is deleted after run() on every path.
DWORD WINAPI sessionThread(void *arg)
{
    std::unique_ptr<PipeServer::Session> session(static_cast<PipeServer::Session *>(arg));
    session->run();
    return 0;
}

} // namespace

namespace {

// One instance of the pipe waiting for a client.
struct Listening
{
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED overlapped{};
    // True when the client arrived before the wait could go pending; no completion will then set
    // the event, so arm sets it by hand.
    bool connected = false;
};

} // namespace

void PipeServer::listen()
{
    // Two instances wait at all times: while one is handed to its connection and replaced, a client that arrives
    // finds the other, instead of no pipe at all (which reads as "no service here").
    Listening slots[2];
    for (Listening &slot : slots)
        slot.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Takes the instance made by start() when one is given, and otherwise makes a fresh one.
    const auto arm = [this](Listening &slot, HANDLE made) {
        slot.pipe = made != INVALID_HANDLE_VALUE ? made : makePipe(false);
        slot.connected = false;
        if (slot.pipe == INVALID_HANDLE_VALUE) {
            log(m_setup, L"Pipe not made, error " + number(GetLastError()));
            return;
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            slot.overlapped = OVERLAPPED{};
            slot.overlapped.hEvent = slot.event;
            ResetEvent(slot.event);
            const bool now = ConnectNamedPipe(slot.pipe, &slot.overlapped) != FALSE;
            const DWORD error = now ? ERROR_PIPE_CONNECTED : GetLastError();
            // A client that came and went before the wait began: the same instance waits again.
            if (error == ERROR_NO_DATA && attempt == 0) {
                DisconnectNamedPipe(slot.pipe);
                continue;
            }
            // Already connected: the event is set by hand so the loop below serves this slot at
            // once.
            if (error == ERROR_PIPE_CONNECTED) {
                slot.connected = true;
                SetEvent(slot.event);
            } else if (error != ERROR_IO_PENDING) {
                // Any other failure leaves the slot without a pipe; the one-second timeout in the
                // loop retries it.
                CloseHandle(slot.pipe);
                slot.pipe = INVALID_HANDLE_VALUE;
            }
            break;
        }
    };
    // The instances made at the start hold the name from then on.
    for (int i = 0; i < 2; ++i) {
        arm(slots[i], m_made[i]);
        // Cleared so that stop() does not close handles the slots now own.
        m_made[i] = INVALID_HANDLE_VALUE;
    }

    for (;;) {
        const HANDLE waits[] = {m_stop, slots[0].event, slots[1].event};
        // A slot without a pipe (the system refused one) is tried again after a second.
        const bool missing = slots[0].pipe == INVALID_HANDLE_VALUE || slots[1].pipe == INVALID_HANDLE_VALUE;
        // Waits at most a second while a slot is empty, so empty slots are re-armed; otherwise
        // only the stop event or a connection wakes it.
        const DWORD which = WaitForMultipleObjects(3, waits, FALSE, missing ? 1000 : INFINITE);
        if (which == WAIT_OBJECT_0)
            break;
        if (which == WAIT_TIMEOUT) {
            for (Listening &slot : slots) {
                if (slot.pipe == INVALID_HANDLE_VALUE)
                    arm(slot, INVALID_HANDLE_VALUE);
            }
            continue;
        }
        // The stop event holds index 0, so wait result WAIT_OBJECT_0 + 1 selects slot 0 and
        // WAIT_OBJECT_0 + 2 selects slot 1.
        Listening &slot = slots[which - WAIT_OBJECT_0 - 1];
        DWORD done = 0;
        const bool ok = slot.pipe != INVALID_HANDLE_VALUE &&
                        (slot.connected || GetOverlappedResult(slot.pipe, &slot.overlapped, &done, FALSE));
        HANDLE pipe = slot.pipe;
        // The slot gives up its instance either way: serve() takes it over, or it is closed here.
        slot.pipe = INVALID_HANDLE_VALUE;
        if (!ok) {
            if (pipe != INVALID_HANDLE_VALUE)
                CloseHandle(pipe);
            ResetEvent(slot.event);
        } else {
            serve(pipe);
        }
        // A fresh instance replaces the one just taken, while the other slot keeps the name
        // reachable.
        arm(slot, INVALID_HANDLE_VALUE);
    }
    for (Listening &slot : slots) {
        if (slot.pipe != INVALID_HANDLE_VALUE) {
            // Pending connects are cancelled and awaited before closing, since the OVERLAPPED
            // lives in slots on this stack.
            CancelIo(slot.pipe);
            DWORD done = 0;
            GetOverlappedResult(slot.pipe, &slot.overlapped, &done, TRUE);
            CloseHandle(slot.pipe);
        }
        CloseHandle(slot.event);
    }
}

void PipeServer::serve(HANDLE pipe)
{
    auto *session = new Session;
    session->server = this;
    session->pipe = pipe;
    session->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, sessionThread, session, 0, nullptr);
    // Without a thread the session is deleted at once, which closes the pipe and drops the client.
    if (!thread) {
        delete session;
        return;
    }
    EnterCriticalSection(&m_sessionsLock);
    // Threads of connections that have ended are let go of here, so a long exam day does not pile them up.
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        // A thread handle is signalled once its thread has exited, so a zero-timeout wait picks
        // out finished sessions.
        if (WaitForSingleObject(*it, 0) == WAIT_OBJECT_0) {
            CloseHandle(*it);
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
    m_sessions.push_back(thread);
    LeaveCriticalSection(&m_sessionsLock);
}

} // namespace w32
