#include "win/harness.h"

#include "common/hook/win32/keyboard_w32.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The low-level keyboard filter installed for real and fed with SendInput. A second hook, installed before the
// filter and so called after it, records what the filter passed on.

namespace {

std::mutex g_mutex;
std::vector<std::string> g_swallowed;
std::vector<std::pair<DWORD, bool>> g_passed; // virtual key, key up
HHOOK g_observer = nullptr;

void onSwallowed(const char *sequence)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_swallowed.emplace_back(sequence);
}

LRESULT CALLBACK observe(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION) {
        const auto *event = reinterpret_cast<const KBDLLHOOKSTRUCT *>(lParam);
        std::lock_guard<std::mutex> lock(g_mutex);
        g_passed.emplace_back(event->vkCode, (event->flags & LLKHF_UP) != 0);
    }
    return CallNextHookEx(g_observer, code, wParam, lParam);
}

// The filter lives in a thread of its own that keeps processing messages, as the client's UI thread does.
class FilterThread
{
public:
    FilterThread()
    {
        m_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_thread = std::thread([this] {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // the thread's message queue
            m_threadId = GetCurrentThreadId();
            g_observer = SetWindowsHookExW(WH_KEYBOARD_LL, observe, GetModuleHandleW(nullptr), 0);
            m_installed = w32::hookKeyboard(true, onSwallowed);
            SetEvent(m_ready);
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            m_removed = w32::hookKeyboard(false, nullptr);
            UnhookWindowsHookEx(g_observer);
        });
        WaitForSingleObject(m_ready, 20000);
    }
    ~FilterThread()
    {
        stop();
        CloseHandle(m_ready);
    }
    void stop()
    {
        if (!m_thread.joinable())
            return;
        PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }
    bool installed() const { return m_installed; }
    bool removed() const { return m_removed; }

private:
    HANDLE m_ready = nullptr;
    std::thread m_thread;
    DWORD m_threadId = 0;
    bool m_installed = false;
    bool m_removed = false;
};

INPUT key(WORD vk, bool up)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

// Presses the keys in order and releases them in reverse order, then presses and releases F24, which passes:
// once the observer has seen F24 go up, every event before it has been through the filter.
void press(const std::vector<WORD> &keys)
{
    std::vector<INPUT> inputs;
    for (WORD vk : keys)
        inputs.push_back(key(vk, false));
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        inputs.push_back(key(*it, true));
    inputs.push_back(key(VK_F24, false));
    inputs.push_back(key(VK_F24, true));
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (std::find(g_passed.begin(), g_passed.end(), std::make_pair(DWORD{VK_F24}, true)) != g_passed.end())
                return;
        }
        Sleep(10);
    }
}

bool passed(DWORD vk)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::any_of(g_passed.begin(), g_passed.end(), [vk](const auto &e) { return e.first == vk; });
}

std::vector<std::string> swallowed()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_swallowed;
}

void reset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_swallowed.clear();
    g_passed.clear();
}

} // namespace

TEST_CASE("keyboard filter swallows by the rule table and names the combination")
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

    FilterThread filter;
    CHECK(filter.installed());
    for (const Row &row : rows) {
        reset();
        press(row.keys);
        const bool swallow = row.log[0] != '\0';
        if (passed(row.key) == swallow)
            throw harness::Failure{row.name, swallow ? "key reached the next hook" : "key did not pass"};
        const std::vector<std::string> expected =
            swallow ? std::vector<std::string>{row.log, row.log} : std::vector<std::string>{};
        if (swallowed() != expected)
            throw harness::Failure{row.name, "logged " + std::to_string(swallowed().size()) + " lines, first '" +
                                                 (swallowed().empty() ? std::string() : swallowed().front()) + "'"};
    }

    // Removed, the filter lets everything through.
    filter.stop();
    CHECK(filter.removed());
}

TEST_CASE("removing the keyboard filter when none is installed does nothing")
{
    CHECK(w32::hookKeyboard(false, nullptr));
    CHECK(w32::hookKeyboard(false, nullptr));
}
