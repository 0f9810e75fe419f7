/*
 * Checks util::joinError, which turns a multicast join's error number and reason into text. The
 * text is empty when the number is 0 and no reason is given, and "error N" when there is no
 * reason. Otherwise it is "error N (reason)", even for 0 or -1.
 */
#include "vlm/Neipc/NeipcMulticast.h"

#include <QtTest>

class TestMulticastJoin : public QObject
{
    Q_OBJECT

private slots:
    // An empty text is a membership that holds; discovery logs any other as a failed join.
    void saysWhyJoinFailed_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("text");

        QTest::newRow("joined") << 0 << QString() << QString();
        QTest::newRow("Windows: address not available") << 10049 << QString() << QStringLiteral("error 10049");
        QTest::newRow("Linux: system's reason") << 105 << QStringLiteral("No buffer space available")
                                                << QStringLiteral("error 105 (No buffer space available)");
        QTest::newRow("framework's error numbered 0 is still a failure")
            << 0 << QStringLiteral("Connection refused") << QStringLiteral("error 0 (Connection refused)");
        QTest::newRow("framework's unknown error")
            << -1 << QStringLiteral("Unknown error") << QStringLiteral("error -1 (Unknown error)");
    }

    void saysWhyJoinFailed()
    {
        QFETCH(int, error);
        QFETCH(QString, reason);

        // QTEST compares the result with the row's "text" column.
        QTEST(util::joinError(error, reason), "text");
    }
};

QTEST_APPLESS_MAIN(TestMulticastJoin)
#include "tst_multicastjoin.moc"
