/*
 * Tests moveToOpenGLES, which reads a settings text and writes a copy into the caller's buffer in
 * which the Level key of [OpenGL] reads 2, with every other byte kept. Each data row gives the
 * text before, the LevelEdit result expected and, for a Moved result only, the exact bytes after.
 * edit() runs the call into a fixed 256-byte buffer and compares exactly size bytes. A separate
 * case gives a buffer too small for the result.
 */
#include "vlm/CrashFallback.h"

#include <QtTest>

// Registered so that LevelEdit can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(startup::LevelEdit)

// The settings file as the crash callback rewrites it, byte for byte: a mistake here would cost a candidate's
// machine its other settings at the moment it has just crashed.
class TestCrashFallback : public QObject
{
    Q_OBJECT

private slots:
    void edit_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<startup::LevelEdit>("result");
        QTest::addColumn<QByteArray>("after");

        using E = startup::LevelEdit;
        QTest::newRow("desktop moves to OpenGL ES")
            << QByteArray("[OpenGL]\nLevel=1\n") << E::Moved << QByteArray("[OpenGL]\nLevel=2\n");
        QTest::newRow("the other settings stay")
            << QByteArray("[Neipc]\nPreferIp=10.0.0.1\n\n[OpenGL]\nLevel=1\n\n[Update]\nIgnore=1.2.1\n") << E::Moved
            << QByteArray("[Neipc]\nPreferIp=10.0.0.1\n\n[OpenGL]\nLevel=2\n\n[Update]\nIgnore=1.2.1\n");
        // CRLF line ends are kept on every line, the changed one included, and no LF-only line is
        // mixed in.
        QTest::newRow("Windows line ends") << QByteArray("[OpenGL]\r\nLevel=1\r\n[Update]\r\nIgnore=\r\n") << E::Moved
                                           << QByteArray("[OpenGL]\r\nLevel=2\r\n[Update]\r\nIgnore=\r\n");
        // Spaces around the equals sign and after the value survive: only the digit itself is
        // replaced.
        QTest::newRow("spacing kept") << QByteArray("[OpenGL]\nLevel = 1 \n") << E::Moved
                                      << QByteArray("[OpenGL]\nLevel = 2 \n");
        // Only Level inside [OpenGL] counts; the same key in [Other] stays at 1 although it comes
        // first.
        QTest::newRow("the same key in another section stays")
            << QByteArray("[Other]\nLevel=1\n[OpenGL]\nLevel=1\n") << E::Moved
            << QByteArray("[Other]\nLevel=1\n[OpenGL]\nLevel=2\n");
        // Level 0 and Level 2 both give NotDesktop; out is not compared for these rows, so their
        // expected text is left empty.
        QTest::newRow("software stays") << QByteArray("[OpenGL]\nLevel=0\n") << E::NotDesktop << QByteArray();
        QTest::newRow("OpenGL ES stays") << QByteArray("[OpenGL]\nLevel=2\n") << E::NotDesktop << QByteArray();
        // A missing key is treated as the desktop level: the new line goes last in [OpenGL],
        // before the next section header, not at the end of the file.
        QTest::newRow("no key: the default, desktop")
            << QByteArray("[OpenGL]\nOther=1\n[Update]\nIgnore=\n") << E::Moved
            << QByteArray("[OpenGL]\nOther=1\nLevel=2\n[Update]\nIgnore=\n");
        // With no [OpenGL] section a whole new section is appended at the end; when the last line
        // lacks its break, one is added first.
        QTest::newRow("no section") << QByteArray("[Update]\nIgnore=1.2.1\n") << E::Moved
                                    << QByteArray("[Update]\nIgnore=1.2.1\n[OpenGL]\nLevel=2\n");
        QTest::newRow("no final line break") << QByteArray("[Update]\nIgnore=1.2.1") << E::Moved
                                             << QByteArray("[Update]\nIgnore=1.2.1\n[OpenGL]\nLevel=2\n");
        // An empty input stands for an absent file, and the result is the new section alone.
        QTest::newRow("no file") << QByteArray() << E::Moved << QByteArray("[OpenGL]\nLevel=2\n");
    }
    void edit()
    {
        QFETCH(QByteArray, before);
        QFETCH(startup::LevelEdit, result);
        QFETCH(QByteArray, after);
        // 256 bytes holds every row's result; size reports how many bytes were written, and the
        // comparison reads exactly that many, so no terminator is needed.
        char out[256];
        std::size_t size = 0;
        QCOMPARE(startup::moveToOpenGLES(before.constData(), std::size_t(before.size()), out, sizeof out, &size),
                 result);
        if (result == startup::LevelEdit::Moved)
            QCOMPARE(QByteArray(out, int(size)), after);
    }

    void resultLargerThanTheBufferIsRefused()
    {
        // The result would be 25 bytes (9 for the header, 8 for Other=1, 8 for Level=2); the
        // 20-byte buffer holds the 17-byte input but not that, so TooLarge must come back.
        const QByteArray before("[OpenGL]\nOther=1\n");
        char out[20];
        std::size_t size = 0;
        QCOMPARE(startup::moveToOpenGLES(before.constData(), std::size_t(before.size()), out, sizeof out, &size),
                 startup::LevelEdit::TooLarge);
    }
};

// No application object is made: nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestCrashFallback)
#include "tst_crashfallback.moc"
