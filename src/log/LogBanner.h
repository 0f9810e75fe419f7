#pragma once

#include <QLoggingCategory>

// The category of the client's own multi-line texts: the logger's start and end lines and the module and system
// banners. Only messages of this category keep their line breaks in the log; in every other message they are
// escaped, so that no text from outside (a page, a server, a file) can start a line of its own.
inline const QLoggingCategory &logBanner()
{
    static const QLoggingCategory category("valmora.banner");
    return category;
}
