/*
 * Checks the desktop lock's util switches (keyboard hook, server key lock, pointer clip, top-most
 * state, dock hiding, clipboard cleaning and guarding, window watching) against a live X session,
 * reading results back through widgets, the message log and X queries. init empties the log before
 * each test, so helpers such as swallowed() see only that test's messages. cleanup switches every
 * lock off after each test, so one that fails leaves the next unlocked. Key tests end their input
 * with a z that passes: once the line edit shows it, every earlier key has been handled and the
 * log can be compared.
 */
#include "common/hook/hook.h"
#include "common/hook/x11/X11ServerKeys.h"
#include "support/MessageLog.h"
#include "support/X11Tools.h"

#include <QClipboard>
#include <QDateTime>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <QX11Info>
#include <QtTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <memory>

// The desktop lock on a real X server with a real EWMH window manager (openbox), driven by XTest input
// (xdotool) from outside the process, as a keyboard and a mouse would.

using namespace x11test;

namespace {

// Collects, in log order, the combination named after the prefix in each logged message that
// starts with it; e.g. "KeySequence is been abort Alt+Tab" yields "Alt+Tab". The tests expect each
// swallowed combination to appear twice.
QStringList swallowed()
{
    QStringList combos;
    // Must match the hook's log text exactly, trailing space included, or mid() would cut in the
    // wrong place.
    const QString prefix = QStringLiteral("KeySequence is been abort ");
    for (const QString &m : qAsConst(messagelog::messages())) {
        if (m.startsWith(prefix))
            combos << m.mid(prefix.size());
    }
    return combos;
}

// A window with two line edits, shown, active and with the keyboard focus in the first.
struct EditWindow
{
    // Declared before the line edits: members are built in declaration order, and their
    // initialisers below take this widget's address as parent.
    QWidget window;
    // Parented to window, which deletes both edits when the struct goes out of scope.
    QLineEdit *first = new QLineEdit(&window);
    QLineEdit *second = new QLineEdit(&window);

    EditWindow()
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(first);
        layout->addWidget(second);
        window.resize(400, 200);
        window.show();
        // Activation and focus are only requested here; the tests still wait for the window to
        // become active before typing.
        window.activateWindow();
        first->setFocus();
    }
};

// The key presses that reach a widget, modifiers left out, by the key symbol the framework saw.
class KeyPresses : public QObject
{
public:
    // The filter is removed when this object is destroyed, so it must not outlive the test that
    // makes it.
    explicit KeyPresses(QWidget *widget) { widget->installEventFilter(this); }
    // nativeVirtualKey() of each press, so keysyms.size() counts the non-modifier keys that
    // arrived.
    QList<quint32> keysyms;

protected:
    // Always returns false, so the widget still receives every event and typing still changes its
    // text.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // Control and Alt are left out, so for ctrl+alt+F1 followed by z only F1 and z are
        // counted. Shift is counted.
        if (key->key() != Qt::Key_Control && key->key() != Qt::Key_Alt)
            keysyms << key->nativeVirtualKey();
        return false;
    }
};

} // namespace

class TestX11Lock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Aborts the whole run off the xcb platform, since the helpers below talk to X through
        // QX11Info and xcb.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // Installed once for the run; init clears what it has gathered before each test.
        messagelog::install();
    }

    void init() { messagelog::messages().clear(); }

    // QtTest calls this after every test function, failed ones included.
    void cleanup()
    {
        util::hookKeyboard(false);
        util::lockServerKeys(false);
        util::clipCursor(nullptr);
        util::watchWindows(false);
    }

    void x11LockCanHold() { QCOMPARE(util::lockSupport(), util::LockSupport::Available); }

    void keyboardFilter_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("logged");

        // Keys as xdotool names them, the text the focused line edit ends with, the combinations logged.
        // Every row ends with the key z, which passes: once it shows, every key before it has been handled.
        const auto row = [](const char *name, const char *keys, const char *typed, const char *logged) {
            // SkipEmptyParts turns an empty string into an empty list, so "" as logged means
            // nothing swallowed.
            const auto list = [](const char *text, char separator) {
                return QString::fromLatin1(text).split(QLatin1Char(separator), Qt::SkipEmptyParts);
            };
            // Keys split on spaces and logged combinations on commas; "Alt+Tab,Alt+Tab" becomes
            // two entries.
            QTest::newRow(name) << list(keys, ' ') << QString::fromLatin1(typed) << list(logged, ',');
        };
        row("letters reach the window", "a b", "abz", "");
        // Shift is not a blocked combination, so the edit receives a capital A.
        row("Shift with a letter passes", "shift+a", "Az", "");
        // Ctrl+A selects "ab", and c replaces the selection, leaving "c" before z.
        row("Ctrl+A passes", "a b ctrl+a c", "cz", "");
        row("Alt+Tab swallowed", "alt+Tab", "z", "Alt+Tab,Alt+Tab");
        row("Ctrl+Tab swallowed", "ctrl+Tab", "z", "Ctrl+Tab,Ctrl+Tab");
        row("left Super swallowed", "super", "z", "WinL,WinL");
        // The hook swallows only the Super press; d still arrives, giving "dz".
        row("Super with a letter: only Super swallowed", "super+d", "dz", "WinL,WinL");
        row("Ctrl+Shift+Esc swallowed", "ctrl+shift+Escape", "z", "Ctrl+Shift+Esc,Ctrl+Shift+Esc");
        row("Ctrl+Alt+Delete swallowed", "ctrl+alt+Delete", "z", "Ctrl+Alt+Del,Ctrl+Alt+Del");
        row("Ctrl+Shift+Return swallowed", "ctrl+shift+Return", "z", "Ctrl+Shift+Enter,Ctrl+Shift+Enter");
        row("Ctrl+V swallowed", "ctrl+v", "z", "Ctrl+V,Ctrl+V");
        row("Ctrl+Shift+V swallowed", "ctrl+shift+v", "z", "Ctrl+Shift+V,Ctrl+Shift+V");
        // Ctrl+X is swallowed, so the selected "a" stays; End clears the selection, so z is
        // appended rather than typed over it.
        row("Ctrl+X swallowed", "a ctrl+a ctrl+x End", "az", "Ctrl+X,Ctrl+X");
        row("Shift+Insert swallowed", "shift+Insert", "z", "Shift+Ins,Shift+Ins");
        // The copy is swallowed, and End then lets z follow the "a" instead of replacing it.
        row("Ctrl+Insert swallowed", "a ctrl+a ctrl+Insert End", "az", "Ctrl+Ins,Ctrl+Ins");
        // Shift+Home selects "a"; the swallowed Shift+Delete leaves it in place.
        row("Shift+Delete swallowed", "a shift+Home shift+Delete End", "az", "Shift+Del,Shift+Del");
    }
    void keyboardFilter()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, typed);
        QFETCH(QStringList, logged);

        // A paste that got through would insert "pasted", and a cut or copy would change this
        // text; the last check requires it unchanged.
        QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
        EditWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        // The hook goes on only after the window is active, so the keys land in the first edit.
        util::hookKeyboard(true);

        // The trailing z proves the keys before it were processed before the log is compared.
        type(keys + QStringList{QStringLiteral("z")});
        // QTRY polls until the text matches or the timeout passes, since xdotool runs in another
        // process.
        QTRY_COMPARE(w.first->text(), typed);
        QCOMPARE(swallowed(), logged);
        QVERIFY(w.first->hasFocus());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("pasted"));
    }

    // Tab and Shift+Tab move the focus both ways; with Alt, Shift+Tab switches tasks and is swallowed.
    void tabAndShiftTabMoveFocusAltShiftTabDoesNot()
    {
        EditWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        util::hookKeyboard(true);
        // Unmodified Tab must pass and move the focus to the second edit.
        type({QStringLiteral("Tab")});
        QTRY_VERIFY(w.second->hasFocus());
        // Shift+Tab returns the focus; the z landing in the first edit proves it.
        type({QStringLiteral("shift+Tab"), QStringLiteral("z")});
        QTRY_COMPARE(w.first->text(), QStringLiteral("z"));
        QVERIFY(w.first->hasFocus());
        QCOMPARE(swallowed(), QStringList());
        // With Alt added, the combination is swallowed: focus stays in the first edit and y is
        // appended to give "zy".
        type({QStringLiteral("alt+shift+Tab"), QStringLiteral("y")});
        QTRY_COMPARE(w.first->text(), QStringLiteral("zy"));
        QVERIFY(w.first->hasFocus());
        QCOMPARE(swallowed(), QStringList({QStringLiteral("Shift+Alt+Tab"), QStringLiteral("Shift+Alt+Tab")}));
    }

    void copyIsSwallowed()
    {
        // The clipboard must still hold this after Ctrl+C on the selected text.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        EditWindow w;
        w.first->setText(QStringLiteral("exam text"));
        w.first->selectAll();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        util::hookKeyboard(true);
        // End collapses the selection, so z is appended and does not replace "exam text".
        type({QStringLiteral("ctrl+c"), QStringLiteral("End"), QStringLiteral("z")});
        QTRY_COMPARE(w.first->text(), QStringLiteral("exam textz"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QCOMPARE(swallowed(), QStringList({QStringLiteral("Ctrl+C"), QStringLiteral("Ctrl+C")}));
    }

    void windowManagerShortcutsNeverFire_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::newRow("unlocked: Alt+Tab switches windows") << false;
        QTest::newRow("locked: Alt+Tab stays in the window") << true;
    }
    void windowManagerShortcutsNeverFire()
    {
        QFETCH(bool, locked);
        // A second, viewable window gives openbox a target for Alt+Tab in the unlocked row.
        TestWindow other("normal", QStringLiteral("other program"));
        QVERIFY(other.waitForState(QStringLiteral("IsViewable")));

        EditWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        // Hex form of the id, the same form activeWindow() returns, so the two can be compared.
        const QString ours = hex(w.window.winId());
        QTRY_COMPARE(activeWindow(), ours);
        if (locked)
            util::hookKeyboard(true);
        type({QStringLiteral("alt+Tab")});
        if (locked) {
            // Waits for both log entries first, so the active window is checked only after the
            // hook has handled Alt+Tab.
            QTRY_COMPARE(swallowed().size(), 2);
            QCOMPARE(activeWindow(), ours);
        } else {
            // Unlocked, the window manager acts on Alt+Tab and the other program's window becomes
            // active.
            QTRY_COMPARE(activeWindow(), other.id());
        }
    }

    void grabOutlivesAPopupMenu()
    {
        TestWindow other("normal", QStringLiteral("other program"));
        QVERIFY(other.waitForState(QStringLiteral("IsViewable")));
        EditWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        const QString ours = hex(w.window.winId());
        QTRY_COMPARE(activeWindow(), ours);
        // The hook is on before the menu opens, so this checks that it still holds after the
        // menu's grab ends.
        util::hookKeyboard(true);
        {
            // The framework grabs the keyboard for a pop-up and lets go of it when the pop-up closes.
            QMenu menu;
            menu.addAction(QStringLiteral("item"));
            menu.popup(w.window.mapToGlobal(QPoint(10, 10)));
            QVERIFY(QTest::qWaitForWindowExposed(&menu));
            type({QStringLiteral("Escape")});
            QTRY_VERIFY(!menu.isVisible());
        }
        // z after Alt+Tab confirms the focus is back in the window once the menu has closed.
        type({QStringLiteral("alt+Tab"), QStringLiteral("z")});
        QTRY_COMPARE(w.first->text(), QStringLiteral("z"));
        QCOMPARE(swallowed(), QStringList({QStringLiteral("Alt+Tab"), QStringLiteral("Alt+Tab")}));
        // Gives the window manager time to act on an Alt+Tab that escaped before the active window
        // is read.
        QTest::qWait(200);
        QCOMPARE(activeWindow(), ours);
    }

    // The X server carries out its own key actions before any grab: it swallows the key press and switches the
    // terminal (Xvfb has none to switch to) or ends itself. Switched off, they are plain keys that reach the window.
    void serverKeysStopActing_data()
    {
        QTest::addColumn<bool>("switchedOff");
        QTest::addColumn<QString>("combination");
        QTest::addColumn<int>("presses");
        QTest::newRow("on: the server takes Ctrl+Alt+F1") << false << QStringLiteral("ctrl+alt+F1") << 0;
        QTest::newRow("off: Ctrl+Alt+F1 reaches the window") << true << QStringLiteral("ctrl+alt+F1") << 1;
        // On, this would end the test's X server.
        QTest::newRow("off: Ctrl+Alt+Backspace reaches the window")
            << true << QStringLiteral("ctrl+alt+BackSpace") << 1;
    }
    void serverKeysStopActing()
    {
        QFETCH(bool, switchedOff);
        QFETCH(QString, combination);
        QFETCH(int, presses);
        // Adds the option that binds killing the server to Ctrl+Alt+Backspace, needed by the last
        // row.
        KeymapOptions options(QStringLiteral("terminate:ctrl_alt_bksp"));
        EditWindow w;
        KeyPresses seen(w.first);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        util::hookKeyboard(true);
        // Server keys are locked only in the rows that expect the combination to reach the window.
        if (switchedOff)
            util::lockServerKeys(true);

        type({combination, QStringLiteral("z")});
        QTRY_COMPARE(w.first->text(), QStringLiteral("z"));
        // One press for z plus the combination's key when it gets through: 1 when the server takes
        // Ctrl+Alt+F1, 2 when switched off.
        QCOMPARE(seen.keysyms.size(), presses + 1);
    }

    // What goes off comes back as it was: from what the lock took when it ends, from the keys' symbols when the
    // run that took them died (a repair). The test display's keymap (Xvfb: evdev, pc105, us) binds terminal
    // switching to the fifth level of F1…F12; an option adds killing the server to Ctrl+Alt+Backspace.
    void serverKeyActionsComeBack_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<int>("actions");
        QTest::addColumn<bool>("remembered");
        QTest::addColumn<QString>("logged");
        const QString restored = QStringLiteral("Server key actions restored: %1");
        const QString rebuilt = QStringLiteral("Server key actions restored from the key symbols: %1");
        const QString terminate = QStringLiteral("terminate:ctrl_alt_bksp");
        // 13 is the twelve terminal switches on F1…F12 plus the option's server kill. Unlocking
        // restores them from what the lock took.
        QTest::newRow("unlock puts back what the lock took") << terminate << 13 << true << restored.arg(13);
        // Switched off without being remembered, as by a run that died, so the unlock must rebuild
        // them from the key symbols.
        QTest::newRow("repair rebuilds them from the symbols") << terminate << 13 << false << rebuilt.arg(13);
        QTest::newRow("repair of the default keymap") << QString() << 12 << false << rebuilt.arg(12);
        // With no server keys in the keymap, the rebuild must restore none.
        QTest::newRow("keymap without server keys: none made up")
            << QStringLiteral("srvrkeys:none") << 0 << false << rebuilt.arg(0);
    }
    void serverKeyActionsComeBack()
    {
        QFETCH(QString, options);
        QFETCH(int, actions);
        QFETCH(bool, remembered);
        QFETCH(QString, logged);
        KeymapOptions keymap(options);
        // Snapshot of every key's actions, compared in full after restoring.
        const QMap<QString, QString> before = keyActions();
        QCOMPARE(serverActions(before), actions);

        if (remembered) {
            util::lockServerKeys(true);
            QVERIFY(messagelog::messages().contains(
                QStringLiteral("Server key actions (terminal switching, killing the server) switched off: %1")
                    .arg(actions)));
        } else {
            // Switching off directly through X11ServerKeys leaves the lock with nothing
            // remembered, so lockServerKeys(false) must take the rebuild path.
            QCOMPARE(X11ServerKeys(QX11Info::display()).switchOff(), actions);
        }
        const QMap<QString, QString> off = keyActions();
        QCOMPARE(serverActions(off), 0);
        // Only the actions change; no key disappears from the map.
        QCOMPARE(off.keys(), before.keys());

        util::lockServerKeys(false);
        // On failure, prints the whole log to show which restore message appeared.
        QVERIFY2(messagelog::messages().contains(logged), qPrintable(messagelog::messages().join(QLatin1Char('\n'))));
        QCOMPARE(keyActions(), before);
    }

    void pointerStaysInside()
    {
        QWidget window;
        window.setGeometry(200, 150, 400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Read back after mapping, so rect is where the window actually is, not only what was
        // asked for.
        const QRect rect = window.geometry();
        // Starts the pointer inside the window before clipping.
        xdotool({QStringLiteral("mousemove"), QString::number(rect.center().x()), QString::number(rect.center().y())});
        QTRY_COMPARE(pointer(), rect.center());

        util::clipCursor(&rect);
        // A move far above and left is clamped to the rectangle's top-left corner.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
        QCOMPARE(pointer(), rect.topLeft());
        // A move past the bottom right is clamped to bottomRight(), which is x+width-1 and
        // y+height-1.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("1200"), QStringLiteral("790")});
        QCOMPARE(pointer(), rect.bottomRight());
        // "--" stops xdotool reading -1 as an option; the relative move from the corner goes one
        // pixel up and left, still inside.
        xdotool(
            {QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("-1"), QStringLiteral("-1")});
        QCOMPARE(pointer(), rect.bottomRight() - QPoint(1, 1));

        {
            // A pop-up takes the pointer over and releases it when it closes.
            QMenu menu;
            menu.addAction(QStringLiteral("item"));
            menu.popup(rect.center());
            QVERIFY(QTest::qWaitForWindowExposed(&menu));
            // The menu's pointer grab ends here; the next moves check that the clip still holds
            // afterwards.
            menu.hide();
        }
        xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
        QCOMPARE(pointer(), rect.topLeft());

        util::clipCursor(nullptr);
        xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
        // Once the clip is lifted, the pointer can reach (5,5) again.
        QCOMPARE(pointer(), QPoint(5, 5));
    }

    void aboveFollowsTheSwitch()
    {
        QWidget window;
        // Set before the window is mapped, the state must survive the mapping.
        window.winId();
        QWindow *native = window.windowHandle();
        util::setTopMost(native, true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString above = QStringLiteral("_NET_WM_STATE_ABOVE");
        const QString id = hex(window.winId());
        // QTRY because the window manager updates _NET_WM_STATE asynchronously after the request.
        QTRY_VERIFY(netWmState(id).contains(above));
        util::setTopMost(native, false);
        QTRY_VERIFY(!netWmState(id).contains(above));
        // Switched on a second time, so the state is checked in both directions after mapping.
        util::setTopMost(native, true);
        QTRY_VERIFY(netWmState(id).contains(above));
    }

    void docksHideAndReturn()
    {
        TestWindow dock("dock", QStringLiteral("test panel"));
        QVERIFY(dock.waitForState(QStringLiteral("IsViewable")));

        // One dock window exists, so the log must report one hidden.
        util::hideTaskBar(true);
        QVERIFY(dock.waitForState(QStringLiteral("IsUnMapped")));
        QVERIFY(messagelog::messages().contains(QStringLiteral("Dock windows hidden: 1")));
        util::hideTaskBar(false);
        QVERIFY(dock.waitForState(QStringLiteral("IsViewable")));
        // Shown once: a second unlock has nothing left to show.
        util::hideTaskBar(false);
        QVERIFY(messagelog::messages().contains(QStringLiteral("Dock windows shown again: 0")));
    }

    void cleanClipBoard_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("image");
        QTest::addColumn<QStringList>("logged");
        // Eight characters because the primary selection is set to "selected" in every row.
        const QString selection = QStringLiteral("Primary selection emptied, it held 8 characters of text");
        // "answer 42" has 9 characters, and the row also checks that the text itself never appears
        // in a message.
        QTest::newRow("text is counted, never logged")
            << QStringLiteral("answer 42") << false
            << QStringList{QStringLiteral("Clipboard emptied, it held 9 characters of text"), selection};
        // No text but an image: the clipboard is still reported emptied, with 0 characters of
        // text.
        QTest::newRow("image is cleared")
            << QString() << true
            << QStringList{QStringLiteral("Clipboard emptied, it held 0 characters of text"), selection};
        // Nothing on the clipboard, so only the primary selection is reported.
        QTest::newRow("empty clipboard") << QString() << false << QStringList{selection};
    }
    void cleanClipBoard()
    {
        QFETCH(QString, text);
        QFETCH(bool, image);
        QFETCH(QStringList, logged);
        QClipboard *clipboard = QGuiApplication::clipboard();
        // Starts empty so content left by earlier tests is not counted.
        clipboard->clear();
        if (!text.isEmpty())
            clipboard->setText(text);
        if (image) {
            QImage picture(8, 8, QImage::Format_RGB32);
            picture.fill(Qt::red);
            clipboard->setImage(picture);
        }
        // Set in every row; the Selection mode is separate from the clipboard.
        clipboard->setText(QStringLiteral("selected"), QClipboard::Selection);

        // Cleared after the setup, so only cleanClipBoard's messages are checked.
        messagelog::messages().clear();
        util::cleanClipBoard();
        QStringList lines;
        for (const QString &m : qAsConst(messagelog::messages())) {
            if (m.contains(QStringLiteral("emptied")))
                lines << m;
            // Skipped for empty text, which every message would contain.
            QVERIFY2(text.isEmpty() || !m.contains(text), qPrintable(m));
        }
        QCOMPARE(lines, logged);
        QVERIFY(clipboard->text().isEmpty());
        QVERIFY(clipboard->image().isNull());
        QVERIFY(clipboard->text(QClipboard::Selection).isEmpty());
    }

    // While locked, a copy or a selection does not stay: the clipboards are emptied as soon as anything lands
    // there. Unlocked, they keep what they get.
    void guardEmptiesWhatLands_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("clipboard") << int(QClipboard::Clipboard);
        QTest::newRow("primary selection") << int(QClipboard::Selection);
    }
    void guardEmptiesWhatLands()
    {
        QFETCH(int, mode);
        // Stored in an int column and cast back here.
        const auto m = QClipboard::Mode(mode);
        QClipboard *clipboard = QGuiApplication::clipboard();
        util::guardClipboard(true);
        messagelog::messages().clear();
        clipboard->setText(QStringLiteral("exam text"), m);
        // QTRY because the guard empties the clipboard after the change lands, not during setText.
        QTRY_VERIFY(clipboard->text(m).isEmpty());
        QTRY_VERIFY(messagelog::messages().contains(
            QStringLiteral("%1 emptied, it held 9 characters of text")
                .arg(m == QClipboard::Selection ? QStringLiteral("Primary selection") : QStringLiteral("Clipboard"))));

        util::guardClipboard(false);
        // With the guard off, the text must stay put.
        clipboard->setText(QStringLiteral("after the exam"), m);
        // Gives a guard that was still active time to empty the clipboard before the text is
        // checked.
        QTest::qWait(200);
        QCOMPARE(clipboard->text(m), QStringLiteral("after the exam"));
        // Leaves this mode empty for later tests.
        clipboard->clear(m);
    }

    // While the windows are watched, another program's window over the client's is put under it within a second,
    // logged with its owner and reported; the client's own windows over it (a tool tip, the engine's pop-up list,
    // a dialog) and another program's window beside it are left alone.
    void windowsOverTheClient_data()
    {
        QTest::addColumn<QString>("window"); // testwindow's kind, or one of the client's own
        QTest::addColumn<QRect>("client");   // where the client's window is
        QTest::addColumn<bool>("reported");
        QTest::addColumn<QString>("className");  // of another program's window; empty: its own
        QTest::addColumn<QString>("claimedPid"); // the process another program's window says is its maker
        // As the client covers it: where the window manager puts a new window, it is over the client.
        const QRect underTheTopLeft = QGuiApplication::primaryScreen()->geometry();
        QTest::newRow("another program's override-redirect pop-up over the client")
            << QStringLiteral("over") << underTheTopLeft << true << QString() << QString();
        QTest::newRow("another program's override-redirect pop-up beside the client")
            << QStringLiteral("over") << QRect(400, 300, 400, 300) << false << QString() << QString();
        QTest::newRow("another program's window that the window manager put on top")
            << QStringLiteral("normal") << underTheTopLeft << true << QString() << QString();
        // The input method's candidate window must show over the exam; a name alone does not make one.
        QTest::newRow("another program's pop-up that calls itself the input method")
            << QStringLiteral("over") << underTheTopLeft << true << QStringLiteral("ibus-ui-gtk3") << QString();
        // Nor does naming another process as its maker: the X server knows which process made it.
        QTest::newRow("another program's pop-up that claims the pid of another process")
            << QStringLiteral("over") << underTheTopLeft << true << QStringLiteral("ibus-ui-gtk3")
            << QStringLiteral("1");
        QTest::newRow("the client's tool tip")
            << QStringLiteral("tooltip") << underTheTopLeft << false << QString() << QString();
        QTest::newRow("the client's pop-up list")
            << QStringLiteral("popup") << underTheTopLeft << false << QString() << QString();
        QTest::newRow("the client's dialog")
            << QStringLiteral("dialog") << underTheTopLeft << false << QString() << QString();
    }
    void windowsOverTheClient()
    {
        QFETCH(QString, window);
        QFETCH(QRect, client);
        QFETCH(bool, reported);
        QFETCH(QString, className);
        QFETCH(QString, claimedPid);
        QWidget main;
        main.setWindowTitle(QStringLiteral("exam"));
        main.setGeometry(client);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        // Waits for the window manager to place the client over the requested rectangle before
        // watching begins.
        QTRY_VERIFY(frameGeometry(main.winId()).intersects(client));
        util::watchWindows(true);

        QProcess other;
        std::unique_ptr<QWidget> own;
        xcb_window_t shown = XCB_NONE;
        // "over" and "normal" come from the separate testwindow program, so the window belongs to
        // another process.
        if (window == QLatin1String("over") || window == QLatin1String("normal")) {
            if (!claimedPid.isEmpty()) {
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                // The claimed pid reaches testwindow through its environment; the evidence must
                // still name the real process.
                env.insert(QStringLiteral("TESTWINDOW_CLAIM_PID"), claimedPid);
                other.setProcessEnvironment(env);
            }
            other.start(QStringLiteral(TESTWINDOW), QStringList{window, QStringLiteral("notes")} +
                                                        (className.isEmpty() ? QStringList() : QStringList{className}));
            // testwindow prints its window id on stdout; waits up to ten seconds for it.
            QVERIFY(other.waitForReadyRead(10000));
            // Parsed as a decimal unsigned integer; stackIndex uses it later.
            shown = other.readAllStandardOutput().trimmed().toUInt();
        } else {
            const Qt::WindowFlags flags = window == QLatin1String("tooltip") ? Qt::ToolTip
                                          : window == QLatin1String("popup") ? Qt::Popup
                                                                             : Qt::Dialog;
            // The client's own window, a child of main, placed 50 pixels inside the client's
            // corner so it lies over it.
            own = std::make_unique<QWidget>(&main, flags);
            own->setGeometry(client.x() + 50, client.y() + 50, 300, 200);
            own->show();
            QVERIFY(QTest::qWaitForWindowExposed(own.get()));
            shown = static_cast<xcb_window_t>(own->winId());
        }
        const auto incidents = [] { return util::lockIncidents(); };
        if (reported) {
            // Within a second of its showing.
            QTRY_VERIFY_WITH_TIMEOUT(!incidents().empty(), 1000);
            const util::LockIncident incident = incidents().front();
            QCOMPARE(incident.id, QStringLiteral("windows"));
            // The evidence must name the real pid from QProcess and the window's class: the row's
            // class name, or testwindow when none is given.
            QVERIFY2(incident.evidence.contains(QStringLiteral("pid %1 (testwindow)").arg(other.processId())) &&
                         incident.evidence.contains(
                             QStringLiteral("WM_CLASS %1/Testwindow")
                                 .arg(className.isEmpty() ? QStringLiteral("testwindow") : className)),
                     qPrintable(incident.evidence));
            // Override-redirect is mentioned only for the "over" kind.
            QCOMPARE(incident.evidence.contains(QStringLiteral("override-redirect")), window == QLatin1String("over"));
            // A claimed pid is reported only when the window made one.
            QCOMPARE(incident.evidence.contains(QStringLiteral("claims pid %1").arg(claimedPid)),
                     !claimedPid.isEmpty());
            QVERIFY(QDateTime::fromString(incident.at, Qt::ISODateWithMs).isValid());
            // The other window must end up lower in the root's stacking order than the client's
            // frame.
            QTRY_VERIFY_WITH_TIMEOUT(stackIndex(shown) < stackIndex(static_cast<xcb_window_t>(main.winId())), 1000);
            // Reported once, however often it comes back up.
            QTest::qWait(300);
            QCOMPARE(incidents().size(), std::size_t(1));
            QCOMPARE(messagelog::messages().filter(QStringLiteral("came over the client")).size(), 1);
        } else {
            // Longer than the one-second window for a report, so a late report would still show.
            QTest::qWait(1500);
            QVERIFY(incidents().empty());
            QVERIFY(messagelog::messages().filter(QStringLiteral("came over the client")).isEmpty());
        }
        util::watchWindows(false);
        // Switching watching off must leave no incidents behind.
        QVERIFY(incidents().empty());
        // Only the testwindow rows started a process.
        if (other.state() != QProcess::NotRunning) {
            other.kill();
            other.waitForFinished();
        }
    }

private:
    // The window's place among the root window's children (its window manager's frame for one it manages),
    // counted from the bottom.
    static int stackIndex(xcb_window_t window)
    {
        // Climbs the parent chain to the root's direct child (for a managed window, its frame),
        // then finds that child's position among the root's children, which X lists from bottom to
        // top. Returns -1 if a query fails or the window is not found.
        xcb_connection_t *c = QX11Info::connection();
        const xcb_window_t root = static_cast<xcb_window_t>(QX11Info::appRootWindow());
        xcb_window_t top = window;
        for (;;) {
            xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
            if (!tree)
                return -1;
            const xcb_window_t parent = tree->parent;
            std::free(tree);
            // A parent of none also stops the climb, so an unparented window is looked up as
            // itself.
            if (parent == root || parent == XCB_NONE)
                break;
            top = parent;
        }
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
        const xcb_window_t *children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        // count when not found, which the return maps to -1.
        const int index = int(std::find(children, children + count, top) - children);
        std::free(tree);
        return index < count ? index : -1;
    }

    // Where the window is on the screen, its frame included.
    static QRect frameGeometry(WId window)
    {
        // Takes the window's own width and height and its origin translated into root coordinates;
        // returns an empty QRect if either reply fails.
        xcb_connection_t *c = QX11Info::connection();
        const xcb_window_t root = static_cast<xcb_window_t>(QX11Info::appRootWindow());
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(c, xcb_get_geometry(c, static_cast<xcb_window_t>(window)), nullptr);
        xcb_translate_coordinates_reply_t *at = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, static_cast<xcb_window_t>(window), root, 0, 0), nullptr);
        QRect rect;
        if (geometry && at)
            rect = QRect(at->dst_x, at->dst_y, geometry->width, geometry->height);
        std::free(geometry);
        std::free(at);
        return rect;
    }
};

// Runs the private slots in declaration order, once per data row, with init before each run and
// cleanup after it.
QTEST_MAIN(TestX11Lock)
#include "tst_x11lock.moc"
