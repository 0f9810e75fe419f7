#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

// The object that exam pages reach as `qtbridge` on the web channel. The page reads the machine's identity,
// follows the invigilator stations and the emergency command, and may keep the window on top or hold the
// emergency state. The channel offers a page only the public methods and the signals, so the two private slots
// that the invigilator link drives stay out of a page's reach.
class CWebBridge : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString mac READ mac CONSTANT)
    Q_PROPERTY(QString ip READ ip CONSTANT)
    Q_PROPERTY(QJsonObject sysinfo READ sysinfo CONSTANT)
    Q_PROPERTY(QJsonArray neipcs READ neipcs WRITE writeNeipcs NOTIFY neipcsChanged)
    Q_PROPERTY(bool emergency READ emergency WRITE writeEmergency NOTIFY emergencyChanged)

public:
    explicit CWebBridge(QObject *parent = nullptr);

    QString mac() const;
    QString ip() const;
    QJsonObject sysinfo() const;
    QJsonArray neipcs() const { return m_neipcs; }
    bool emergency() const { return m_emergency; }

    // Property writers: store and notify only when the value changes.
    void writeNeipcs(const QJsonArray &neipcs);
    void writeEmergency(bool emergency);

signals:
    void neipcsChanged();
    void emergencyChanged();

    // Public and private slots interleave so that the methods keep their documented order.
public slots:
    void setTopLevel(bool flag);

private slots:
    void setNeipcs(QJsonArray neipcs);

public slots:
    void setEmerLock(bool bLock);

private slots:
    void setEmergency(bool flag);

private:
    QJsonArray m_neipcs;
    bool m_emergency = false;
};
