/*
 * Checks an application-wide key event filter against a table of keys. Each row sends one key to a
 * counting receiver four times: as a shortcut override, a press, a release and a held-down repeat
 * press. It then reads the message log. A row with a name expects all four events stopped before
 * the receiver and exactly one log line naming the key; a row without one expects all four
 * delivered and no such line.
 */
#include "common/hook/KeyEventFilter.h"
#include "support/MessageLog.h"

#include <QKeyEvent>
#include <QtTest>

// The key table on the client's own key events, as the kiosk session applies it: what the framework makes of a
// key (its key code and modifiers) decides, and a swallowed key reaches no object of the client.

namespace {

// Stands for the page or any widget: counts the key events that reach it.
class Receiver : public QObject
{
public:
    // Incremented once per press, release or shortcut override; a swallowed key leaves it at zero,
    // while a passing key sent by the test brings it to 4.
    int keys = 0;
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease || e->type() == QEvent::ShortcutOverride)
            ++keys;
        return QObject::event(e);
    }
};

} // namespace

class TestKeyFilter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        messagelog::install();
        // Installed on the application object, the filter sees events sent to any object,
        // including a Receiver made later inside a test row.
        QCoreApplication::instance()->installEventFilter(&m_filter);
    }
    void cleanupTestCase() { messagelog::uninstall(); }

    void filtersTheClientsOwnKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("swallowedAs");
        const int ctrl = Qt::ControlModifier;
        const int shift = Qt::ShiftModifier;
        const int alt = Qt::AltModifier;
        const int keypad = Qt::KeypadModifier;
        QTest::newRow("Ctrl+C") << int(Qt::Key_C) << ctrl << QStringLiteral("Ctrl+C");
        QTest::newRow("Ctrl+V") << int(Qt::Key_V) << ctrl << QStringLiteral("Ctrl+V");
        QTest::newRow("Ctrl+Shift+X") << int(Qt::Key_X) << (ctrl | shift) << QStringLiteral("Ctrl+Shift+X");
        QTest::newRow("Shift+Insert") << int(Qt::Key_Insert) << shift << QStringLiteral("Shift+Ins");
        QTest::newRow("Shift+Delete") << int(Qt::Key_Delete) << shift << QStringLiteral("Shift+Del");
        // Shift on the keypad point counts as Shift+Del; the same point without Shift, or with
        // Shift off the keypad, passes in the rows below.
        QTest::newRow("keypad Shift+Delete") << int(Qt::Key_Period) << (shift | keypad) << QStringLiteral("Shift+.");
        QTest::newRow("Alt+Tab") << int(Qt::Key_Tab) << alt << QStringLiteral("Alt+Tab");
        // Shift+Tab comes as a key of its own.
        QTest::newRow("Alt+Shift+Tab") << int(Qt::Key_Backtab) << (alt | shift) << QStringLiteral("Shift+Alt+Tab");
        QTest::newRow("Ctrl+Esc") << int(Qt::Key_Escape) << ctrl << QStringLiteral("Ctrl+Esc");
        QTest::newRow("left Windows key") << int(Qt::Key_Super_L) << 0 << QStringLiteral("WinL");
        // Key_Meta with the Meta modifier is named like the left Windows key.
        QTest::newRow("Windows key as Meta") << int(Qt::Key_Meta) << int(Qt::MetaModifier) << QStringLiteral("WinL");
        QTest::newRow("right Windows key") << int(Qt::Key_Super_R) << 0 << QStringLiteral("WinR");
        // The keypad Enter is named plain Enter here, without the keypad flag showing in the name.
        QTest::newRow("keypad Enter with Ctrl+Alt")
            << int(Qt::Key_Enter) << (ctrl | alt | keypad) << QStringLiteral("Ctrl+Alt+Enter");
        // What a candidate types goes through.
        QTest::newRow("c") << int(Qt::Key_C) << 0 << QString();
        QTest::newRow("Shift+C") << int(Qt::Key_C) << shift << QString();
        QTest::newRow("Tab") << int(Qt::Key_Tab) << 0 << QString();
        QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << shift << QString();
        QTest::newRow("Esc") << int(Qt::Key_Escape) << 0 << QString();
        QTest::newRow("Delete") << int(Qt::Key_Delete) << 0 << QString();
        QTest::newRow("keypad point") << int(Qt::Key_Period) << keypad << QString();
        QTest::newRow("point with Shift, not on the keypad") << int(Qt::Key_Period) << shift << QString();
        QTest::newRow("Ctrl+A") << int(Qt::Key_A) << ctrl << QString();
        QTest::newRow("Ctrl+Alt+F4") << int(Qt::Key_F4) << (ctrl | alt) << QString();
    }
    void filtersTheClientsOwnKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, swallowedAs);
        // The column is stored as int, so it is turned back into the flag type before the events
        // are built.
        const auto mods = Qt::KeyboardModifiers(modifiers);
        Receiver receiver;
        // Cleared per row so that lines left by earlier rows cannot match.
        messagelog::messages().clear();

        // Override first, then press and release, the order in which a real key arrives; each one
        // counts as one event at the receiver.
        for (QEvent::Type type : {QEvent::ShortcutOverride, QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, key, mods);
            QCoreApplication::sendEvent(&receiver, &event);
        }
        // Held down: the repeats are swallowed as well, without a line each.
        QKeyEvent repeat(QEvent::KeyPress, key, mods, QString(), true);
        QCoreApplication::sendEvent(&receiver, &repeat);

        // Only the abort lines count; other log output is ignored.
        const QStringList lines = messagelog::messages().filter(QStringLiteral("KeySequence is been abort"));
        if (swallowedAs.isEmpty()) {
            // Three events plus the repeat.
            QCOMPARE(receiver.keys, 4);
            QVERIFY(lines.isEmpty());
        } else {
            QCOMPARE(receiver.keys, 0);
            // A single line for the key; the override, release and repeat add none.
            QCOMPARE(lines, QStringList{QStringLiteral("KeySequence is been abort ") + swallowedAs});
        }
    }

private:
    // Lives as long as the test object, so the filter stays installed through every row.
    util::KeyEventFilter m_filter;
};

QTEST_GUILESS_MAIN(TestKeyFilter)
#include "tst_keyfilter.moc"
