#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

// The object that exam pages reach as `qtbridge` on the web channel. The page reads the machine's identity,
// follows the invigilator stations and the emergency command, and may keep the window on top or hold the
// emergency state. Only pages of the exam site hold the channel (see CWebChannel). The channel offers a page only the
// public methods and the signals, so the two private slots that the invigilator link drives stay out of a page's reach.
class CWebBridge : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString mac READ mac CONSTANT)
    Q_PROPERTY(QString ip READ ip CONSTANT)
    Q_PROPERTY(QJsonObject sysinfo READ sysinfo CONSTANT)
    Q_PROPERTY(QJsonArray neipcs READ neipcs WRITE writeNeipcs NOTIFY neipcsChanged)
    Q_PROPERTY(bool emergency READ emergency WRITE writeEmergency NOTIFY emergencyChanged)
    Q_PROPERTY(QJsonArray checks READ checks WRITE writeChecks NOTIFY checksChanged)

public:
    explicit CWebBridge(QObject *parent = nullptr);

    QString mac() const;
    QString ip() const;
    // The machine's description, and the web engine's name and version under "engine".
    QJsonObject sysinfo() const;
    QJsonArray neipcs() const { return m_neipcs; }
    // The invigilator's last command, as AppState holds it: it follows every command, also while the page's
    // emergency lock keeps the browser as it is.
    bool emergency() const;
    // The environment checks' current findings, so that the exam site can record them.
    QJsonArray checks() const;

    // The station list is the invigilator link's, not a page's: nothing is stored, and the pages hear the real
    // list again.
    void writeNeipcs(const QJsonArray &neipcs);
    // The emergency state is the invigilator's, not a page's: nothing is stored, and the pages hear the real
    // value again.
    void writeEmergency(bool emergency);
    // The findings are the client's, not a page's: nothing is stored, and the pages hear the real list again.
    void writeChecks(const QJsonArray &checks);

signals:
    void neipcsChanged();
    void emergencyChanged();
    void checksChanged();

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
    // The two public slots act only when every page that could have made the call shows the exam site.
    static bool callerIsExamPage(const char *call);

    QJsonArray m_neipcs;
};
