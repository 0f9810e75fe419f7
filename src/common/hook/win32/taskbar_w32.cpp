#include "common/hook/win32/taskbar_w32.h"

#include <windows.h>

#include <cwchar>
#include <mutex>

namespace w32 {

namespace {

// Whether the lock wants the taskbars hidden; the lock thread and the user interface thread both act on it.
std::mutex g_mutex;
bool g_hidden = false;

bool isTaskBar(HWND window)
{
    wchar_t name[32];
    const int length = GetClassNameW(window, name, static_cast<int>(sizeof(name) / sizeof(name[0])));
    return length > 0 &&
           (std::wcscmp(name, L"Shell_TrayWnd") == 0 || std::wcscmp(name, L"Shell_SecondaryTrayWnd") == 0);
}

struct Change
{
    bool hide;
    int changed;
};

BOOL CALLBACK change(HWND window, LPARAM param)
{
    auto *request = reinterpret_cast<Change *>(param);
    if (!isTaskBar(window) || (IsWindowVisible(window) != FALSE) != request->hide)
        return TRUE;
    // Asynchronous: the taskbars belong to the shell, and a shell that hangs must not hang the lock thread,
    // whose keyboard filter the system drops if it is kept waiting. Shown without activation, so that the
    // unlock takes the focus from no one.
    ShowWindowAsync(window, request->hide ? SW_HIDE : SW_SHOWNA);
    ++request->changed;
    return TRUE;
}

int changeAll(bool hide)
{
    Change request{hide, 0};
    EnumWindows(change, reinterpret_cast<LPARAM>(&request));
    return request.changed;
}

} // namespace

int hideTaskBar(bool hide)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hidden = hide;
    return changeAll(hide);
}

int keepTaskBarsHidden()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_hidden ? changeAll(true) : 0;
}

} // namespace w32
