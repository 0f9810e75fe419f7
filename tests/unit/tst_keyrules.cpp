/*
 * Tests the pure key rules on Windows virtual-key codes. keyBlocked decides from the three
 * modifier flags and the code whether a key is swallowed, and keySequenceText builds the name
 * written to the log. Each row gives both expectations, so the naming is checked for passing keys
 * too. Names list the modifiers as Ctrl, Shift, Alt in that order, then the key's name, or its
 * decimal code when it has none.
 */
#include "common/hook/KeyRules.h"

#include <QtTest>

class TestKeyRules : public QObject
{
    Q_OBJECT

private slots:
    void swallowsAndNames_data()
    {
        QTest::addColumn<bool>("ctrl");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<bool>("alt");
        QTest::addColumn<int>("vk");
        QTest::addColumn<bool>("swallowed");
        QTest::addColumn<QString>("text");

        // Keeps each row on one line; the expected name is Latin-1 text turned into a QString.
        const auto row = [](const char *name, bool ctrl, bool shift, bool alt, int vk, bool swallowed,
                            const char *text) {
            QTest::newRow(name) << ctrl << shift << alt << vk << swallowed << QString::fromLatin1(text);
        };
        // The Windows keys, alone and with anything.
        row("WinL swallowed", false, false, false, 91, true, "WinL");
        row("WinR swallowed", false, false, false, 92, true, "WinR");
        row("Shift+WinL swallowed", false, true, false, 91, true, "Shift+WinL");
        row("Ctrl+Alt+WinR swallowed", true, false, true, 92, true, "Ctrl+Alt+WinR");
        // Task switching.
        row("Alt+Tab swallowed", false, false, true, 9, true, "Alt+Tab");
        row("Ctrl+Tab swallowed", true, false, false, 9, true, "Ctrl+Tab");
        row("Shift+Alt+Tab swallowed", false, true, true, 9, true, "Shift+Alt+Tab");
        row("Ctrl+Shift+Tab swallowed", true, true, false, 9, true, "Ctrl+Shift+Tab");
        // Esc is swallowed with any modifier and passes only alone.
        row("Alt+Esc swallowed", false, false, true, 27, true, "Alt+Esc");
        row("Ctrl+Esc swallowed", true, false, false, 27, true, "Ctrl+Esc");
        row("Shift+Esc swallowed", false, true, false, 27, true, "Shift+Esc");
        row("Ctrl+Shift+Esc swallowed", true, true, false, 27, true, "Ctrl+Shift+Esc");
        // The security and task-manager combinations.
        row("Ctrl+Alt+Del swallowed", true, false, true, 46, true, "Ctrl+Alt+Del");
        row("Ctrl+Shift+Del swallowed", true, true, false, 46, true, "Ctrl+Shift+Del");
        row("Ctrl+Alt+Enter swallowed", true, false, true, 13, true, "Ctrl+Alt+Enter");
        row("Ctrl+Shift+Enter swallowed", true, true, false, 13, true, "Ctrl+Shift+Enter");
        row("Ctrl+Alt+EnterN swallowed", true, false, true, 146, true, "Ctrl+Alt+EnterN");
        row("Ctrl+Shift+EnterN swallowed", true, true, false, 146, true, "Ctrl+Shift+EnterN");
        row("Ctrl+Alt+keypad point swallowed", true, false, true, 110, true, "Ctrl+Alt+.");
        row("Ctrl+Shift+keypad point swallowed", true, true, false, 110, true, "Ctrl+Shift+.");
        row("Ctrl+Shift+Alt+Del swallowed", true, true, true, 46, true, "Ctrl+Shift+Alt+Del");
        // The clipboard shortcuts, whatever else is held.
        row("Ctrl+C swallowed", true, false, false, 'C', true, "Ctrl+C");
        row("Ctrl+V swallowed", true, false, false, 'V', true, "Ctrl+V");
        row("Ctrl+X swallowed", true, false, false, 'X', true, "Ctrl+X");
        row("Ctrl+Shift+C swallowed", true, true, false, 'C', true, "Ctrl+Shift+C");
        row("Ctrl+Alt+V swallowed", true, false, true, 'V', true, "Ctrl+Alt+V");
        row("Ctrl+Shift+Alt+X swallowed", true, true, true, 'X', true, "Ctrl+Shift+Alt+X");
        // Ins is swallowed with Ctrl or Shift and passes alone or with Alt.
        row("Ctrl+Ins (copy) swallowed", true, false, false, 45, true, "Ctrl+Ins");
        row("Shift+Ins (paste) swallowed", false, true, false, 45, true, "Shift+Ins");
        row("Ctrl+Shift+Ins swallowed", true, true, false, 45, true, "Ctrl+Shift+Ins");
        // Shift alone on Del or the keypad point is the cut shortcut.
        row("Shift+Del (cut) swallowed", false, true, false, 46, true, "Shift+Del");
        row("Shift+keypad point (cut) swallowed", false, true, false, 110, true, "Shift+.");

        // What passes.
        row("Tab passes", false, false, false, 9, false, "Tab");
        row("Shift+Tab (focus back) passes", false, true, false, 9, false, "Shift+Tab");
        row("Esc passes", false, false, false, 27, false, "Esc");
        row("Del passes", false, false, false, 46, false, "Del");
        row("Enter passes", false, false, false, 13, false, "Enter");
        row("EnterN passes", false, false, false, 146, false, "EnterN");
        row("keypad point passes", false, false, false, 110, false, ".");
        // Del with Ctrl alone, or with Shift and Alt but no Ctrl, matches none of the swallowed
        // combinations above.
        row("Ctrl+Del passes", true, false, false, 46, false, "Ctrl+Del");
        row("Ctrl+Enter passes", true, false, false, 13, false, "Ctrl+Enter");
        row("Shift+Alt+Del passes", false, true, true, 46, false, "Shift+Alt+Del");
        row("Ins passes", false, false, false, 45, false, "Ins");
        row("Alt+Ins passes", false, false, true, 45, false, "Alt+Ins");
        row("Ctrl+A passes", true, false, false, 'A', false, "Ctrl+A");
        row("Ctrl+Z passes", true, false, false, 'Z', false, "Ctrl+Z");
        row("Alt+C passes", false, false, true, 'C', false, "Alt+C");
        row("Shift+V passes", false, true, false, 'V', false, "Shift+V");
        // Keys without a name print as their decimal code: F4 is 115, so Alt+F4 reads Alt+115.
        row("Alt+F4 passes", false, false, true, 115, false, "Alt+115");
        row("F1 passes", false, false, false, 112, false, "112");
        row("F12 passes", false, false, false, 123, false, "123");
        row("Alt+Shift+F10 passes", false, true, true, 121, false, "Shift+Alt+121");
        // A digit prints as its code too: '1' is 49, giving Ctrl+49.
        row("digit passes", true, false, false, '1', false, "Ctrl+49");
    }
    void swallowsAndNames()
    {
        QFETCH(bool, ctrl);
        QFETCH(bool, shift);
        QFETCH(bool, alt);
        QFETCH(int, vk);
        QFETCH(bool, swallowed);
        QFETCH(QString, text);
        // Swallowing and naming are separate calls on the same input.
        QCOMPARE(util::keyBlocked(ctrl, shift, alt, vk), swallowed);
        // The name comes back as std::string and is converted for the comparison.
        QCOMPARE(QString::fromStdString(util::keySequenceText(ctrl, shift, alt, vk)), text);
    }
};

// No application object is needed, since both functions are plain calls on their arguments.
QTEST_APPLESS_MAIN(TestKeyRules)
#include "tst_keyrules.moc"
