#include "vlm/App/AppEvent.h"

#include <atomic>

namespace {
enum class Guard
{
    NotCreated,
    Alive,
    Destroyed
};
std::atomic<Guard> g_guard{Guard::NotCreated};
} // namespace

AppEvent::AppEvent()
{
    // Crosses to the invigilator thread queued, which needs the type known by name.
    qRegisterMetaType<LockStatus>("LockStatus");
}

// Objects destroyed after the hub at exit may still ask for it; they get null rather than a dead object.
struct AppEventHolder
{
    AppEvent event;
    AppEventHolder() { g_guard = Guard::Alive; }
    ~AppEventHolder() { g_guard = Guard::Destroyed; }
};

AppEvent *AppEvent::instance()
{
    if (g_guard == Guard::Destroyed)
        return nullptr;
    static AppEventHolder holder;
    return &holder.event;
}
