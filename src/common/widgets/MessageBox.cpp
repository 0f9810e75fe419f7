/*
 * Wraps QMessageBox with caller-named buttons and reports the answer as the index of the button
 * clicked. addButtons creates the buttons and sets the default and escape choices. clickedIndex
 * maps the clicked button back to its index, or to -1 when it is none of them. showMessageBox and
 * showNotice block in exec. askMessageBox, askConfirmation and openNotice open the box, answer
 * through a callback once it finishes, and let it delete itself on close.
 */
#include "common/widgets/MessageBox.h"

#include <QPushButton>

namespace util {

namespace {

QList<QPushButton *> addButtons(QMessageBox &box, const QStringList &buttons, int defaultButton, int escapeButton)
{
    QList<QPushButton *> added;
    for (const QString &label : buttons) {
        // ActionRole keeps the box from picking an escape button by itself.
        added << box.addButton(label, QMessageBox::ActionRole);
    }
    // An index out of range, such as -1, leaves the box without a default or escape button.
    if (defaultButton >= 0 && defaultButton < added.size())
        box.setDefaultButton(added.at(defaultButton));
    if (escapeButton >= 0 && escapeButton < added.size())
        box.setEscapeButton(added.at(escapeButton));
    return added;
}

int clickedIndex(const QMessageBox &box, const QList<QPushButton *> &added)
{
    // indexOf gives -1 when no button was clicked or the clicked one is not among those added.
    return static_cast<int>(added.indexOf(qobject_cast<QPushButton *>(box.clickedButton())));
}

} // namespace

int showMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                   const QStringList &buttons, int defaultButton, int escapeButton)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    const QList<QPushButton *> added = addButtons(box, buttons, defaultButton, escapeButton);
    box.exec();
    return clickedIndex(box, added);
}

void askMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                   const QStringList &buttons, int defaultButton, int escapeButton, std::function<void(int)> answered)
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::NoButton, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QList<QPushButton *> added = addButtons(*box, buttons, defaultButton, escapeButton);
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, added, answered = std::move(answered)](int) { answered(clickedIndex(*box, added)); });
    box->open();
}

void askConfirmation(QWidget *parent, const QString &title, const QString &text, std::function<void(bool)> answered,
                     bool yesByDefault)
{
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QList<QPushButton *> added =
        addButtons(*box, {QStringLiteral("是"), QStringLiteral("否")}, yesByDefault ? 0 : 1, 1);
    // A mnemonic in the text would change the words the box is known by; a shortcut does the same job.
    added.at(0)->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Y));
    added.at(1)->setShortcut(QKeySequence(Qt::ALT | Qt::Key_N));
    added.at(0)->setAccessibleDescription(QStringLiteral("Alt+Y"));
    added.at(1)->setAccessibleDescription(QStringLiteral("Alt+N"));
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, added, answered = std::move(answered)](int) { answered(clickedIndex(*box, added) == 0); });
    box->open();
}

void showNotice(QWidget *parent, const QString &text, bool warn)
{
    showMessageBox(parent, warn ? QMessageBox::Warning : QMessageBox::Information,
                   warn ? QStringLiteral("警告") : QStringLiteral("提示"), text, {QStringLiteral("确定")}, 0, 0);
}

void openNotice(QWidget *parent, const QString &text, bool warn)
{
    // The empty callback ignores the answer, and the box opens without blocking the caller.
    askMessageBox(parent, warn ? QMessageBox::Warning : QMessageBox::Information,
                  warn ? QStringLiteral("警告") : QStringLiteral("提示"), text, {QStringLiteral("确定")}, 0, 0,
                  [](int) {});
}

} // namespace util
