#pragma once

// Shared by the cases of the lock thread: real key events sent with SendInput and watched by a second low-level
// hook, and sinks that record what the lock thread hands on.

#include "common/hook/win32/lockthread_w32.h"

#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace lockfixture {

// A hook of its own thread, installed before the filter and so called after it: it sees what the filter passed
// on. Its thread processes messages, as the system requires of a low-level hook's thread.
class KeyObserver
{
public:
    KeyObserver();
    ~KeyObserver();
    KeyObserver(const KeyObserver &) = delete;
    KeyObserver &operator=(const KeyObserver &) = delete;

private:
    std::thread m_thread;
    DWORD m_threadId = 0;
};

// Presses the keys in order and releases them in reverse order, then F24, which every filter passes: returns
// once the observer has seen F24 go up, so every event before it has been through the filter, and the lock
// thread, if one runs, has handed on what its filter swallowed. This thread processes no messages meanwhile.
void press(const std::vector<WORD> &keys);

// Whether the observer saw the key since the last reset.
bool passed(WORD vk);

// What the sinks below recorded since the last reset.
std::vector<std::string> swallowed();
std::vector<std::string> notes();
int keepDesktopCalls();
int sessionEndings();
int filterDrops();
DWORD sessionEndingThread();
// The session changes handed on, as the system's codes.
std::vector<DWORD> sessionChanges();

// Blocks taken with operator new on the calling thread since it started: the harness replaces the global
// operator new to count them.
unsigned long allocationsOnThisThread();

void reset();

// A setup whose sinks record into the lists above.
w32::LockThreadSetup recordingSetup(UINT recheckMs);

// Processes this thread's messages until `done` holds or `ms` have passed; returns `done()` at the end.
bool waitFor(const std::function<bool()> &done, DWORD ms = 10000);

// True when the thread has ended.
bool threadEnded(DWORD threadId);

} // namespace lockfixture
