#include "win/harness.h"
#include "win/lockfixture.h"

#include "common/hook/win32/keyboard_w32.h"
#include "common/hook/win32/lockthread_w32.h"

#include <windows.h>
#include <wtsapi32.h>

#include <string>
#include <vector>

// The low-level keyboard filter on the lock thread, installed for real and fed with SendInput. The harness's own
// thread processes no messages while keys are sent: the filter must not depend on the thread that started it.

using namespace lockfixture;

namespace {

// Alt+Tab through the filter: whether it passed, and what the filter said about it.
struct AltTab
{
    bool passed;
    std::vector<std::string> swallowed;
};

AltTab altTab()
{
    reset();
    press({VK_MENU, VK_TAB});
    return {passed(VK_TAB), swallowed()};
}

DWORD lockThreadId()
{
    return GetWindowThreadProcessId(w32::lockWindow(), nullptr);
}

} // namespace

TEST_CASE("keyboard filter swallows by the rule table and names the combination, renewed meanwhile")
{
    struct Row
    {
        const char *name;
        std::vector<WORD> keys;
        WORD key;        // the key the row is about
        const char *log; // empty when the key passes
    };
    const Row rows[] = {
        {"Alt+Tab swallowed", {VK_MENU, VK_TAB}, VK_TAB, "Alt+Tab"},
        {"Tab passes", {VK_TAB}, VK_TAB, ""},
        {"left Windows key swallowed", {VK_LWIN}, VK_LWIN, "WinL"},
        {"Ctrl+Shift+Esc swallowed", {VK_CONTROL, VK_SHIFT, VK_ESCAPE}, VK_ESCAPE, "Ctrl+Shift+Esc"},
        {"Esc passes", {VK_ESCAPE}, VK_ESCAPE, ""},
        {"Ctrl+C swallowed", {VK_CONTROL, 'C'}, 'C', "Ctrl+C"},
        {"Ctrl+A passes", {VK_CONTROL, 'A'}, 'A', ""},
        {"Alt+F4 passes", {VK_MENU, VK_F4}, VK_F4, ""},
    };

    KeyObserver observer;
    reset();
    // Renewed every 50 ms, the filter is replaced many times while the rows run: no key may slip through a
    // renewal, and a renewal of a hook still in place is no news for the log.
    CHECK(w32::hookKeyboard(true, recordingSetup(50)));
    for (int round = 0; round < 2; ++round) {
        for (const Row &row : rows) {
            press(row.keys);
            const bool swallow = row.log[0] != '\0';
            if (passed(row.key) == swallow)
                throw harness::Failure{row.name, swallow ? "key reached the next hook" : "key did not pass"};
            const std::vector<std::string> expected =
                swallow ? std::vector<std::string>{row.log, row.log} : std::vector<std::string>{};
            const std::vector<std::string> logged = swallowed();
            if (logged != expected)
                throw harness::Failure{row.name, "logged " + std::to_string(logged.size()) + " lines, first '" +
                                                     (logged.empty() ? std::string() : logged.front()) + "'"};
            reset();
        }
        Sleep(200);
    }
    CHECK(waitFor([] { return keepDesktopCalls() > 0; }));
    CHECK(notes().empty());
    CHECK(w32::hookKeyboard(false));
}

TEST_CASE("keyboard filter removed: keys pass and its thread has ended; installed again, it swallows again")
{
    KeyObserver observer;
    CHECK(w32::hookKeyboard(true, recordingSetup(5000)));
    // Installing twice keeps the one thread.
    const DWORD first = lockThreadId();
    CHECK(w32::hookKeyboard(true, recordingSetup(5000)));
    CHECK_EQ(lockThreadId(), first);
    CHECK(!altTab().passed);

    CHECK(w32::hookKeyboard(false));
    CHECK(threadEnded(first));
    CHECK(w32::lockWindow() == nullptr);
    const AltTab free = altTab();
    CHECK(free.passed);
    CHECK(free.swallowed.empty());

    CHECK(w32::hookKeyboard(true, recordingSetup(5000)));
    CHECK(lockThreadId() != first);
    const AltTab again = altTab();
    CHECK(!again.passed);
    CHECK(again.swallowed == (std::vector<std::string>{"Alt+Tab", "Alt+Tab"}));
    CHECK(w32::hookKeyboard(false));
}

TEST_CASE("keyboard filter dropped by the system is noticed at the next re-check and installed again")
{
    KeyObserver observer;
    reset();
    // Long enough for the keys below to go through before the re-check comes.
    CHECK(w32::hookKeyboard(true, recordingSetup(3000)));
    w32::simulateFilterDropped();
    const AltTab dropped = altTab();
    CHECK(dropped.passed);
    CHECK(notes().empty());
    CHECK(filterDrops() == 0);

    CHECK(waitFor([] { return !notes().empty(); }));
    CHECK(notes() == (std::vector<std::string>{"Keyboard filter was removed by the system: installed again"}));
    // Told once, for the invigilator.
    CHECK(filterDrops() == 1);
    CHECK(!altTab().passed);
    CHECK(w32::hookKeyboard(false));
}

TEST_CASE("removing the keyboard filter when none is installed does nothing")
{
    CHECK(w32::hookKeyboard(false));
    CHECK(w32::hookKeyboard(false));
    CHECK(w32::lockWindow() == nullptr);
}

namespace {

constexpr UINT kWake = WM_APP + 7;

KBDLLHOOKSTRUCT keyEvent(WORD vk, bool altFlag)
{
    KBDLLHOOKSTRUCT event{};
    event.vkCode = vk;
    event.flags = altFlag ? LLKHF_ALTDOWN : 0;
    return event;
}

LRESULT callFilter(KBDLLHOOKSTRUCT event)
{
    return w32::filterKeyEvent(HC_ACTION, WM_KEYDOWN, reinterpret_cast<LPARAM>(&event));
}

int wakeUps(HWND window)
{
    int count = 0;
    MSG msg;
    while (PeekMessageW(&msg, window, kWake, kWake, PM_REMOVE))
        ++count;
    return count;
}

std::vector<std::string> g_drained;

void drainInto(const char *sequence)
{
    g_drained.emplace_back(sequence);
}

} // namespace

TEST_CASE("keyboard filter procedure records a swallowed key and posts, allocating nothing")
{
    struct Row
    {
        const char *name;
        WORD vk;
        bool altFlag;
        const char *log; // empty when the key passes
    };
    const Row rows[] = {
        {"Alt+Tab swallowed", VK_TAB, true, "Alt+Tab"},
        {"left Windows key swallowed", VK_LWIN, false, "WinL"},
        {"Tab passes", VK_TAB, false, ""},
        {"a letter passes", 'A', false, ""},
    };
    // The procedure is called here directly, on a thread with a filter installed so that the procedure has its
    // hook to pass keys on with; no key is sent, so this thread's stalled queue delays nobody.
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    CHECK(window != nullptr);
    CHECK(w32::installKeyboardFilter(window, kWake));
    w32::drainSwallowedKeys(nullptr);
    for (const Row &row : rows) {
        const bool swallow = row.log[0] != '\0';
        const unsigned long before = allocationsOnThisThread();
        const LRESULT result = callFilter(keyEvent(row.vk, row.altFlag));
        const unsigned long allocated = allocationsOnThisThread() - before;
        if (allocated != 0)
            throw harness::Failure{row.name, std::to_string(allocated) + " allocations in the hook procedure"};
        if ((result == 1) != swallow)
            throw harness::Failure{row.name, swallow ? "passed on" : "swallowed"};
        if (wakeUps(window) != (swallow ? 1 : 0))
            throw harness::Failure{row.name, "not one wake-up per swallowed key"};
        g_drained.clear();
        CHECK_EQ(w32::drainSwallowedKeys(drainInto), 0u);
        const std::vector<std::string> expected =
            swallow ? std::vector<std::string>{row.log} : std::vector<std::string>{};
        if (g_drained != expected)
            throw harness::Failure{row.name, "drained " + std::to_string(g_drained.size()) + " lines"};
    }

    // A burst (a held key repeating, a script typing) wakes the drain once, keeps the oldest in order and
    // counts what did not fit, still without allocating.
    const std::size_t burst = w32::SwallowedKeyRing::kCapacity + 6;
    const unsigned long before = allocationsOnThisThread();
    for (std::size_t i = 0; i < burst; ++i)
        callFilter(keyEvent(i % 2 ? VK_RWIN : VK_LWIN, false));
    CHECK_EQ(allocationsOnThisThread() - before, 0ul);
    CHECK_EQ(wakeUps(window), 1);
    g_drained.clear();
    CHECK_EQ(w32::drainSwallowedKeys(drainInto), 6u);
    CHECK_EQ(g_drained.size(), w32::SwallowedKeyRing::kCapacity);
    CHECK(g_drained[0] == "WinL" && g_drained[1] == "WinR" && g_drained.back() == "WinR");
    // The next swallowed key wakes the drain again.
    callFilter(keyEvent(VK_LWIN, false));
    CHECK_EQ(wakeUps(window), 1);
    CHECK_EQ(w32::drainSwallowedKeys(nullptr), 0u);

    CHECK(w32::removeKeyboardFilter());
    DestroyWindow(window);
}

TEST_CASE("lock thread runs at time-critical priority and renews the filter within about a second")
{
    KeyObserver observer;
    reset();
    w32::LockThreadSetup setup = recordingSetup(w32::LockThreadSetup{}.recheckMs);
    CHECK(w32::hookKeyboard(true, setup));
    HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, lockThreadId());
    CHECK(thread != nullptr);
    const int priority = GetThreadPriority(thread);
    CloseHandle(thread);
    CHECK_EQ(priority, THREAD_PRIORITY_TIME_CRITICAL);

    // A drop lets keys past until the next renewal: that must come within the second, not minutes later. The
    // wait allows for a loaded machine, and stays under what a five-second interval would need.
    w32::simulateFilterDropped();
    CHECK(waitFor([] { return filterDrops() == 1; }, 3000));
    CHECK(!altTab().passed);
    CHECK(w32::hookKeyboard(false));
}

TEST_CASE("session changes that take the screen from the exam are handed on; the rest are not")
{
    struct Row
    {
        const char *name;
        WPARAM code;
        w32::SessionEvent event;
    };
    const Row rows[] = {
        {"console connect", WTS_CONSOLE_CONNECT, w32::SessionEvent::None},
        {"console disconnect (switch user)", WTS_CONSOLE_DISCONNECT, w32::SessionEvent::ConsoleDisconnected},
        {"remote connect", WTS_REMOTE_CONNECT, w32::SessionEvent::RemoteConnected},
        {"remote disconnect", WTS_REMOTE_DISCONNECT, w32::SessionEvent::None},
        {"logon", WTS_SESSION_LOGON, w32::SessionEvent::None},
        {"logoff", WTS_SESSION_LOGOFF, w32::SessionEvent::None},
        {"session locked (Win+L)", WTS_SESSION_LOCK, w32::SessionEvent::Locked},
        {"session unlocked", WTS_SESSION_UNLOCK, w32::SessionEvent::None},
        {"remote control changed", WTS_SESSION_REMOTE_CONTROL, w32::SessionEvent::RemoteControlled},
        {"session created", WTS_SESSION_CREATE, w32::SessionEvent::None},
        {"session terminated", WTS_SESSION_TERMINATE, w32::SessionEvent::None},
        {"unknown code", 0x7f, w32::SessionEvent::None},
    };
    reset();
    CHECK(w32::hookKeyboard(true, recordingSetup(5000)));
    for (const Row &row : rows) {
        if (w32::sessionEvent(row.code) != row.event)
            throw harness::Failure{row.name, "mapped to another event"};
        reset();
        // As the system delivers it to a window registered for this session's changes.
        SendMessageW(w32::lockWindow(), WM_WTSSESSION_CHANGE, row.code, 1);
        const std::vector<DWORD> expected =
            row.event == w32::SessionEvent::None ? std::vector<DWORD>{} : std::vector<DWORD>{DWORD(row.code)};
        if (sessionChanges() != expected)
            throw harness::Failure{row.name, "handed on " + std::to_string(sessionChanges().size())};
        if (notes().size() != expected.size())
            throw harness::Failure{row.name, "not one log line per change handed on"};
        if (row.event != w32::SessionEvent::None && *w32::sessionEventText(row.event) == '\0')
            throw harness::Failure{row.name, "no text for the log"};
    }
    CHECK(w32::hookKeyboard(false));
}

namespace {

constexpr wchar_t kDesktopKey[] = L"Control Panel\\Desktop";
constexpr wchar_t kTimeout[] = L"LowLevelHooksTimeout";

// The value as the registry holds it: REG_NONE when absent.
struct TimeoutValue
{
    DWORD type = REG_NONE;
    DWORD number = 0;
    std::wstring text;

    bool operator==(const TimeoutValue &o) const
    {
        return type == o.type && (type == REG_DWORD ? number == o.number : type == REG_NONE || text == o.text);
    }
};

TimeoutValue readTimeout()
{
    TimeoutValue value;
    BYTE data[64] = {};
    DWORD size = sizeof(data) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, kDesktopKey, kTimeout, RRF_RT_ANY | RRF_NOEXPAND, &value.type, data, &size) !=
        ERROR_SUCCESS)
        return TimeoutValue{};
    if (value.type == REG_DWORD)
        value.number = *reinterpret_cast<DWORD *>(data);
    else
        value.text = reinterpret_cast<const wchar_t *>(data);
    return value;
}

void writeTimeout(const TimeoutValue &value)
{
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kDesktopKey, kTimeout);
    if (value.type == REG_DWORD)
        RegSetKeyValueW(HKEY_CURRENT_USER, kDesktopKey, kTimeout, REG_DWORD, &value.number, sizeof(value.number));
    else if (value.type != REG_NONE)
        RegSetKeyValueW(HKEY_CURRENT_USER, kDesktopKey, kTimeout, value.type, value.text.c_str(),
                        static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t)));
}

TimeoutValue dword(DWORD ms)
{
    return {REG_DWORD, ms, {}};
}

TimeoutValue text(const wchar_t *ms)
{
    return {REG_SZ, 0, ms};
}

} // namespace

TEST_CASE("LowLevelHooksTimeout under a second raised while locked and put back exactly after")
{
    struct Row
    {
        const char *name;
        TimeoutValue found;
        TimeoutValue whileLocked;
        DWORD foundMs;
    };
    const Row rows[] = {
        {"absent: the system's default, left alone", {}, {}, 0},
        {"200 ms raised", dword(200), dword(1000), 200},
        {"1 ms raised", dword(1), dword(1000), 1},
        {"1 ms as text raised as text", text(L"1"), text(L"1000"), 1},
        {"1000 ms left alone", dword(1000), dword(1000), 1000},
        {"5000 ms left alone", dword(5000), dword(5000), 5000},
    };
    const TimeoutValue machine = readTimeout();
    for (const Row &row : rows) {
        writeTimeout(row.found);
        const w32::HookTimeoutCheck check = w32::raiseHookTimeout();
        const bool shouldRaise = !(row.whileLocked == row.found);
        if (check.error != ERROR_SUCCESS || check.present != (row.found.type != REG_NONE) ||
            check.raised != shouldRaise || check.foundMs != row.foundMs)
            throw harness::Failure{row.name, "checked as " + std::to_string(check.foundMs) + " ms, raised " +
                                                 std::to_string(check.raised) + ", error " +
                                                 std::to_string(check.error)};
        if (!(readTimeout() == row.whileLocked))
            throw harness::Failure{row.name, "not as expected while locked"};
        // Locked again before unlocking: the first value found stays the one to put back.
        if (w32::raiseHookTimeout().foundMs != row.foundMs)
            throw harness::Failure{row.name, "a second check took the raised value for the user's"};
        if (w32::restoreHookTimeout() != ERROR_SUCCESS || !(readTimeout() == row.found))
            throw harness::Failure{row.name, "not put back as found"};
        // Nothing raised, nothing written: a value the user sets after the exam stays.
        writeTimeout(dword(300));
        CHECK(w32::restoreHookTimeout() == ERROR_SUCCESS);
        if (!(readTimeout() == dword(300)))
            throw harness::Failure{row.name, "restored twice"};
    }
    writeTimeout(machine);
}
