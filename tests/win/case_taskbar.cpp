#include "common/hook/win32/taskbar_w32.h"
#include "win/harness.h"

#include <windows.h>

#include <chrono>
#include <functional>
#include <vector>

// Every taskbar hidden and shown again, on stand-in windows of the shell's classes that this process makes.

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

// Processes this thread's messages until `done` holds or `ms` have passed: the taskbars are shown and hidden
// asynchronously, by messages to the thread that owns them.
bool waitFor(const std::function<bool()> &done, DWORD ms = 10000)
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
