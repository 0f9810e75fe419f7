#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

// logind's block inhibitors on the system bus: while held, neither the power, suspend and hibernate keys nor
// the lid switch, system sleep or idle can end the session's exam. Each lock lives as long as the descriptor
// logind handed out is open; release() closes them.
class LogindInhibitor : public QObject
{
    Q_OBJECT

public:
    explicit LogindInhibitor(QObject *parent = nullptr);
    ~LogindInhibitor() override;

    // What hold() asks logind for, one lock each.
    static const QStringList &items();

    // Takes every item not held yet. Logs one line when there is no logind to ask, one warning per refused
    // item and one line naming what is held.
    void hold();
    // Closes every descriptor: logind drops the locks.
    void release();

    QStringList held() const;

private:
    struct Lock
    {
        QString what;
        int fd;
    };
    std::vector<Lock> m_locks;
};
