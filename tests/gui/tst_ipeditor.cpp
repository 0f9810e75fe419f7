#include "common/widgets/IPEditor.h"
#include "support/ModalAnswer.h"
#include "support/TypeKeys.h"

#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

// The editor in a window of its own, with one more line edit to leave it for.
class TestIPEditor : public QObject
{
    Q_OBJECT

private:
    // Owns the whole window; resetting it also deletes the editor and the extra line edit, which
    // are its children.
    std::unique_ptr<QWidget> m_window;
    // Not owning; valid only between init and cleanup.
    IPEditor *m_editor = nullptr;

    // n runs 1 to 4 and is matched to the object names ip_1 to ip_4.
    QLineEdit *field(int n) const { return m_editor->findChild<QLineEdit *>(QStringLiteral("ip_%1").arg(n)); }
    // The field of the window that has the keyboard focus, 1 to 4; 0 for anything else.
    int focused() const
    {
        // Focus on the extra line edit gives 0, which is what setText's accepted rows expect.
        for (int n = 1; n <= 4; ++n) {
            if (m_window->focusWidget() == field(n))
                return n;
        }
        return 0;
    }

private slots:
    void init()
    {
        // A new window for each test function, so focus or text left behind by one row never
        // reaches the next.
        m_window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(m_window.get());
        m_editor = new IPEditor(m_window.get());
        layout->addWidget(m_editor);
        // Gives the focus a place outside the editor, so focused() can return 0.
        layout->addWidget(new QLineEdit(m_window.get()));
        m_window->show();
        m_window->activateWindow();
        // Typed keys and the focus checks depend on the window being active, so the test waits for
        // that first.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        // The seeded text that the expected results below are written against.
        QVERIFY(m_editor->setText(QStringLiteral("10.20.30.40")));
    }

    void cleanup() { m_window.reset(); }

    void startsAtLoopback()
    {
        // Built with no parent and never shown; only its starting text is read.
        IPEditor fresh;
        QCOMPARE(fresh.text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(fresh.metaObject()->className(), "IPEditor"); // the style sheet selects on it
    }

    // cursor: the cursor position in the starting field; -1 at the end, -2 all selected with the cursor at 0.
    void typing_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("text"); // the four fields, joined
        QTest::addColumn<int>("focus");
        // The text selected in the field named by focus after the keys; empty when nothing is
        // selected.
        QTest::addColumn<QString>("selected");

        // Three digits fill field 1, so the editor moves to field 2 and selects its 20, ready to
        // be typed over.
        QTest::newRow("1, 9, 2 moves on with the next field selected") << 1 << "" << -1 << "192"
                                                                       << "192.20.30.40" << 2 << "20";
        QTest::newRow("a dot after one digit moves on") << 2 << "" << -1 << "1."
                                                        << "10.1.30.40" << 3 << "30";
        QTest::newRow("a dot after two digits moves on") << 3 << "" << -1 << "25."
                                                         << "10.20.25.40" << 4 << "40";
        QTest::newRow("a dot in an empty field is dropped") << 3 << "" << -1 << "."
                                                            << "10.20..40" << 3 << "";
        // In field 4 the dot is dropped and the digits join, so 1 and 2 become 12.
        QTest::newRow("a dot in the last field is dropped") << 4 << "" << -1 << "1.2"
                                                            << "10.20.30.12" << 4 << "";
        QTest::newRow("a whole address typed with its dots") << 1 << "" << -1 << "10.0.0.7"
                                                             << "10.0.0.7" << 4 << "";
        // The letter and the minus are dropped and only 1 lands in field 2, which keeps the focus.
        QTest::newRow("only digits and dots are taken") << 2 << "" << -1 << "a1-"
                                                        << "10.1.30.40" << 2 << "";
        QTest::newRow("Backspace in an empty last field moves back") << 4 << "" << -1 << "\b"
                                                                     << "10.20.30." << 3 << "";
        QTest::newRow("Backspace at the start of a field moves back") << 2 << "20" << 0 << "\b"
                                                                      << "10.20.30.40" << 1 << "";
        // The first Backspace leaves empty field 3 for field 2, and the second deletes the last
        // digit of its 20, giving 10.2..40.
        QTest::newRow("Backspace goes on deleting in the previous field") << 3 << "" << -1 << "\b\b"
                                                                          << "10.2..40" << 2 << "";
        QTest::newRow("Backspace inside a field deletes") << 3 << "30" << -1 << "\b"
                                                          << "10.20.3.40" << 3 << "";
        // The cursor is at 0, yet a selection is present, so Backspace deletes the selection
        // instead of moving back.
        QTest::newRow("Backspace deletes a selection that reaches the start") << 2 << "20" << -2 << "\b"
                                                                              << "10..30.40" << 2 << "";
        QTest::newRow("Backspace in an empty first field stays") << 1 << "" << -1 << "\b"
                                                                 << ".20.30.40" << 1 << "";
        QTest::newRow("Backspace at the start of the first field stays") << 1 << "10" << 0 << "\b"
                                                                         << "10.20.30.40" << 1 << "";
    }

    void typing()
    {
        QFETCH(int, start);
        QFETCH(QString, initial);
        QFETCH(int, cursor);
        QFETCH(QString, keys);
        QFETCH(QString, text);
        QFETCH(int, focus);
        QFETCH(QString, selected);

        QLineEdit *first = field(start);
        first->setText(initial);
        first->setFocus();
        if (cursor == -2)
            first->setSelection(initial.size(), -initial.size());
        else
            first->setCursorPosition(cursor < 0 ? initial.size() : cursor);
        // Confirms the starting focus before anything is typed, so a wrong result points at the
        // keys.
        QCOMPARE(focused(), start);

        // Plain typing must raise no box; the check after the keys depends on this being in place
        // first.
        const ModalAnswer answer(QStringLiteral("确定"));
        QVERIFY(typeKeys(keys));
        QCOMPARE(m_editor->text(), text);
        QCOMPARE(focused(), focus);
        QCOMPARE(field(focus)->selectedText(), selected);
        QVERIFY(!answer.answered());
    }

    void rangeCheckedWhenEditingEnds_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("corrected");
        QTest::addColumn<int>("focus");
        QTest::addColumn<QString>("message");

        // The first field takes 1 to 223 and the others 0 to 255; the message quotes the number
        // that was typed.
        const QString first = QStringLiteral("%1不是有效项,请指定一个介于1到223之间的值");
        const QString other = QStringLiteral("%1不是有效项,请指定一个介于0到255之间的值");
        QTest::newRow("first field 0") << 1 << "0\t"
                                       << "1" << 1 << first.arg(0);
        // A third digit ends editing without Tab: 224 is replaced by 223, a message appears, and
        // field 1 keeps the focus.
        QTest::newRow("first field 224") << 1 << "224"
                                         << "223" << 1 << first.arg(224);
        QTest::newRow("first field 00") << 1 << "00\t"
                                        << "1" << 1 << first.arg(0);
        QTest::newRow("first field 223") << 1 << "223"
                                         << "223" << 2 << "";
        // A valid value written with a leading zero is stored without it, and focus moves on to
        // field 2.
        QTest::newRow("first field 012") << 1 << "012"
                                         << "12" << 2 << "";
        QTest::newRow("second field 0") << 2 << "0\t"
                                        << "0" << 3 << "";
        QTest::newRow("third field 256") << 3 << "256"
                                         << "255" << 3 << other.arg(256);
        QTest::newRow("third field 007") << 3 << "007"
                                         << "7" << 4 << "";
        QTest::newRow("last field 300, left with Tab") << 4 << "300\t"
                                                       << "255" << 4 << other.arg(300);
        QTest::newRow("last field 999, ended with Return") << 4 << "999\r"
                                                           << "255" << 4 << other.arg(999);
        // Backspace empties the selected field; an empty field gets neither a correction nor a
        // message.
        QTest::newRow("an empty field is left alone") << 2 << "\b\t"
                                                      << "" << 3 << "";
    }

    void rangeCheckedWhenEditingEnds()
    {
        QFETCH(int, start);
        QFETCH(QString, keys);
        QFETCH(QString, corrected);
        QFETCH(int, focus);
        QFETCH(QString, message);

        field(start)->setFocus();
        // Selecting all makes the typed keys replace the seeded text.
        field(start)->selectAll();
        // Filled in by the handler only when a box appears; with no box they keep these defaults.
        QWidget *owner = nullptr;
        bool inFront = false;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        const ModalAnswer answer(QStringLiteral("确定"), [&](QMessageBox *box) {
            owner = box->parentWidget();
            icon = box->icon();
            // Answered once it is in front, as a person would; a box closed before the window manager has
            // even focused it can leave no window active.
            inFront = QTest::qWaitForWindowActive(box);
        });
        QVERIFY(typeKeys(keys));

        QCOMPARE(field(start)->text(), corrected);
        // A box must appear exactly when the row expects a message.
        QCOMPARE(answer.answered(), !message.isEmpty());
        if (answer.answered()) {
            QCOMPARE(answer.text(), message);
            QCOMPARE(answer.title(), QStringLiteral("提示"));
            QCOMPARE(answer.buttons(), QStringList{QStringLiteral("确定")});
            QCOMPARE(icon, QMessageBox::Information);
            // The box must belong to the editor's top-level window.
            QCOMPARE(owner, m_window->window());
            QVERIFY(inFront);
        }
        // The corrected field keeps the focus, also once the box has gone.
        // The window manager hands the focus back on its own time; on a loaded machine that can take seconds.
        QTRY_VERIFY_WITH_TIMEOUT(m_window->isActiveWindow(), 20000);
        QCOMPARE(focused(), focus);
    }

    void setText_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("text"); // the four fields, joined

        const QString before = QStringLiteral("10.20.30.40");
        QTest::newRow("an address") << "192.168.1.5" << true << "192.168.1.5";
        // Leading zeros are kept as given, unlike typed input, where 012 became 12.
        QTest::newRow("leading zeros kept") << "010.001.0.9" << true << "010.001.0.9";
        // A 0 in the first part is accepted with no message, unlike typing it into field 1.
        QTest::newRow("0 first, no range message") << "0.0.0.0" << true << "0.0.0.0";
        QTest::newRow("the highest") << "255.255.255.255" << true << "255.255.255.255";
        QTest::newRow("three parts") << "192.168.1" << false << before;
        QTest::newRow("a part above 255") << "256.1.1.1" << false << before;
        QTest::newRow("empty") << "" << false << before;
        QTest::newRow("an empty part") << "10..0.1" << false << before;
        QTest::newRow("a trailing dot") << "1.2.3.4." << false << before;
        QTest::newRow("five parts") << "1.2.3.4.5" << false << before;
        QTest::newRow("four digits") << "0192.168.1.5" << false << before;
        QTest::newRow("a space") << " 1.2.3.4" << false << before;
        QTest::newRow("other digits") << QStringLiteral("١٩٢.168.1.5") << false << before;
        QTest::newRow("a host name") << "station.local" << false << before;
    }

    void setText()
    {
        QFETCH(QString, ip);
        QFETCH(bool, accepted);
        QFETCH(QString, text);

        // The user is in the first field when the text is set.
        field(1)->setFocus();
        field(1)->selectAll();
        const ModalAnswer answer(QStringLiteral("确定"));
        QCOMPARE(m_editor->setText(ip), accepted);
        QCOMPARE(m_editor->text(), text);
        // An accepted text takes the focus out of field 1, while a rejected one leaves it there.
        QCOMPARE(focused(), accepted ? 0 : 1);
        // Lets any queued box show up before the check that none did.
        QCoreApplication::processEvents();
        QVERIFY(!answer.answered());
    }

    void textKeepsAnEmptyField()
    {
        field(2)->clear();
        // The fields are always joined with dots, so an empty field shows as nothing between two
        // dots.
        QCOMPARE(m_editor->text(), QStringLiteral("10..30.40"));
        field(1)->clear();
        field(4)->clear();
        QCOMPARE(m_editor->text(), QStringLiteral("..30."));
    }
};

QTEST_MAIN(TestIPEditor)
#include "tst_ipeditor.moc"
