#pragma once

// The key table applied to the client's own key events, for a desktop where the client cannot filter the keys of
// the whole desktop and needs not: in the kiosk compositor every key goes to the client's window, so the filter
// only keeps the swallowed combinations (the clipboard shortcuts above all) from the page and the client.

#include <QObject>

class QKeyEvent;

namespace util {

// The virtual-key code of a key event for the rule table of KeyRules.h, 0 for keys it does not name.
int vkFromKeyEvent(const QKeyEvent &event);

class KeyEventFilter : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Installed on the application object, it sees every key event before any window does.
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace util
