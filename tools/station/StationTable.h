#pragma once

#include "station/StationServer.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QObject>
#include <QStringList>

class QTableWidget;

// The room's table in the station's window: one row per client, found by its address so that sorting and the
// filter keep the selection with its clients; a background and an icon per state; a font that the invigilator
// can read from a step away and zoom. Everything a client sends is shown as the text it is.
class StationTable : public QObject
{
    Q_OBJECT

public:
    struct Counts
    {
        int online = 0;
        int emergency = 0; // online and in emergency mode
        int noAnswer = 0;
        int offline = 0;
        int unlocked = 0;  // running unlocked, or its lock does not hold
        int flagged = 0;   // a check asks the invigilator to look
        int blocked = 0;   // a check holds the exam back
        int incidents = 0; // something broke the lock
    };

    // What a cell's colour says beyond its words.
    enum class Tone
    {
        Plain,
        Warning, // deserves a look
        Alarm,   // needs the invigilator now
    };

    // Becomes a child of `table`.
    explicit StationTable(QTableWidget *table);

    Counts show(const QList<StationClient> &clients);
    // The line above the table.
    static QString describe(const Counts &counts);
    // The text colour of a cell of this tone on a row that is not coloured as a whole.
    static QColor textColour(Tone tone);
    // Addresses of the selected rows that the filter leaves visible.
    QStringList selectedClients() const;
    // Shows only the rows with a cell that contains `text`; all for an empty text.
    void setFilter(const QString &text);
    // Steps up (positive) or down from the current size; resetZoom() goes back to the readable default.
    void zoom(int steps);
    void resetZoom();

private:
    void applyFilter();
    void applyZoom();

    QTableWidget *m_table;
    QString m_filter;
    QFont m_baseFont;
    int m_zoomSteps = 0;
};
