#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace util {

// Every modal box of the client goes through here: explicit Chinese button texts (the framework's standard
// buttons would follow the system language), and one place that tests find and answer through
// QApplication::activeModalWidget().
//
// Shows the box and returns the index of the clicked button in `buttons`, or -1 when it was closed otherwise.
// `defaultButton` and `escapeButton` are indexes into `buttons`; -1 means none, and without an escape button
// neither Esc nor the window's close button ends the box.
int showMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                   const QStringList &buttons, int defaultButton = 0, int escapeButton = -1);

// The same box, window-modal over `parent`'s window, without an event loop of its own: returns at once and
// later calls `answered` with the index of the clicked button (-1 when the box was closed otherwise). For click
// handlers, which must not block the window they belong to. The box goes with `parent`, unanswered.
void askMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                   const QStringList &buttons, int defaultButton, int escapeButton, std::function<void(int)> answered);

// A question whose 是 ends or wipes something: 否 is the default and Esc answers 否, so that a close request
// followed by Enter (Alt+F4, Enter) changes nothing; 是 is reached by Tab or Alt+Y (Alt+N for 否), the button
// texts staying the bare words. `yesByDefault` makes 是 the default button (Esc still answers 否), for a
// deployment that asks for it. Window-modal over `parent`'s window like askMessageBox; `answered` gets true
// only for 是.
void askConfirmation(QWidget *parent, const QString &title, const QString &text, std::function<void(bool)> answered,
                     bool yesByDefault = false);

// An information ("提示") or warning ("警告") box with the single button "确定".
void showNotice(QWidget *parent, const QString &text, bool warn);
// The same notice through askMessageBox: shown window-modal, and the caller goes on at once.
void openNotice(QWidget *parent, const QString &text, bool warn);

} // namespace util
