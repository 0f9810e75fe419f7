#include "vlm/Update/UpdateDecision.h"

UpdateAction decideUpdate(const Updater::StUpdateInfo &info)
{
    if (!info.msg.isEmpty()) {
        if (info.manual)
            return UpdateAction::ShowFailure;
        if (!info.refused)
            return UpdateAction::Silent;
        // A refused description is never offered, but a candidate who would have been asked to update must
        // hear why nothing comes: the deployment needs the administrator.
        Updater::StUpdateInfo claimed = info;
        claimed.msg.clear();
        claimed.refused = false;
        return decideUpdate(claimed) == UpdateAction::Offer ? UpdateAction::ShowFailure : UpdateAction::Silent;
    }
    if (info.manual && !info.newer)
        return UpdateAction::ShowLatest;
    // Never a downgrade, nor the running version again, whatever "lowversion" says.
    if (!info.newer)
        return UpdateAction::Silent;
    if (info.ignored && !info.force && !info.manual)
        return UpdateAction::LogIgnored;
    return UpdateAction::Offer;
}
