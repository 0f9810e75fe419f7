#pragma once

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

// Sees every dialog the code under test shows (QMessageBox included), each time it is shown, and hands it to
// `handler` from the dialog's own modal loop. Unlike polling the active modal widget, a dialog that is shown
// again (the update prompt after a failed download) or that closes itself quickly is never missed.
// `shown()` lists the object names (or, for message boxes, the titles) in the order they appeared.
class DialogWatcher : public QObject
{
public:
    using Handler = std::function<void(QDialog *)>;

    explicit DialogWatcher(Handler handler) : m_handler(std::move(handler)) { qApp->installEventFilter(this); }
    ~DialogWatcher() override { qApp->removeEventFilter(this); }

    QStringList shown() const { return m_shown; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto *dialog = qobject_cast<QDialog *>(watched);
        if (!dialog || !dialog->isWindow())
            return false;
        m_shown << (dialog->objectName().isEmpty() ? dialog->windowTitle() : dialog->objectName());
        QPointer<QDialog> guard(dialog);
        // The show event comes before the dialog's loop runs; act once that loop is spinning.
        QTimer::singleShot(0, this, [this, guard] {
            if (guard && guard->isVisible())
                m_handler(guard);
        });
        return false;
    }

private:
    Handler m_handler;
    QStringList m_shown;
};
