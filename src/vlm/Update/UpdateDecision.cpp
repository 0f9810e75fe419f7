#include "vlm/Update/UpdateDecision.h"

UpdateAction decideUpdate(const Updater::StUpdateInfo &info)
{
    if (info.manual && !info.msg.isEmpty())
        return UpdateAction::ShowFailure;
    if (info.manual && !info.newer)
        return UpdateAction::ShowLatest;
    if (!info.newer)
        return UpdateAction::Silent;
    if (info.ignored && !info.force && !info.manual)
        return UpdateAction::LogIgnored;
    return UpdateAction::Offer;
}
