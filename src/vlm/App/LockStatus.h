#pragma once

#include <QMetaType>
#include <QString>

#include <vector>

// One finding of the environment checks, as the invigilator sees it.
struct CheckState
{
    QString id;       // stable name of the check ("vm")
    QString level;    // "flag": the invigilator is told; "block": the exam waits until a station releases it
    QString title;    // one line for the invigilator
    QString evidence; // what the check saw, for a closer look

    friend bool operator==(const CheckState &a, const CheckState &b)
    {
        return a.id == b.id && a.level == b.level && a.title == b.title && a.evidence == b.evidence;
    }
    friend bool operator!=(const CheckState &a, const CheckState &b) { return !(a == b); }
};

// Something that broke the lock, as the invigilator sees it: the kind ("windows"), when it happened (ISO 8601 UTC
// with milliseconds) and what happened, in one line with what was seen.
struct IncidentState
{
    QString id;
    QString at;
    QString text;

    friend bool operator==(const IncidentState &a, const IncidentState &b)
    {
        return a.id == b.id && a.at == b.at && a.text == b.text;
    }
    friend bool operator!=(const IncidentState &a, const IncidentState &b) { return !(a == b); }
};

// What the client reports to the stations that ask for it: whether it runs locked, whether the keyboard lock
// holds at this moment, the kind of desktop it locks, the current findings of its checks and what broke the lock.
struct LockStatus
{
    bool locked = false;
    bool hook = false;
    std::vector<CheckState> checks;
    QString session = QString(); // "kiosk", "x11" or "windows"; initialised, so brace lists may leave it out
    std::vector<IncidentState> incidents = {};

    friend bool operator==(const LockStatus &a, const LockStatus &b)
    {
        return a.locked == b.locked && a.hook == b.hook && a.session == b.session && a.checks == b.checks &&
               a.incidents == b.incidents;
    }
    friend bool operator!=(const LockStatus &a, const LockStatus &b) { return !(a == b); }
};
Q_DECLARE_METATYPE(LockStatus)
