/*
 * Tests of password::hash, isHash and verify on the stored quit-password string. The string has
 * four '$'-separated fields: scheme, iteration count, salt and key. The tests check that only the
 * exact password verifies and that salting makes each hash differ. Damaged strings are built by
 * editing the fields of a good hash, and each must be rejected by isHash and must not verify any
 * password.
 */
#include "common/crypto/password.h"

#include <QtTest>

// The quit password's hash: what the admin tool writes and the client checks.
class TestPassword : public QObject
{
    Q_OBJECT

private slots:
    void rightPasswordOnly_data()
    {
        QTest::addColumn<QString>("set");
        QTest::addColumn<QString>("tried");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the password") << QStringLiteral("Room-101 exit") << QStringLiteral("Room-101 exit") << true;
        QTest::newRow("Chinese") << QStringLiteral("监考老师2026") << QStringLiteral("监考老师2026") << true;
        QTest::newRow("other case") << QStringLiteral("Room-101 exit") << QStringLiteral("room-101 exit") << false;
        QTest::newRow("one character more") << QStringLiteral("abc") << QStringLiteral("abcd") << false;
        QTest::newRow("trailing space") << QStringLiteral("abc") << QStringLiteral("abc ") << false;
        QTest::newRow("empty try") << QStringLiteral("abc") << QString() << false;
    }
    void rightPasswordOnly()
    {
        QFETCH(QString, set);
        QFETCH(QString, tried);
        QFETCH(bool, accepted);
        // An explicit count of 1000 is passed here; the call at 395 without a count uses
        // kIterations.
        const QString stored = password::hash(set, 1000);
        QVERIFY(password::isHash(stored));
        // The password text must not appear in what is stored. On failure, QVERIFY2 prints the
        // stored string.
        QVERIFY2(!stored.contains(set), qPrintable(stored));
        QCOMPARE(password::verify(tried, stored), accepted);
    }

    // Two hashes of one password differ (their salts do), and each still verifies.
    void saltedAndCostly()
    {
        const QString a = password::hash(QStringLiteral("x"));
        const QString b = password::hash(QStringLiteral("x"));
        // Each call draws its own salt, so the same password gives two different strings.
        QVERIFY(a != b);
        QVERIFY(a.startsWith(QStringLiteral("pbkdf2-sha256$%1$").arg(password::kIterations)));
        QVERIFY(password::verify(QStringLiteral("x"), a) && password::verify(QStringLiteral("x"), b));
    }

    // What is stored may be hand-edited or damaged: nothing in it may let a password through.
    void malformedHashesAcceptNothing_data()
    {
        QTest::addColumn<QString>("stored");
        const QString good = password::hash(QStringLiteral("secret"), 1000);
        // After splitting, parts holds the scheme at 0, the iteration count at 1, the salt at 2
        // and the key at 3.
        const QStringList parts = good.split(QLatin1Char('$'));
        QTest::newRow("empty") << QString();
        QTest::newRow("the password in clear") << QStringLiteral("secret");
        QTest::newRow("other scheme") << QString(good).replace(QLatin1String("pbkdf2-sha256"), QLatin1String("md5"));
        // One iteration is refused, while the count of 1000 used elsewhere is accepted.
        QTest::newRow("too few iterations") << QStringLiteral("pbkdf2-sha256$1$%1$%2").arg(parts.at(2), parts.at(3));
        QTest::newRow("iterations not a number")
            << QStringLiteral("pbkdf2-sha256$many$%1$%2").arg(parts.at(2), parts.at(3));
        QTest::newRow("no salt") << QStringLiteral("pbkdf2-sha256$1000$$%1").arg(parts.at(3));
        // A key much shorter than a real one must be rejected.
        QTest::newRow("short key") << QStringLiteral("pbkdf2-sha256$1000$%1$AAAA").arg(parts.at(2));
        // '!' lies outside the Base64 alphabet, so the key field cannot be decoded.
        QTest::newRow("not Base64") << QStringLiteral("pbkdf2-sha256$1000$%1$%2!").arg(parts.at(2), parts.at(3));
        // A fifth field makes the string malformed even though the first four are valid.
        QTest::newRow("a field more") << good + QStringLiteral("$x");
    }
    void malformedHashesAcceptNothing()
    {
        QFETCH(QString, stored);
        QVERIFY(!password::isHash(stored));
        QVERIFY(!password::verify(QStringLiteral("secret"), stored));
        // An empty password must not verify against a malformed hash either.
        QVERIFY(!password::verify(QString(), stored));
    }
};

QTEST_APPLESS_MAIN(TestPassword)
#include "tst_password.moc"
