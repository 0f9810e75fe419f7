#include "common/hook/SessionEnd.h"

namespace util {

void undoLockAtSessionEnd(const policy::ServiceLink &service, const SessionEndUndo &undo)
{
    if (service.connected())
        service.call(policy::request(false));
    service.close();
    // The client's own values as well: which of the two wrote them is not known here.
    undo.clearOwnPolicies();
    // Their session flags would go with the session, and are restored all the same.
    undo.restoreHotKeys();
    undo.showTaskBars();
    // The system ends the process right after. Should it not (another program sent the message), the client
    // ends as it does when its own windows are told, and never runs on with the lock undone.
    undo.quit();
}

} // namespace util
