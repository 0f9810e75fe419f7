#include "MessageBox.h"

#include <QPushButton>

namespace util {

int showMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                   const QStringList &buttons, int defaultButton, int escapeButton)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    QList<QPushButton *> added;
    for (const QString &label : buttons) {
        // ActionRole keeps the box from picking an escape button by itself.
        added << box.addButton(label, QMessageBox::ActionRole);
    }
    if (defaultButton >= 0 && defaultButton < added.size())
        box.setDefaultButton(added.at(defaultButton));
    if (escapeButton >= 0 && escapeButton < added.size())
        box.setEscapeButton(added.at(escapeButton));
    box.exec();
    return static_cast<int>(added.indexOf(qobject_cast<QPushButton *>(box.clickedButton())));
}

void showNotice(QWidget *parent, const QString &text, bool warn)
{
    showMessageBox(parent, warn ? QMessageBox::Warning : QMessageBox::Information,
                   warn ? QStringLiteral("警告") : QStringLiteral("提示"), text, {QStringLiteral("确定")}, 0, 0);
}

} // namespace util
