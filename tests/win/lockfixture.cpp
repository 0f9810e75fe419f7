/*
 * Supports the lock-thread cases in four ways. It counts allocations per thread through a replaced
 * global operator new. It records every callback of the lock setup into globals under one mutex.
 * It watches keys that get through, by a low-level keyboard hook on its own thread. And it types
 * key sequences. A case calls reset, hands recordingSetup to the lock, presses keys and then reads
 * passed, swallowed or the counters.
 */
#include "win/lockfixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <new>
#include <utility>

namespace {
// Per thread, so allocations made by other threads never reach a case's count.
thread_local unsigned long t_allocations = 0;
} // namespace

// Counted per thread, so that a case can tell whether a function it calls allocates. The matching deletes are
// the library's, which free what malloc gave.
void *operator new(std::size_t size)
{
    ++t_allocations;
    // A zero-size request still takes one byte, so each call returns its own non-null block.
    if (void *block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void *operator new[](std::size_t size)
{
    ++t_allocations;
    if (void *block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void operator delete(void *block) noexcept
{
    std::free(block);
}

void operator delete[](void *block) noexcept
{
    std::free(block);
}

void operator delete(void *block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void *block, std::size_t) noexcept
{
    std::free(block);
}

namespace lockfixture {

namespace {

std::mutex g_mutex;
std::vector<std::pair<DWORD, bool>> g_passed; // virtual key, key up
std::vector<std::string> g_swallowed;
std::vector<std::string> g_notes;
int g_keepDesktop = 0;
int g_sessionEndings = 0;
int g_filterDrops = 0;
DWORD g_sessionEndingThread = 0;
std::vector<DWORD> g_sessionChanges;
HHOOK g_observer = nullptr;

// Runs on KeyObserver's thread and records each event it is given as a key-and-direction pair.
LRESULT CALLBACK observe(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION) {
        const auto *event = reinterpret_cast<const KBDLLHOOKSTRUCT *>(lParam);
        std::lock_guard<std::mutex> lock(g_mutex);
        g_passed.emplace_back(event->vkCode, (event->flags & LLKHF_UP) != 0);
    }
    return CallNextHookEx(g_observer, code, wParam, lParam);
}

void onSwallowed(const char *sequence)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_swallowed.emplace_back(sequence);
}

void onNote(const char *text)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_notes.emplace_back(text);
}

void onKeepDesktop()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_keepDesktop;
}

void onSessionEnding()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_sessionEndings;
    // The thread id lets a case check on which thread the session end was handled.
    g_sessionEndingThread = GetCurrentThreadId();
}

void onFilterDropped()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_filterDrops;
}

void onSessionChanged(w32::SessionEvent, DWORD code)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sessionChanges.push_back(code);
}

INPUT key(WORD vk, bool up)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

bool seen(DWORD vk, bool up)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::find(g_passed.begin(), g_passed.end(), std::make_pair(vk, up)) != g_passed.end();
}

} // namespace

// The worker first creates its message queue, so a later WM_QUIT posted to it is not lost. It then
// sets the hook and pumps messages, which a low-level hook needs on its own thread. The
// constructor waits on the future, so it returns only once the hook is set and the thread id is
// known.
KeyObserver::KeyObserver()
{
    std::promise<DWORD> ready;
    std::future<DWORD> id = ready.get_future();
    m_thread = std::thread([ready = std::move(ready)]() mutable {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        g_observer = SetWindowsHookExW(WH_KEYBOARD_LL, observe, GetModuleHandleW(nullptr), 0);
        ready.set_value(GetCurrentThreadId());
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        UnhookWindowsHookEx(g_observer);
        g_observer = nullptr;
    });
    m_threadId = id.get();
}

// WM_QUIT makes GetMessageW return 0; the worker then removes the hook and ends, and join waits
// for that.
KeyObserver::~KeyObserver()
{
    PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
    m_thread.join();
}

// Keys go down in order and up in reverse. {VK_MENU, VK_TAB}, for example, becomes Alt down, Tab
// down, Tab up, Alt up, followed by F24 down and up. F24's release is typed last, so seeing it
// marks the end of the wait, with a 20-second cap.
void press(const std::vector<WORD> &keys)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_passed.clear();
    }
    std::vector<INPUT> inputs;
    for (WORD vk : keys)
        inputs.push_back(key(vk, false));
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        inputs.push_back(key(*it, true));
    inputs.push_back(key(VK_F24, false));
    inputs.push_back(key(VK_F24, true));
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    // Without processing this thread's messages: a filter that relied on its starter's message loop would time
    // out here, and the system would pass the keys on.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!seen(VK_F24, true) && std::chrono::steady_clock::now() < until)
        Sleep(10);
    // The filter only records what it swallows; its thread hands the lines on once the hook has returned.
    w32::flushSwallowedKeys();
}

// True for either direction of the key.
bool passed(WORD vk)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::any_of(g_passed.begin(), g_passed.end(), [vk](const auto &e) { return e.first == vk; });
}

// Returns a copy, so the caller reads it without holding the lock.
std::vector<std::string> swallowed()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_swallowed;
}

std::vector<std::string> notes()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_notes;
}

int keepDesktopCalls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_keepDesktop;
}

int sessionEndings()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_sessionEndings;
}

int filterDrops()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_filterDrops;
}

DWORD sessionEndingThread()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_sessionEndingThread;
}

std::vector<DWORD> sessionChanges()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_sessionChanges;
}

unsigned long allocationsOnThisThread()
{
    return t_allocations;
}

void reset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_passed.clear();
    g_swallowed.clear();
    g_notes.clear();
    g_keepDesktop = 0;
    g_sessionEndings = 0;
    g_filterDrops = 0;
    g_sessionEndingThread = 0;
    g_sessionChanges.clear();
}

// A large recheckMs, as the cases pass 60000, keeps a periodic re-check out of a case's timing.
w32::LockThreadSetup recordingSetup(UINT recheckMs)
{
    w32::LockThreadSetup setup;
    setup.swallowed = onSwallowed;
    setup.note = onNote;
    setup.keepDesktop = onKeepDesktop;
    setup.sessionEnding = onSessionEnding;
    setup.filterDropped = onFilterDropped;
    setup.sessionChanged = onSessionChanged;
    setup.recheckMs = recheckMs;
    return setup;
}

// Pumps this thread's messages while waiting, since windows made on this thread need them
// dispatched. done is asked once more after the deadline.
bool waitFor(const std::function<bool()> &done, DWORD ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < until) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        Sleep(10);
    }
    return done();
}

// A thread that can no longer be opened counts as ended; the zero timeout only polls.
bool threadEnded(DWORD threadId)
{
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, threadId);
    if (!thread)
        return true; // no such thread any more
    const bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

} // namespace lockfixture
