#pragma once

// Types keys as a person would: each one goes to whichever widget has the keyboard focus at that moment, so a
// widget that moves the focus while typing is followed. "\b" is Backspace, "\t" Tab, "\r" Return; any other
// character is typed as itself.

#include <QApplication>
#include <QString>
#include <QWidget>
#include <QtTest>

inline bool typeKeys(const QString &keys)
{
    for (const QChar c : keys) {
        QWidget *target = QApplication::focusWidget();
        if (!target)
            return false;
        if (c == QLatin1Char('\b'))
            QTest::keyClick(target, Qt::Key_Backspace);
        else if (c == QLatin1Char('\t'))
            QTest::keyClick(target, Qt::Key_Tab);
        else if (c == QLatin1Char('\r'))
            QTest::keyClick(target, Qt::Key_Return);
        else
            QTest::keyClick(target, c.toLatin1());
    }
    return true;
}
