#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>

// Clicks the button of `box` whose text is `text`; false when it has none.
inline bool clickButton(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *b : box->buttons()) {
        if (b->text() == text) {
            b->click();
            return true;
        }
    }
    return false;
}

// Answers the next modal message box by clicking the button with `buttonText`, polling from the event loop
// so that the code under test may open the box from a nested exec(). `inspect` sees the box first.
class ModalAnswer : public QObject
{
public:
    explicit ModalAnswer(QString buttonText, std::function<void(QMessageBox *)> inspect = {})
        : m_buttonText(std::move(buttonText)), m_inspect(std::move(inspect))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }

    bool answered() const { return m_answered; }
    QString title() const { return m_title; }
    QString text() const { return m_text; }
    QStringList buttons() const { return m_buttons; }

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        m_timer.stop();
        m_title = box->windowTitle();
        m_text = box->text();
        for (QAbstractButton *b : box->buttons())
            m_buttons << b->text();
        if (m_inspect)
            m_inspect(box);
        m_answered = clickButton(box, m_buttonText);
    }

    QString m_buttonText;
    std::function<void(QMessageBox *)> m_inspect;
    QTimer m_timer;
    bool m_answered = false;
    QString m_title;
    QString m_text;
    QStringList m_buttons;
};
