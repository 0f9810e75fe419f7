#pragma once

#include <QWebChannel>

// The one web channel of the process. Every page attaches it, so every page sees the same `qtbridge`.
class CWebChannel : public QWebChannel
{
    Q_OBJECT

public:
    // Created, with the bridge, on the first call; lives until the process ends.
    static CWebChannel *instance();

private:
    CWebChannel();
};
