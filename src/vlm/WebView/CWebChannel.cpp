#include "CWebChannel.h"

#include "CWebBridge.h"

CWebChannel *CWebChannel::instance()
{
    static CWebChannel channel;
    return &channel;
}

CWebChannel::CWebChannel() : QWebChannel(nullptr)
{
    registerObject(QStringLiteral("qtbridge"), new CWebBridge(this));
}
