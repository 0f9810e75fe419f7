#pragma once

#include "common/neipc/NeipcKeys.h"

// The link keys of a fresh deployment, the defaults of "Neipc/DiscoverKey" and "Neipc/FrameKey", as clients and
// stations in the tests share them.
inline neipc::Keys defaultLinkKeys()
{
    return {QByteArrayLiteral("valmoradiscovery"), QByteArrayLiteral("ValmoraFrameKeyz"), QByteArray()};
}
