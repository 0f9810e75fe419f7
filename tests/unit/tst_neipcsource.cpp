#include "common/crypto/aes.h"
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
        const QByteArray key("valmoradiscovery");
        const QByteArray datagram =
            aesEncrypt(R"({"type":"Discover","time":1700000000,"ckey":"ABCDEFGHabcdefgh"})", key);
        QByteArray ckey;
        QCOMPARE(NeipcDiscover::readAnnouncement(datagram, QHostAddress(source),
                                                 QHostAddress(QStringLiteral("192.168.1.5")), key, QByteArray(),
                                                 1700000000, &ckey),
                 taken);
        QCOMPARE(ckey, taken ? QByteArray("ABCDEFGHabcdefgh") : QByteArray());
    }
};

QTEST_APPLESS_MAIN(TestNeipcSource)
#include "tst_neipcsource.moc"
