#pragma once

#include <QFrame>
#include <QString>

namespace Ui {
class IPEditor;
}

class QLineEdit;

// An IPv4 address typed as four number fields with fixed dots between them. The cursor moves on after a third
// digit or a dot and back on Backspace at the start of a field; a field's range is checked when its editing
// ends. Entering a field (the first one when its window opens) selects its text, so that typing replaces it: a
// full field would take no digit. The class name is what the application style sheet selects on.
class IPEditor : public QFrame
{
    Q_OBJECT

public:
    explicit IPEditor(QWidget *parent = nullptr);
    ~IPEditor() override;

    // The four fields joined with dots, as they stand: an empty field leaves an empty part ("10..0.1").
    QString text() const;
    // Fills the fields from a dotted IPv4 text (leading zeros allowed, kept as they are) and takes the keyboard
    // focus out of them; false, with nothing changed, otherwise. No range message is shown for such a text.
    bool setText(const QString &ip);
    // What a screen reader calls the editor; each field is "<name> 第N段".
    void setAddressName(const QString &name);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void textChanged_ip1(const QString &text);
    void textChanged_ip2(const QString &text);
    void textChanged_ip3(const QString &text);
    void textChanged_ip4(const QString &text);
    void editingFinished_ip1();
    void editingFinished_ip2();

private:
    void moveOn(QLineEdit *field, QLineEdit *next, const QString &text);
    void checkRange(int lowest, int highest);

    Ui::IPEditor *ui;
    // The field that Backspace moved back into keeps its text unselected, so that the next Backspace deletes one
    // digit, not the field.
    QLineEdit *m_movingBackTo = nullptr;
    QLineEdit *m_clickedInto = nullptr; // focused by a press whose release is still to come
};
