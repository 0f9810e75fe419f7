#include "win/harness.h"
#include "win/lockfixture.h"

#include "common/hook/win32/lockthread_w32.h"

#include <windows.h>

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
