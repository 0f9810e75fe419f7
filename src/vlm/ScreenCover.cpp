/*
 * Keeps one blank cover window on each screen other than the exam window's. Any change to a
 * screen's geometry, the addition or removal of a screen, and the exam window moving to another
 * screen all lead to update(). update() deletes the covers of screens that are gone or that now
 * hold the exam, fits the remaining covers to their screens, makes covers for screens without one
 * and then emits screensChanged. Covers are top-level widgets held only in m_covers and deleted
 * with this object.
 */
#include "vlm/ScreenCover.h"

#include "common/hook/hook.h"

#include <QDebug>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

namespace {

QWidget *makeCover(QScreen *screen)
{
    // A tool window: no taskbar entry; it never takes the focus from the exam.
    auto *cover = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                           Qt::WindowDoesNotAcceptFocus);
    cover->setObjectName(QStringLiteral("screenCover"));
    cover->setAttribute(Qt::WA_ShowWithoutActivating);
    cover->setStyleSheet(QStringLiteral("background: black; color: #808080; font-size: 18pt;"));
    auto *layout = new QVBoxLayout(cover);
    auto *text = new QLabel(QStringLiteral("考试进行中"), cover);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    cover->setAccessibleName(text->text());
    cover->setGeometry(screen->geometry());
    // Creates the native window, so that windowHandle() is not null in the calls below.
    cover->winId();
    cover->windowHandle()->setScreen(screen);
    cover->show();
    util::setTopMost(cover->windowHandle(), true);
    util::coverScreen(cover->windowHandle(), screen);
    return cover;
}

} // namespace

ScreenCover::ScreenCover(QWidget *examWindow, QObject *parent) : QObject(parent), m_exam(examWindow)
{
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen *screen) {
        watch(screen);
        update();
    });
    // Queued, so update runs after the removal has finished rather than from inside the signal.
    connect(qApp, &QGuiApplication::screenRemoved, this, &ScreenCover::update, Qt::QueuedConnection);
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *screen : screens)
        watch(screen);
    if (m_exam) {
        // Creates the exam's native window, so that its windowHandle() exists for the
        // screenChanged connection.
        m_exam->winId();
        connect(m_exam->windowHandle(), &QWindow::screenChanged, this, &ScreenCover::update);
    }
    update();
}

ScreenCover::~ScreenCover()
{
    qDeleteAll(m_covers);
}

void ScreenCover::watch(QScreen *screen)
{
    // UniqueConnection: a screen passed here twice is still connected only once.
    connect(screen, &QScreen::geometryChanged, this, &ScreenCover::update, Qt::UniqueConnection);
}

void ScreenCover::update()
{
    // When there is no exam window, because none was given or it has been deleted, the primary
    // screen counts as the exam's and stays uncovered.
    QScreen *exam = m_exam ? m_exam->screen() : QGuiApplication::primaryScreen();
    const QList<QScreen *> screens = QGuiApplication::screens();
    // Gone, or now the exam's own screen: its cover goes.
    for (auto it = m_covers.begin(); it != m_covers.end();) {
        if (!screens.contains(it.key()) || it.key() == exam) {
            delete it.value();
            it = m_covers.erase(it);
        } else {
            ++it;
        }
    }
    for (QScreen *screen : screens) {
        if (screen == exam)
            continue;
        if (QWidget *cover = m_covers.value(screen)) {
            // An existing cover is fitted again, so a screen whose geometry changed is covered at
            // its new place.
            util::coverScreen(cover->windowHandle(), screen);
            continue;
        }
        qInfo().noquote() << "Screen" << screen->name() << "covered while the exam runs";
        m_covers.insert(screen, makeCover(screen));
    }
    emit screensChanged();
}
