/*
 * Drives the NeipcInput dialog through QtTest the way a user would. Each test stores an address
 * under Neipc/PreferIp in the CUserConfig singleton, opens the dialog, then types into the
 * IPEditor's four fields or clicks its buttons. It then checks the fields, the info label, the
 * neipcPrefer emissions caught by a spy, and the setting both in memory and in the INI file.
 * initTestCase points the singleton at a file in a temporary directory, init makes a fresh spy,
 * and cleanup destroys the dialog and spy before writing the default address back and syncing it.
 * Each data-driven test pairs a _data function of rows with a body that fetches them by column
 * name.
 */
#include "common/widgets/IPEditor.h"
#include "support/AccessibleTree.h"
#include "support/ModalAnswer.h"
#include "support/TypeKeys.h"
#include "vlm/App/AppEvent.h"
#include "vlm/Config/CUserConfig.h"
#include "vlm/NeipcUi/NeipcInput.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// The key is shared by the dialog and these checks; storedInFile reads the same key straight from
// the INI file to tell a synced value from one only held in memory.
const QString kPreferIp = QStringLiteral("Neipc/PreferIp");
} // namespace

class TestNeipcInput : public QObject
{
    Q_OBJECT

private:
    // Holds user.ini for the whole run, so it must stay valid until cleanupTestCase has synced.
    QTemporaryDir m_dir;
    // Recreated by each call to open and destroyed in cleanup, so no dialog carries over into the
    // next test.
    std::unique_ptr<NeipcInput> m_dialog;
    // Records each neipcPrefer emission of the current test; announced turns the recorded argument
    // lists into addresses.
    std::unique_ptr<QSignalSpy> m_announced;

    // The setting is written before the dialog is constructed, so the dialog opens on it; waiting
    // until the window is active lets focus checks and typed keys reach it.
    void open(const QString &stored)
    {
        CUserConfig::instance()->setValue(kPreferIp, stored);
        m_dialog = std::make_unique<NeipcInput>();
        m_dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
    }
    // These helpers find children by object name on every call, so they depend on edit_ip,
    // label_info, ip_1 to ip_4 and the btn_ names staying as they are.
    IPEditor *editor() const { return m_dialog->findChild<IPEditor *>(QStringLiteral("edit_ip")); }
    QString info() const { return m_dialog->findChild<QLabel *>(QStringLiteral("label_info"))->text(); }
    void click(const char *button)
    {
        QTest::mouseClick(m_dialog->findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
    }
    // Types into a field as a person who tabbed into it: its text selected, typing replaces it.
    bool typeInto(int field, const QString &keys)
    {
        // Fields are numbered 1 to 4 from the left, matching the ip_%1 object names.
        auto *edit = editor()->findChild<QLineEdit *>(QStringLiteral("ip_%1").arg(field));
        edit->setFocus(Qt::TabFocusReason);
        edit->selectAll(); // also when it had the focus already
        // Its bool result is checked by every caller with QVERIFY.
        return typeKeys(keys);
    }
    QStringList announced() const
    {
        QStringList ips;
        for (const QList<QVariant> &args : *m_announced)
            ips << args.first().toString();
        return ips;
    }
    QString storedInFile() const
    {
        // A fresh QSettings on the same file sees only what has reached the disk, so a match here
        // shows the value was synced and not merely set in memory.
        return QSettings(CUserConfig::instance()->fileName(), QSettings::IniFormat).value(kPreferIp).toString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        CUserConfig::instance()->init(m_dir.filePath(QStringLiteral("user.ini")), false, 0);
    }

    // The settings object outlives the test object: nothing may be left to write into the removed directory.
    void cleanupTestCase() { CUserConfig::instance()->sync(); }

    // A new spy per test, so announced() holds only the current test's emissions.
    void init() { m_announced = std::make_unique<QSignalSpy>(AppEvent::instance(), &AppEvent::neipcPrefer); }

    void cleanup()
    {
        m_dialog.reset();
        m_announced.reset();
        CUserConfig::instance()->setValue(kPreferIp, QStringLiteral("127.0.0.1"));
        CUserConfig::instance()->sync();
    }

    void showsTheStoredAddress_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("the default") << "127.0.0.1"
                                     << "127.0.0.1";
        QTest::newRow("a station") << "192.168.1.50"
                                   << "192.168.1.50";
        // 10..0.1 has an empty field, so the editor keeps its own starting text instead of the
        // stored one.
        QTest::newRow("not an address: the editor's own") << "10..0.1"
                                                          << "127.0.0.1";
    }

    void showsTheStoredAddress()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        open(stored);
        QCOMPARE(editor()->text(), shown);
        QCOMPARE(info(), QString());
        QCOMPARE(m_dialog->windowTitle(), QStringLiteral("选择监考端"));
        QVERIFY(!(m_dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
        // Ready for typing: the first field has the keyboard with its text selected, so that typing replaces it.
        auto *first = editor()->findChild<QLineEdit *>(QStringLiteral("ip_1"));
        QTRY_VERIFY(first->hasFocus());
        QCOMPARE(first->selectedText(), shown.section(QLatin1Char('.'), 0, 0));
    }

    // A screen reader names every field by its place in the address, and hears a refusal without moving to it.
    void readsAsAScreenReaderWould()
    {
        open(QStringLiteral("127.0.0.1"));
        QCOMPARE(unnamedControls(m_dialog.get()), QStringList());
        for (int n = 1; n <= 4; ++n) {
            QCOMPARE(accessibleName(editor()->findChild<QLineEdit *>(QStringLiteral("ip_%1").arg(n))),
                     QStringLiteral("监考端地址 第%1段").arg(n));
        }
        auto *line = m_dialog->findChild<QLabel *>(QStringLiteral("label_info"));
        QCOMPARE(accessibleRole(line), QAccessible::AlertMessage);
        // Backspace over the selected last field empties it, leaving the address incomplete, so
        // accepting is refused and the alert label gets its message.
        QVERIFY(typeInto(4, QStringLiteral("\b")));
        click("btn_accept");
        QCOMPARE(accessibleName(line), QStringLiteral("请输入完整的地址"));
    }

    // start 0: nothing typed; -1: typed from wherever the dialog put the keyboard. announce: what the invigilator link
    // is told, if anything.
    void accepting_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("clickAccept");
        QTest::addColumn<QString>("announce");
        QTest::addColumn<QString>("storedAfter");

        QTest::newRow("unchanged default: closes, nothing stored") << "127.0.0.1" << 0 << "" << true << ""
                                                                   << "127.0.0.1";
        QTest::newRow("unchanged, refused if typed now: closes, nothing stored")
            << "169.254.0.5" << 0 << "" << true << ""
            << "169.254.0.5";
        // Typing the stored address again counts as unchanged: the dialog closes accepted, with no
        // announcement.
        QTest::newRow("the stored address typed again") << "192.168.1.50" << 1 << "192.168.1.50" << true << ""
                                                        << "192.168.1.50";
        QTest::newRow("a new address") << "127.0.0.1" << 1 << "192.168.1.50" << true << "192.168.1.50"
                                       << "192.168.1.50";
        // The trailing \r is Enter, which accepts without clicking the button, so clickAccept is
        // false.
        QTest::newRow("a new address, Enter") << "127.0.0.1" << 1 << "10.1.2.3\r" << false << "10.1.2.3"
                                              << "10.1.2.3";
        // With start -1 the keys go to wherever the dialog put the focus, which is ip_1 with its
        // text selected, and they replace the whole address.
        QTest::newRow("typed at once, Enter") << "127.0.0.1" << -1 << "10.1.2.3\r" << false << "10.1.2.3"
                                              << "10.1.2.3";
        QTest::newRow("typed at once over a station, Enter")
            << "192.168.1.50" << -1 << "10.0.0.7\r" << false << "10.0.0.7"
            << "10.0.0.7";
        QTest::newRow("a subnet broadcast address is an address")
            << "127.0.0.1" << 1 << "192.168.1.255" << true << "192.168.1.255"
            << "192.168.1.255";
        // Only field 4 is replaced, its 9 becoming 10; the stored fields 010 and 001 are read as
        // decimal 10 and 1, giving 10.1.0.10.
        QTest::newRow("leading zeros read as they look") << "010.001.0.9" << 4 << "10" << true << "10.1.0.10"
                                                         << "10.1.0.10";
    }

    void accepting()
    {
        QFETCH(QString, stored);
        QFETCH(int, start);
        QFETCH(QString, keys);
        QFETCH(bool, clickAccept);
        QFETCH(QString, announce);
        QFETCH(QString, storedAfter);

        open(stored);
        // start 0 types nothing, so the address is accepted exactly as it was shown.
        if (start > 0) {
            QVERIFY(typeInto(start, keys));
        } else if (start < 0) {
            // typeKeys is given no widget here, so the test first waits for ip_1 to hold the
            // keyboard.
            QTRY_VERIFY(editor()->findChild<QLineEdit *>(QStringLiteral("ip_1"))->hasFocus());
            QVERIFY(typeKeys(keys));
        }
        if (clickAccept)
            click("btn_accept");

        // QTRY_ polls because Enter and the click may close the dialog only once the event loop
        // runs.
        QTRY_VERIFY(!m_dialog->isVisible());
        QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
        // An empty announce column stands for no emission at all.
        QCOMPARE(announced(), announce.isEmpty() ? QStringList() : QStringList{announce});
        QCOMPARE(CUserConfig::instance()->getString(kPreferIp, QString()), storedAfter);
        // Only a changed address is checked on disk; unchanged rows write nothing new.
        if (!announce.isEmpty())
            QCOMPARE(storedInFile(), storedAfter); // on disk at once
    }

    // keys typed from the first field, or else `ip` set into the editor.
    void refusing_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("message");

        const QString unreachable = QStringLiteral("无法访问的地址");
        QTest::newRow("loopback") << "127.0.0.2"
                                  << ""
                                  << "127.0.0.2" << unreachable;
        QTest::newRow("link-local") << "169.254.0.5"
                                    << ""
                                    << "169.254.0.5" << unreachable;
        // The keys column is empty, so this address is set through setText instead of being typed.
        QTest::newRow("limited broadcast") << ""
                                           << "255.255.255.255"
                                           << "255.255.255.255" << unreachable;
        // These keys leave the second field empty, which gives 10..0.1 in the editor.
        QTest::newRow("an empty field") << "10.\b\t0.1"
                                        << ""
                                        << "10..0.1" << QStringLiteral("请输入完整的地址");
    }

    void refusing()
    {
        QFETCH(QString, keys);
        QFETCH(QString, ip);
        QFETCH(QString, shown);
        QFETCH(QString, message);

        // The test opens on a station address so that it can show that neither memory nor file
        // moves away from it after a refusal.
        open(QStringLiteral("192.168.1.50"));
        if (keys.isEmpty())
            QVERIFY(editor()->setText(ip));
        else
            QVERIFY(typeInto(1, keys));
        click("btn_accept");

        QCOMPARE(info(), message);
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(editor()->text(), shown); // there to be corrected
        QVERIFY(announced().isEmpty());
        // A refusal leaves the setting untouched both in memory and in the file.
        QCOMPARE(CUserConfig::instance()->getString(kPreferIp, QString()), QStringLiteral("192.168.1.50"));
        QCOMPARE(storedInFile(), QStringLiteral("192.168.1.50"));
    }

    void resetRestoresTheOpeningAddress_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("afterReset");
        QTest::newRow("an address") << "192.168.1.50"
                                    << "192.168.1.50";
        QTest::newRow("not an address: the fields stay") << "10..0.1"
                                                         << "127.0.0.2";
    }

    void resetRestoresTheOpeningAddress()
    {
        QFETCH(QString, stored);
        QFETCH(QString, afterReset);
        open(stored);
        // The setting changes while the dialog is open: 重置 still goes back to what was shown at opening.
        CUserConfig::instance()->setValue(kPreferIp, QStringLiteral("10.9.9.9"));
        QVERIFY(typeInto(1, QStringLiteral("127.0.0.2")));
        click("btn_accept");
        QCOMPARE(info(), QStringLiteral("无法访问的地址"));

        // Reset also clears the message left by the refusal.
        click("btn_reset");
        QCOMPARE(editor()->text(), afterReset);
        QCOMPARE(info(), QString());
        QVERIFY(m_dialog->isVisible());
        QVERIFY(announced().isEmpty());
    }

    // 确定 compares with the setting as it is now, not with the address shown at opening.
    void comparesWithTheCurrentSetting()
    {
        open(QStringLiteral("192.168.1.50"));
        CUserConfig::instance()->setValue(kPreferIp, QStringLiteral("10.9.9.9"));
        click("btn_accept");
        QTRY_VERIFY(!m_dialog->isVisible());
        QCOMPARE(announced(), QStringList{QStringLiteral("192.168.1.50")});
        QCOMPARE(storedInFile(), QStringLiteral("192.168.1.50"));
    }

    void cancelLeavesTheSettingAlone_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("取消") << false;
        QTest::newRow("Esc") << true;
    }

    void cancelLeavesTheSettingAlone()
    {
        QFETCH(bool, escape);
        open(QStringLiteral("127.0.0.1"));
        QVERIFY(typeInto(1, QStringLiteral("192.168.1.50")));
        // Escape goes to the field just typed into, as it would for a user who pressed it there.
        if (escape)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            click("btn_reject");
        QTRY_VERIFY(!m_dialog->isVisible());
        QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
        QVERIFY(announced().isEmpty());
        QCOMPARE(CUserConfig::instance()->getString(kPreferIp, QString()), QStringLiteral("127.0.0.1"));
    }
};

// QTEST_MAIN creates the application and runs each private slot in turn; the moc include is needed
// because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(TestNeipcInput)
#include "tst_neipcinput.moc"
