#include "common/widgets/IPEditor.h"
#include "ui_IPEditor.h"

#include "common/widgets/MessageBox.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>

IPEditor::IPEditor(QWidget *parent) : QFrame(parent), ui(new Ui::IPEditor)
{
    ui->setupUi(this);

    // Digits and dots only: a dot is how the user says "next field", and the text-changed handlers take it out.
    auto *validator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]{0,4}")), this);
    for (QLineEdit *field : {ui->ip_1, ui->ip_2, ui->ip_3, ui->ip_4})
        field->setValidator(validator);

    connect(ui->ip_1, &QLineEdit::textChanged, this, &IPEditor::textChanged_ip1);
    connect(ui->ip_2, &QLineEdit::textChanged, this, &IPEditor::textChanged_ip2);
    connect(ui->ip_3, &QLineEdit::textChanged, this, &IPEditor::textChanged_ip3);
    connect(ui->ip_4, &QLineEdit::textChanged, this, &IPEditor::textChanged_ip4);
    connect(ui->ip_1, &QLineEdit::editingFinished, this, &IPEditor::editingFinished_ip1);
    connect(ui->ip_2, &QLineEdit::editingFinished, this, &IPEditor::editingFinished_ip2);
    connect(ui->ip_3, &QLineEdit::editingFinished, this, &IPEditor::editingFinished_ip2);
    connect(ui->ip_4, &QLineEdit::editingFinished, this, &IPEditor::editingFinished_ip2);

    for (QLineEdit *field : {ui->ip_1, ui->ip_2, ui->ip_3, ui->ip_4})
        field->installEventFilter(this);
    setAddressName(QStringLiteral("地址"));
}

void IPEditor::setAddressName(const QString &name)
{
    setAccessibleName(name);
    int n = 0;
    for (QLineEdit *field : {ui->ip_1, ui->ip_2, ui->ip_3, ui->ip_4})
        field->setAccessibleName(QStringLiteral("%1 第%2段").arg(name).arg(++n));
}

IPEditor::~IPEditor()
{
    delete ui;
}

QString IPEditor::text() const
{
    return QStringLiteral("%1.%2.%3.%4").arg(ui->ip_1->text(), ui->ip_2->text(), ui->ip_3->text(), ui->ip_4->text());
}

bool IPEditor::setText(const QString &ip)
{
    static const QRegularExpression dotted(QRegularExpression::anchoredPattern(
        QStringLiteral(R"(((([01]?\d?\d)|(2[0-4]\d)|(25[0-5]))\.){3}(([01]?\d?\d)|(2[0-4]\d)|(25[0-5])))")));
    if (!dotted.match(ip).hasMatch())
        return false;
    const QStringList parts = ip.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return false;

    // A text set from outside is taken as it stands: the typing aids would hop the focus through the fields, and
    // each hop would range-check and rewrite the field left behind (a stored "0.1.2.3" would raise a message box,
    // "010" would turn into "10" or not depending on where the focus was).
    const QSignalBlocker quiet1(ui->ip_1);
    const QSignalBlocker quiet2(ui->ip_2);
    const QSignalBlocker quiet3(ui->ip_3);
    const QSignalBlocker quiet4(ui->ip_4);
    ui->ip_1->setText(parts.at(0));
    ui->ip_2->setText(parts.at(1));
    ui->ip_3->setText(parts.at(2));
    ui->ip_4->setText(parts.at(3));
    // No field is left half-edited by the user.
    for (QLineEdit *field : {ui->ip_1, ui->ip_2, ui->ip_3, ui->ip_4})
        field->clearFocus();
    return true;
}

bool IPEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (auto *field = qobject_cast<QLineEdit *>(watched)) {
        if (event->type() == QEvent::FocusIn && field != m_movingBackTo) {
            // A click places the cursor after the focus has arrived: the selection waits for the button's release,
            // and a drag's own selection stays.
            if (static_cast<QFocusEvent *>(event)->reason() == Qt::MouseFocusReason)
                m_clickedInto = field;
            else
                field->selectAll();
        } else if (event->type() == QEvent::MouseButtonRelease && field == m_clickedInto) {
            m_clickedInto = nullptr;
            if (!field->hasSelectedText())
                field->selectAll();
        } else if (event->type() == QEvent::FocusOut && field == m_clickedInto) {
            m_clickedInto = nullptr;
        }
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Backspace) {
        QLineEdit *previous = nullptr;
        if (watched == ui->ip_2)
            previous = ui->ip_1;
        else if (watched == ui->ip_3)
            previous = ui->ip_2;
        else if (watched == ui->ip_4)
            previous = ui->ip_3;
        const auto *field = qobject_cast<QLineEdit *>(watched);
        // A selection reaching back to the start is still the user's to delete.
        if (previous && field &&
            (field->text().isEmpty() || (field->cursorPosition() == 0 && !field->hasSelectedText()))) {
            m_movingBackTo = previous;
            previous->setFocus();
            m_movingBackTo = nullptr;
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void IPEditor::moveOn(QLineEdit *field, QLineEdit *next, const QString &text)
{
    QString digits = text;
    digits.remove(QLatin1Char('.'));
    if (text.size() >= 3 || (text.size() == 2 && text.contains(QLatin1Char('.')))) {
        field->setText(digits);
        next->setFocus();
        next->selectAll();
    } else if (text.contains(QLatin1Char('.'))) {
        // A dot in an empty field has nothing to finish.
        field->setText(digits);
    }
}

void IPEditor::textChanged_ip1(const QString &text)
{
    moveOn(ui->ip_1, ui->ip_2, text);
}

void IPEditor::textChanged_ip2(const QString &text)
{
    moveOn(ui->ip_2, ui->ip_3, text);
}

void IPEditor::textChanged_ip3(const QString &text)
{
    moveOn(ui->ip_3, ui->ip_4, text);
}

void IPEditor::textChanged_ip4(const QString &text)
{
    if (text.contains(QLatin1Char('.'))) {
        QString digits = text;
        ui->ip_4->setText(digits.remove(QLatin1Char('.')));
    }
}

void IPEditor::editingFinished_ip1()
{
    checkRange(1, 223);
}

void IPEditor::editingFinished_ip2()
{
    checkRange(0, 255);
}

void IPEditor::checkRange(int lowest, int highest)
{
    auto *field = qobject_cast<QLineEdit *>(sender());
    if (!field || field->text().isEmpty())
        return;
    const int value = field->text().toInt(nullptr, 10);
    if (value < lowest || value > highest) {
        field->setFocus();
        {
            // A three-digit bound would otherwise move the cursor on, away from the field being corrected.
            const QSignalBlocker quiet(field);
            field->setText(QString::number(value < lowest ? lowest : highest));
        }
        // Owned by the editor's window: a box without an owner opens behind a locked client's always-on-top
        // window on Windows, where nobody could see or answer it.
        const QPointer<QLineEdit> corrected(field);
        util::showNotice(
            window(), QStringLiteral("%1不是有效项,请指定一个介于%2到%3之间的值").arg(value).arg(lowest).arg(highest),
            false);
        // Window managers differ in where the focus goes once the box has closed, and some leave no window
        // active at all; the user is still correcting this field, so it takes the keyboard back.
        if (corrected) {
            corrected->window()->activateWindow();
            corrected->setFocus();
        }
        return;
    }
    field->setText(QString::number(value));
}
