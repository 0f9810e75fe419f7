/*
 * Data-driven tests of NeipcDiscover::readAnnouncement. Each row encrypts a discovery JSON with
 * aesEncrypt under a shared key and passes it in with a sender address and the local interface
 * address 192.168.1.5. The test then checks whether the announcement is taken and whether its ckey
 * is handed back. The first test varies only the sender. The second also varies whether the
 * station signs the JSON through neipc::signedAnnouncement and whether the client holds the
 * signer's public key, and it checks that a refusal text appears exactly when the datagram is
 * refused.
 */
#include "common/crypto/aes.h"
#include "common/crypto/ed25519.h"
#include "common/neipc/NeipcSigning.h"
#include "vlm/Neipc/NeipcDiscover.h"

#include <QtTest>

// Which senders an announcement is taken from. The network tests cover the datagram's content on a real
// link; loopback and link-local senders cannot be produced there.
class TestNeipcSource : public QObject
{
    Q_OBJECT

private slots:
    void takesAnnouncementsFromOtherMachinesOnly_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("taken");
        QTest::newRow("a station on the LAN") << QStringLiteral("192.168.1.20") << true;
        QTest::newRow("the interface's own address") << QStringLiteral("192.168.1.5") << false;
        QTest::newRow("loopback") << QStringLiteral("127.0.0.1") << false;
        QTest::newRow("other loopback address") << QStringLiteral("127.8.0.1") << false;
        QTest::newRow("link-local") << QStringLiteral("169.254.7.7") << false;
    }

    void takesAnnouncementsFromOtherMachinesOnly()
    {
        QFETCH(QString, source);
        QFETCH(bool, taken);
        // The same key encrypts the datagram and is passed to readAnnouncement, so decryption
        // succeeds and the sender alone decides each row.
        const QByteArray key("valmoradiscovery");
        const QByteArray datagram =
            aesEncrypt(R"({"type":"Discover","time":1700000000,"ckey":"ABCDEFGHabcdefgh"})", key);
        QByteArray ckey;
        // The time passed in matches the JSON's time, so the announcement's age plays no part. The
        // empty byte array in the station-key position means the client accepts unsigned
        // announcements.
        QCOMPARE(NeipcDiscover::readAnnouncement(datagram, QHostAddress(source),
                                                 QHostAddress(QStringLiteral("192.168.1.5")), key, QByteArray(),
                                                 1700000000, &ckey),
                 taken);
        // A refused datagram must leave the ckey out-parameter empty rather than half-filled.
        QCOMPARE(ckey, taken ? QByteArray("ABCDEFGHabcdefgh") : QByteArray());
    }

    // Both kinds of announcement against both kinds of client, through decryption and reading: the extra members
    // of a signed one are nothing to a client without a station key, and a client with one takes nothing else.
    void signedAndUnsignedRooms_data()
    {
        QTest::addColumn<bool>("stationSigns");
        QTest::addColumn<bool>("clientHasKey");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("taken");
        const QString station = QStringLiteral("192.168.1.20");
        QTest::newRow("unsigned room") << false << false << station << true;
        QTest::newRow("signed announcement, client without a key") << true << false << station << true;
        QTest::newRow("signed announcement, client with the key") << true << true << station << true;
        // Once a client holds a station key, an unsigned announcement is refused even though it
        // decrypts and reads correctly.
        QTest::newRow("unsigned announcement, client with a key") << false << true << station << false;
        QTest::newRow("signed announcement sent again from elsewhere")
            << true << true << QStringLiteral("192.168.1.66") << false;
    }
    void signedAndUnsignedRooms()
    {
        QFETCH(bool, stationSigns);
        QFETCH(bool, clientHasKey);
        QFETCH(QString, source);
        QFETCH(bool, taken);
        const QByteArray key("valmoradiscovery");
        // A fixed 32-byte seed gives the same key pair on every run, so signer.publicKey() below
        // matches the key that signed the JSON.
        const ed25519::Signer signer(QByteArray(32, 'r'));
        const qint64 now = 1765000000;
        const QByteArray json = stationSigns
                                    ? neipc::signedAnnouncement(signer, QStringLiteral("192.168.1.20"), int(now),
                                                                QStringLiteral("ABCDEFGHabcdefgh"))
                                    : QByteArray(R"({"type":"Discover","time":1765000000,"ckey":"ABCDEFGHabcdefgh"})");
        QByteArray ckey;
        QString refusal;
        QCOMPARE(NeipcDiscover::readAnnouncement(
                     aesEncrypt(json, key), QHostAddress(source), QHostAddress(QStringLiteral("192.168.1.5")), key,
                     clientHasKey ? signer.publicKey() : QByteArray(), now, &ckey, &refusal),
                 taken);
        QCOMPARE(ckey, taken ? QByteArray("ABCDEFGHabcdefgh") : QByteArray());
        // Checks that a refusal text is written exactly when the announcement is refused, and left
        // empty when it is taken.
        QCOMPARE(refusal.isEmpty(), taken);
    }
};

QTEST_APPLESS_MAIN(TestNeipcSource)
#include "tst_neipcsource.moc"
