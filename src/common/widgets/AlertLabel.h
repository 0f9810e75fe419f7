#pragma once

#include <QLabel>

// A line that tells the user what went wrong, for example why an input was refused. Assistive technologies see
// it as an alert and hear each new text as it is set, without having to move to it.
class AlertLabel : public QLabel
{
    Q_OBJECT

public:
    explicit AlertLabel(QWidget *parent = nullptr);

    // Sets the text and announces it; an empty text clears the line quietly.
    void setAlert(const QString &text);
};
