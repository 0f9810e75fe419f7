#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

class QScreen;
class QWidget;

// While it lives, every screen but the exam window's shows a blank window above all others, so that a second
// screen shows neither the desktop nor another program. Screens that are added, removed or moved, and the exam
// window moving to another screen, are followed.
class ScreenCover : public QObject
{
    Q_OBJECT

public:
    explicit ScreenCover(QWidget *examWindow, QObject *parent = nullptr);
    ~ScreenCover() override;

    // The cover of each screen that has one.
    QHash<QScreen *, QWidget *> covers() const { return m_covers; }

signals:
    // The screens changed; the covers have followed.
    void screensChanged();

private:
    void update();
    void watch(QScreen *screen);

    QPointer<QWidget> m_exam;
    QHash<QScreen *, QWidget *> m_covers;
};
