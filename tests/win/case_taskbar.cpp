#include "win/harness.h"
#include "win/lockfixture.h"

#include "common/hook/win32/lockthread_w32.h"
#include "common/hook/win32/taskbar_w32.h"

#include <windows.h>

#include <functional>
#include <vector>

// Every taskbar hidden and shown again, on stand-in windows of the shell's classes that this process makes, and
// hidden again when the shell or the monitors change while the lock holds.

using namespace lockfixture;

namespace {

// A visible top-level window of the class; the class is registered on first use.
HWND makeWindow(const wchar_t *className)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    RegisterClassW(&wc); // a second registration of the same class fails harmlessly
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, className, L"", WS_POPUP, 0, 0, 200, 30, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    if (window)
        ShowWindow(window, SW_SHOWNOACTIVATE);
    return window;
}

HWND makePrimary()
{
    return makeWindow(L"Shell_TrayWnd");
}

HWND makeSecondary()
{
    return makeWindow(L"Shell_SecondaryTrayWnd");
}

bool allHidden(const std::vector<HWND> &windows)
{
    for (HWND w : windows)
        if (IsWindowVisible(w))
            return false;
    return true;
}

bool allVisible(const std::vector<HWND> &windows)
{
    for (HWND w : windows)
        if (!IsWindowVisible(w))
            return false;
    return true;
}

void destroy(const std::vector<HWND> &windows)
{
    for (HWND w : windows)
        DestroyWindow(w);
}

} // namespace

TEST_CASE("every taskbar hidden, other windows left alone, all shown again")
{
    const std::vector<HWND> bars = {makePrimary(), makeSecondary(), makeSecondary()};
    const HWND other = makeWindow(L"ValmoraNotATaskbar");
    for (HWND w : bars)
        CHECK(w != nullptr);

    CHECK(w32::hideTaskBar(true) >= 3);
    CHECK(waitFor([&] { return allHidden(bars); }));
    CHECK(IsWindowVisible(other));
    // Nothing was left showing.
    CHECK_EQ(w32::keepTaskBarsHidden(), 0);

    CHECK(w32::hideTaskBar(false) >= 3);
    CHECK(waitFor([&] { return allVisible(bars); }));
    // Unlocked, nothing is kept hidden.
    const HWND late = makeSecondary();
    CHECK_EQ(w32::keepTaskBarsHidden(), 0);
    CHECK(IsWindowVisible(late));

    destroy(bars);
    DestroyWindow(late);
    DestroyWindow(other);
}

TEST_CASE("taskbars that appear while locked are hidden again by the lock thread")
{
    const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    struct Row
    {
        const char *name;
        std::function<void()> tell; // what the system does once the new taskbar exists
        bool settled;               // the taskbar appears only after the news
    };
    const Row rows[] = {
        // As the shell announces itself after a restart: to every top-level window.
        {"restarted shell's broadcast", [=] { SendNotifyMessageW(HWND_BROADCAST, taskbarCreated, 0, 0); }, false},
        {"monitors changed", [] { SendMessageW(w32::lockWindow(), WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 800)); },
         false},
        {"taskbar made after the monitors changed",
         [] { SendMessageW(w32::lockWindow(), WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 800)); }, true},
    };

    std::vector<HWND> bars = {makePrimary()};
    w32::LockThreadSetup setup = recordingSetup(60000); // no periodic re-check within the case
    setup.keepDesktop = [] { w32::keepTaskBarsHidden(); };
    CHECK(w32::hookKeyboard(true, setup));
    w32::hideTaskBar(true);
    CHECK(waitFor([&] { return allHidden(bars); }));

    for (const Row &row : rows) {
        if (row.settled) {
            row.tell();
            bars.push_back(makeSecondary());
        } else {
            bars.push_back(makeSecondary());
            CHECK(IsWindowVisible(bars.back()));
            row.tell();
        }
        if (!waitFor([&] { return allHidden(bars); }, 5000))
            throw harness::Failure{row.name, "a taskbar still shows"};
    }

    w32::hideTaskBar(false);
    CHECK(waitFor([&] { return allVisible(bars); }));
    // Unlocked, the news hides nothing.
    SendNotifyMessageW(HWND_BROADCAST, taskbarCreated, 0, 0);
    Sleep(300);
    CHECK(!waitFor([&] { return !allVisible(bars); }, 1500));

    CHECK(w32::hookKeyboard(false));
    destroy(bars);
}
