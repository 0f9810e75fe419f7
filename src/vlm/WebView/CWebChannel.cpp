#include "vlm/WebView/CWebChannel.h"

#include "vlm/WebView/CWebBridge.h"

CWebChannel *CWebChannel::instance()
{
    static CWebChannel channel;
    return &channel;
}

CWebChannel::CWebChannel() : QWebChannel(nullptr)
{
    registerObject(QStringLiteral("qtbridge"), new CWebBridge(this));
}
