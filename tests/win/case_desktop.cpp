#include "win/harness.h"

#include "common/hook/win32/desktop_w32.h"

#include <algorithm>
#include <string>
#include <vector>

// Display affinity through a stand-in for the system call and on a real window; cursor clip and topmost band on
// real windows.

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

namespace {

// What the affinity core asked of its stand-in for SetWindowDisplayAffinity, and which values it refuses.
std::vector<DWORD> g_asked;
std::vector<DWORD> g_refused;
DWORD g_refusal = 0;

BOOL WINAPI recordAffinity(HWND, DWORD affinity)
{
    g_asked.push_back(affinity);
    if (std::find(g_refused.begin(), g_refused.end(), affinity) == g_refused.end())
        return TRUE;
    SetLastError(g_refusal);
    return FALSE;
}

} // namespace

TEST_CASE("display affinity: the values asked for, the fallback and a refusal reported")
{
    const DWORD none = WDA_NONE;
    const DWORD monitor = WDA_MONITOR;
    const DWORD exclude = w32::kExcludeFromCapture;
    struct Row
    {
        const char *name;
        bool enable;
        std::vector<DWORD> refused;
        std::vector<DWORD> asked;
        bool ok;
    };
    const Row rows[] = {
        {"left out of captures where the system can", true, {}, {exclude}, true},
        {"black in captures where the system cannot leave it out", true, {exclude}, {exclude, monitor}, true},
        {"refused altogether, as without composition", true, {exclude, monitor}, {exclude, monitor}, false},
        {"cleared", false, {}, {none}, true},
        {"clearing refused", false, {none}, {none}, false},
    };
    HWND window = GetDesktopWindow(); // any handle: the stand-in never looks at it
    for (const Row &row : rows) {
        g_asked.clear();
        g_refused = row.refused;
        g_refusal = ERROR_NOT_ENOUGH_MEMORY; // what wine's user32 answers
        SetLastError(0);
        const bool ok = w32::setDisplayAffinity(window, row.enable, recordAffinity);
        if (ok != row.ok || g_asked != row.asked)
            throw harness::Failure{row.name, "returned " + std::to_string(ok) + " after " +
                                                 std::to_string(g_asked.size()) + " calls"};
        if (!ok && GetLastError() != g_refusal)
            throw harness::Failure{row.name, "the system's error not kept: " + std::to_string(GetLastError())};
    }
    g_asked.clear();
    CHECK(!w32::setDisplayAffinity(nullptr, true, recordAffinity));
    CHECK(g_asked.empty());
}

TEST_CASE("display affinity set and cleared on a real window")
{
    HWND window = makeWindow(L"ValmoraAffinityTest", true);
    CHECK(window != nullptr);
    pump();
    const bool set = w32::setDisplayAffinity(window, true);
    if (!set) {
        const DWORD error = GetLastError();
        // Only the system's own refusal excuses the case: the plain call is refused as well.
        const bool plain = SetWindowDisplayAffinity(window, WDA_MONITOR) != FALSE;
        DestroyWindow(window);
        CHECK(!plain);
        SKIP("SetWindowDisplayAffinity refused here (error " + std::to_string(error) +
             ", no desktop composition): no affinity to read back");
    }
    // Left out of captures where the system can, else black in them.
    DWORD affinity = 0;
    CHECK(GetWindowDisplayAffinity(window, &affinity));
    CHECK((affinity == w32::kExcludeFromCapture || affinity == DWORD{WDA_MONITOR}));
    CHECK(w32::setDisplayAffinity(window, false));
    CHECK(GetWindowDisplayAffinity(window, &affinity));
    CHECK_EQ(affinity, DWORD{WDA_NONE});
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
