// Child process: reports what AppEvent::instance() returns after the hub has been destroyed at exit.
#include "vlm/App/AppEvent.h"

#include <cstdio>

namespace {
// Constructed before the hub, so destroyed after it.
struct ExitCheck
{
    ~ExitCheck()
    {
        std::fputs(AppEvent::instance() ? "alive after exit\n" : "null after exit\n", stdout);
        std::fflush(stdout);
    }
} g_check;
} // namespace

int main()
{
    std::fputs(AppEvent::instance() ? "alive\n" : "null\n", stdout);
    return 0;
}
