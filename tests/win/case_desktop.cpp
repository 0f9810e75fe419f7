/*
 * Tests the desktop helpers: display affinity, the cursor clip, the topmost band, the cursor
 * rectangle found from a window handle, covering a monitor, and restoring a minimised window. Some
 * cases pass fake functions in place of the system calls, and drive them through file-scope
 * globals that each table row sets before the call. The other cases make a real window with
 * `makeWindow` and call `pump`, so its pending messages are handled before its state is read. A
 * table row that fails throws `harness::Failure` with its name.
 */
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
    // Shown only when asked, so that the topmost case can start from a hidden window.
    if (window && visible)
        ShowWindow(window, SW_SHOWNORMAL);
    return window;
}

// Handles every message queued for this thread without waiting, then returns.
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
// Affinity values for which `recordAffinity` fails.
std::vector<DWORD> g_refused;
// The error code `recordAffinity` sets when it refuses a value.
DWORD g_refusal = 0;

// Records each value in `g_asked` in the order asked, so the test can check which values were
// tried and in what sequence. Listed values fail with `g_refusal` as the last error.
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
    // Enabling asks for exclusion first and falls back to `WDA_MONITOR` only after a refusal.
    // Clearing asks for `WDA_NONE` once.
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
        // Cleared, so that an error found after a failure can only have come from
        // `recordAffinity`.
        SetLastError(0);
        const bool ok = w32::setDisplayAffinity(window, row.enable, recordAffinity);
        if (ok != row.ok || g_asked != row.asked)
            throw harness::Failure{row.name, "returned " + std::to_string(ok) + " after " +
                                                 std::to_string(g_asked.size()) + " calls"};
        // After a failure, `setDisplayAffinity` must leave the refused call's error as the last
        // error.
        if (!ok && GetLastError() != g_refusal)
            throw harness::Failure{row.name, "the system's error not kept: " + std::to_string(GetLastError())};
    }
    g_asked.clear();
    // A null window is refused before any call is made.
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
    // Either value passes, because which one the system accepts depends on whether it can leave
    // the window out of captures.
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
    // Asks for a point past the clip's bottom-right corner. The cursor must stay inside, where
    // right and bottom are exclusive.
    SetCursorPos(rect.right + 50, rect.bottom + 50);
    POINT at{};
    GetCursorPos(&at);
    CHECK(at.x < rect.right && at.y < rect.bottom);

    // A null rectangle releases the clip. The clip then spans the whole virtual screen, so its
    // width is checked against it.
    CHECK(w32::clipCursor(nullptr));
    CHECK(GetClipCursor(&clip));
    CHECK_EQ(clip.right - clip.left, LONG{GetSystemMetrics(SM_CXVIRTUALSCREEN)});
    DestroyWindow(window);
}

TEST_CASE("window moved into and out of the topmost band and shown")
{
    // Starts hidden, so the check below shows that `setTopMost` also shows the window.
    HWND window = makeWindow(L"ValmoraTopMostTest", false);
    CHECK(!IsWindowVisible(window));
    CHECK(w32::setTopMost(window, true));
    CHECK((GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
    CHECK(IsWindowVisible(window));
    CHECK(w32::setTopMost(window, false));
    CHECK((GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) == 0);
    DestroyWindow(window);
}

namespace {

// Stand-ins for the calls the cursor's rectangle is found with: what a window and its monitor measure on a PC
// whose display is scaled, which wine does not show. A rectangle with left > right stands for a refused call.
RECT g_windowRect;
// `{1, 0, 0, 0}` marks a refused call, while `{10, 10, 10, 10}` counts as usable but empty.
RECT g_monitorRect;

bool usable(const RECT &rect)
{
    return rect.left <= rect.right;
}

BOOL WINAPI fakeWindowRect(HWND, LPRECT rect)
{
    if (!usable(g_windowRect))
        return FALSE;
    *rect = g_windowRect;
    return TRUE;
}

// A non-null dummy handle when the monitor rectangle is usable. `fakeMonitorInfo` never reads the
// handle.
HMONITOR WINAPI fakeMonitorFromWindow(HWND, DWORD)
{
    return usable(g_monitorRect) ? reinterpret_cast<HMONITOR>(1) : nullptr;
}

BOOL WINAPI fakeMonitorInfo(HMONITOR, LPMONITORINFO info)
{
    // Fails when the caller's `cbSize` is smaller than `MONITORINFO`. The work area is set to the
    // same rectangle, so the results do not depend on which of the two is used.
    if (info->cbSize < sizeof(MONITORINFO))
        return FALSE;
    info->rcMonitor = g_monitorRect;
    info->rcWork = g_monitorRect;
    return TRUE;
}

std::string text(const RECT &r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

} // namespace

TEST_CASE("cursor rectangle taken from the window's own handle, in the system's pixels")
{
    const RECT refused{1, 0, 0, 0};
    struct Row
    {
        const char *name;
        RECT window;
        RECT monitor;
        bool found;
        RECT clip;
    };
    // A 2880x1620 monitor at 150 % is 1920x1080 to the framework: a clip in its coordinates would leave the
    // cursor a corner of the screen.
    const Row rows[] = {
        {"full screen at 150 %", {0, 0, 2880, 1620}, {0, 0, 2880, 1620}, true, {0, 0, 2880, 1620}},
        {"full screen with its border just outside the monitor",
         {-1, -1, 2881, 1621},
         {0, 0, 2880, 1620},
         true,
         {0, 0, 2880, 1620}},
        {"on a monitor left of the primary one", {-1920, 0, 0, 1080}, {-1920, 0, 0, 1080}, true, {-1920, 0, 0, 1080}},
        {"on a monitor above, scaled otherwise", {0, -2160, 3840, 0}, {0, -2160, 3840, 0}, true, {0, -2160, 3840, 0}},
        {"a window smaller than its monitor", {100, 100, 900, 700}, {0, 0, 1920, 1080}, true, {100, 100, 900, 700}},
        {"a window off its monitor keeps its own",
         {3000, 0, 3100, 100},
         {0, 0, 1920, 1080},
         true,
         {3000, 0, 3100, 100}},
        {"no window rectangle: its monitor's", refused, {0, 0, 2880, 1620}, true, {0, 0, 2880, 1620}},
        {"an empty window rectangle: its monitor's", {10, 10, 10, 10}, {0, 0, 2880, 1620}, true, {0, 0, 2880, 1620}},
        {"no monitor: the window's own", {0, 0, 2880, 1620}, refused, true, {0, 0, 2880, 1620}},
        {"neither: no clip", refused, refused, false, {}},
    };
    w32::WindowGeometryCalls calls;
    calls.windowRect = fakeWindowRect;
    calls.monitorFromWindow = fakeMonitorFromWindow;
    calls.monitorInfo = fakeMonitorInfo;
    HWND window = GetDesktopWindow(); // any handle: the stand-ins never look at it
    for (const Row &row : rows) {
        g_windowRect = row.window;
        g_monitorRect = row.monitor;
        // Filled with a value no row expects, and compared only when a rectangle is reported
        // found.
        RECT clip{-5, -5, -5, -5};
        // The rows expect the window clipped to its monitor: `{-1, -1, 2881, 1621}` on `{0, 0,
        // 2880, 1620}` gives the monitor. A window with no overlap, such as `{3000, 0, 3100, 100}`
        // on `{0, 0, 1920, 1080}`, keeps its own rectangle. An empty or refused window rectangle
        // falls back to the monitor's.
        const bool found = w32::cursorRectOf(window, clip, calls);
        if (found != row.found || (found && !EqualRect(&clip, &row.clip)))
            throw harness::Failure{row.name, "found " + std::to_string(found) + ": " + text(clip)};
    }
    RECT clip{};
    // A null handle is refused.
    CHECK(!w32::cursorRectOf(nullptr, clip, calls));
}

TEST_CASE("cursor confined to a real window by its handle and released")
{
    HWND window = makeWindow(L"ValmoraClipHandleTest", true);
    pump();
    RECT own{};
    GetWindowRect(window, &own);
    CHECK(w32::clipCursorTo(window));
    RECT clip{};
    CHECK(GetClipCursor(&clip));
    // The clip must be the window's own rectangle as the system reports it.
    CHECK(EqualRect(&clip, &own));
    CHECK(w32::clipCursor(nullptr));
    // A null handle is refused.
    CHECK(!w32::clipCursorTo(nullptr));
    DestroyWindow(window);
}

TEST_CASE("a cover placed over a whole monitor by its device name, topmost and not activated")
{
    const POINT origin{0, 0};
    MONITORINFOEXW primary{};
    primary.cbSize = sizeof(primary);
    // The monitor containing the origin, falling back to the primary monitor if none contains it.
    CHECK(GetMonitorInfoW(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &primary));
    RECT found{};
    CHECK(w32::monitorRect(primary.szDevice, found));
    CHECK(EqualRect(&found, &primary.rcMonitor));

    HWND active = makeWindow(L"ValmoraCoverActiveTest", true);
    // Another window is brought to the foreground, so the check below can show that the cover does
    // not take it.
    SetForegroundWindow(active);
    // Made with the same class as `active`, with no border (`WS_POPUP`), and kept off the taskbar
    // (`WS_EX_TOOLWINDOW`).
    HWND cover = CreateWindowExW(WS_EX_TOOLWINDOW, L"ValmoraCoverActiveTest", L"cover", WS_POPUP, 10, 10, 50, 50,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    pump();
    CHECK(w32::coverMonitor(cover, primary.szDevice));
    pump();
    RECT placed{};
    GetWindowRect(cover, &placed);
    if (!EqualRect(&placed, &primary.rcMonitor))
        throw harness::Failure{"cover", "placed at " + text(placed) + ", monitor " + text(primary.rcMonitor)};
    CHECK(IsWindowVisible(cover));
    CHECK((GetWindowLongW(cover, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
    // The cover must be placed without being activated.
    CHECK(GetForegroundWindow() != cover);

    // A monitor unplugged meanwhile: nothing is moved.
    CHECK(!w32::monitorRect(L"\\\\.\\DISPLAY99", found));
    // An unknown device name fails, and the cover must stay exactly where it was placed.
    CHECK(!w32::coverMonitor(cover, L"\\\\.\\DISPLAY99"));
    GetWindowRect(cover, &found);
    CHECK(EqualRect(&found, &placed));
    DestroyWindow(cover);
    DestroyWindow(active);
}

TEST_CASE("a minimised window restored to the state it had")
{
    struct Row
    {
        const char *name;
        int show;
        bool zoomed;
    };
    const Row rows[] = {
        {"a normal window", SW_SHOWNORMAL, false},
        {"a maximised window", SW_SHOWMAXIMIZED, true},
    };
    for (const Row &row : rows) {
        HWND window = makeWindow(L"ValmoraMinimiseTest", false);
        ShowWindow(window, row.show);
        pump();
        // Nothing to do while it is not minimised.
        if (w32::restoreIfMinimised(window))
            throw harness::Failure{row.name, "restored while not minimised"};
        ShowWindow(window, SW_MINIMIZE);
        pump();
        if (!IsIconic(window))
            throw harness::Failure{row.name, "the system did not minimise it"};
        if (!w32::restoreIfMinimised(window))
            throw harness::Failure{row.name, "not seen as minimised"};
        pump();
        // A window that was maximised must come back maximised, and a normal window must come back
        // not maximised.
        if (IsIconic(window) || (IsZoomed(window) != FALSE) != row.zoomed)
            throw harness::Failure{row.name, "not back as it was"};
        DestroyWindow(window);
    }
    CHECK(!w32::restoreIfMinimised(nullptr));
}
