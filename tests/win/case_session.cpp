#include "win/harness.h"
#include "win/lockfixture.h"

#include "common/hook/win32/lockthread_w32.h"

#include <windows.h>

#include <string>
#include <vector>

// The session's end, as the system tells every top-level window, sent to the lock thread's hidden window.

using namespace lockfixture;

TEST_CASE("the lock is undone on the lock thread when the session ends for sure, not before")
{
    struct Step
    {
        const char *name;
        UINT message;
        WPARAM wParam;
        LRESULT answer;
        int endings;      // sessionEnding calls so far
        bool filterHolds; // Alt+Tab swallowed afterwards
    };
    const Step steps[] = {
        {"any program's WM_CLOSE is ignored", WM_CLOSE, 0, 0, 0, true},
        {"the session may end: agreed, lock kept", WM_QUERYENDSESSION, 0, TRUE, 0, true},
        {"the end was cancelled: lock kept", WM_ENDSESSION, FALSE, 0, 0, true},
        {"the session ends: filter off, undone once", WM_ENDSESSION, TRUE, 0, 1, false},
        {"told again: nothing more", WM_ENDSESSION, TRUE, 0, 1, false},
    };

    KeyObserver observer;
    reset();
    CHECK(w32::hookKeyboard(true, recordingSetup(60000)));
    const HWND window = w32::lockWindow();
    CHECK(window != nullptr);
    // Top-level, where the system's broadcasts arrive; hidden, so the candidate never sees it.
    CHECK(GetAncestor(window, GA_PARENT) == GetDesktopWindow());
    CHECK(!IsWindowVisible(window));
    const DWORD lockThread = GetWindowThreadProcessId(window, nullptr);

    for (const Step &step : steps) {
        const LRESULT answer = SendMessageW(window, step.message, step.wParam, ENDSESSION_LOGOFF);
        if (answer != step.answer)
            throw harness::Failure{step.name, "answered " + std::to_string(answer)};
        if (sessionEndings() != step.endings)
            throw harness::Failure{step.name, "undone " + std::to_string(sessionEndings()) + " times"};
        press({VK_MENU, VK_TAB});
        if (passed(VK_TAB) == step.filterHolds)
            throw harness::Failure{step.name, step.filterHolds ? "filter gone" : "filter still swallows"};
    }
    // The interface thread may be stalled at that moment: nothing may wait for it.
    CHECK_EQ(sessionEndingThread(), lockThread);
    CHECK(notes() == (std::vector<std::string>{"Session is ending: the lock is undone"}));
    CHECK(w32::lockWindow() == window);
    CHECK(w32::hookKeyboard(false));
    CHECK(threadEnded(lockThread));
}
