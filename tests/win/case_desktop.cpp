#include "win/harness.h"

#include "common/hook/win32/desktop_w32.h"

#include <cstdio>

// Display affinity, cursor clip and topmost band on real windows.

namespace {

HWND makeWindow(const wchar_t *className, bool visible)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    RegisterClassW(&wc); // a second registration of the same class fails harmlessly
    HWND window = CreateWindowExW(0, className, L"test", WS_OVERLAPPEDWINDOW, 100, 100, 400, 300, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    if (window && visible)
        ShowWindow(window, SW_SHOWNORMAL);
    return window;
}

void pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

} // namespace

TEST_CASE("display affinity set and cleared on a real window")
{
    HWND window = makeWindow(L"ValmoraAffinityTest", true);
    CHECK(window != nullptr);
    pump();
    // Wine's user32 refuses the call as Windows does without desktop composition; where it is accepted, the
    // affinity must read back.
    const bool set = w32::setDisplayAffinity(window, true);
    if (!set)
        std::printf("       display affinity refused here, error %lu\n", GetLastError());
    DWORD affinity = 0;
    if (set) {
        // Left out of captures where the system can, else black in them.
        CHECK(GetWindowDisplayAffinity(window, &affinity));
        CHECK((affinity == w32::kExcludeFromCapture || affinity == DWORD{WDA_MONITOR}));
    }
    CHECK(w32::setDisplayAffinity(window, false) == set);
    if (set) {
        CHECK(GetWindowDisplayAffinity(window, &affinity));
        CHECK_EQ(affinity, DWORD{WDA_NONE});
    }
    CHECK(!w32::setDisplayAffinity(nullptr, true));
    DestroyWindow(window);
}

TEST_CASE("cursor clipped to a window's rectangle and released")
{
    HWND window = makeWindow(L"ValmoraClipTest", true);
    pump();
    RECT rect{};
    GetWindowRect(window, &rect);
    CHECK(w32::clipCursor(&rect));
    RECT clip{};
    CHECK(GetClipCursor(&clip));
    CHECK_EQ(clip.left, rect.left);
    CHECK_EQ(clip.top, rect.top);
    CHECK_EQ(clip.right, rect.right);
    CHECK_EQ(clip.bottom, rect.bottom);
    SetCursorPos(rect.right + 50, rect.bottom + 50);
    POINT at{};
    GetCursorPos(&at);
    CHECK(at.x < rect.right && at.y < rect.bottom);

    CHECK(w32::clipCursor(nullptr));
    CHECK(GetClipCursor(&clip));
    CHECK_EQ(clip.right - clip.left, LONG{GetSystemMetrics(SM_CXVIRTUALSCREEN)});
    DestroyWindow(window);
}

TEST_CASE("window moved into and out of the topmost band and shown")
{
    HWND window = makeWindow(L"ValmoraTopMostTest", false);
    CHECK(!IsWindowVisible(window));
    CHECK(w32::setTopMost(window, true));
    CHECK((GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
    CHECK(IsWindowVisible(window));
    CHECK(w32::setTopMost(window, false));
    CHECK((GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) == 0);
    DestroyWindow(window);
}
