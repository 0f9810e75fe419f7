#include "common/crypto/aes.h"
#include "common/crypto/ed25519.h"
#include "common/neipc/NeipcSigning.h"
#include "vlm/Neipc/NeipcAnnouncementGate.h"
#include "vlm/Neipc/NeipcDiscover.h"

#include <QtTest>

namespace {
const QByteArray kKey("valmoradiscovery");
const QHostAddress kStation(QStringLiteral("192.168.1.20"));
const QHostAddress kOther(QStringLiteral("192.168.1.21"));
constexpr qint64 kStartSecs = 1765000000;
constexpr qint64 kStartMs = kStartSecs * 1000;

const ed25519::Signer &roomSigner()
{
    static const ed25519::Signer signer(QByteArray(32, 'r'));
    return signer;
}

QByteArray signedDatagram(const ed25519::Signer &signer, const QHostAddress &ip, qint64 time, const QString &ckey)
{
    return aesEncrypt(neipc::signedAnnouncement(signer, ip.toString(), int(time), ckey), kKey);
}

// The announcements of the cases by name, with the channel key each carries.
QByteArray named(const QString &name)
{
    static const ed25519::Signer stranger(QByteArray(32, 's'));
    if (name == QLatin1String("a"))
        return signedDatagram(roomSigner(), kStation, kStartSecs, QStringLiteral("StationKeyAAAAAA"));
    if (name == QLatin1String("b")) // the station's next announcement
        return signedDatagram(roomSigner(), kStation, kStartSecs + 1, QStringLiteral("StationKeyBBBBBB"));
    if (name == QLatin1String("c")) // the other station's
        return signedDatagram(roomSigner(), kOther, kStartSecs, QStringLiteral("OtherKeyCCCCCCCC"));
    if (name == QLatin1String("forged")) // in the station's name, under a key that is not the room's
        return signedDatagram(stranger, kStation, kStartSecs, QStringLiteral("ForgedKeyFFFFFFF"));
    return QByteArray();
}

QByteArray ckeyOf(const QString &name)
{
    return name == QLatin1String("a")   ? "StationKeyAAAAAA"
           : name == QLatin1String("b") ? "StationKeyBBBBBB"
           : name == QLatin1String("c") ? "OtherKeyCCCCCCCC"
                                        : "";
}

bool takeAll(const QByteArray &, const QHostAddress &, qint64, QByteArray *ckey, qint64 *, QString *)
{
    *ckey = "k";
    return true;
}

char letter(NeipcAnnouncementGate::Verdict verdict)
{
    switch (verdict) {
    case NeipcAnnouncementGate::Verdict::Taken:
        return 'T';
    case NeipcAnnouncementGate::Verdict::Refused:
        return 'R';
    case NeipcAnnouncementGate::Verdict::Dropped:
        return 'D';
    }
    return '?';
}
} // namespace

// What announcements cost the client: the reads (decryption, JSON, signature) are counted through the gate's
// reader, which is the discovery's own, in a signed room.
class TestNeipcAnnouncementGate : public QObject
{
    Q_OBJECT

private slots:
    // Steps are "<sender> <announcement> <ms after the start>"; the verdicts come as T(aken), R(efused), D(ropped).
    void identicalBytesAreReadOnce_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("verdicts");
        QTest::addColumn<int>("reads");
        const auto s = [](const char *text) { return QString::fromLatin1(text); };
        QTest::newRow("the same announcement again: read once")
            << QStringList{s("station a 0"), s("station a 100"), s("station a 900")} << s("TTT") << 1;
        QTest::newRow("the station's next announcement is read, and the one before it again")
            << QStringList{s("station a 0"), s("station b 1000"), s("station a 1100"), s("station a 1200")} << s("TTTT")
            << 3;
        QTest::newRow("each sender keeps its own")
            << QStringList{s("station a 0"), s("other c 10"), s("station a 20"), s("other c 30")} << s("TTTT") << 2;
        QTest::newRow("replayed from another address: read and refused each time")
            << QStringList{s("other a 0"), s("other a 10"), s("other a 20")} << s("RRR") << 3;
        QTest::newRow("a forged one is read each time, and leaves the kept one alone")
            << QStringList{s("station a 0"), s("station forged 10"), s("station forged 20"), s("station a 30")}
            << s("TRRT") << 3;
        QTest::newRow("kept past its time: read again and refused")
            << QStringList{s("station a 0"), s("station a 30900"), s("station a 31000"), s("station a 31100")}
            << s("TTRR") << 3;
    }

    void identicalBytesAreReadOnce()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, verdicts);
        QFETCH(int, reads);
        int counted = 0;
        NeipcAnnouncementGate gate([&counted](const QByteArray &datagram, const QHostAddress &source, qint64 nowSecs,
                                              QByteArray *ckey, qint64 *time, QString *refusal) {
            ++counted;
            return NeipcDiscover::readAnnouncement(datagram, source, QHostAddress(), kKey, roomSigner().publicKey(),
                                                   nowSecs, ckey, refusal, time);
        });
        QString seen;
        for (const QString &step : qAsConst(steps)) {
            const QStringList parts = step.split(QLatin1Char(' '));
            const QHostAddress sender = parts.at(0) == QLatin1String("station") ? kStation : kOther;
            const NeipcAnnouncementGate::Result result =
                gate.judge(named(parts.at(1)), sender, kStartMs + parts.at(2).toLongLong());
            seen += QLatin1Char(letter(result.verdict));
            if (result.verdict == NeipcAnnouncementGate::Verdict::Taken)
                QCOMPARE(result.ckey, ckeyOf(parts.at(1)));
            else
                QVERIFY2(!result.refusal.isEmpty(), qPrintable(step));
        }
        QCOMPARE(seen, verdicts);
        QCOMPARE(counted, reads);
    }

    // `sent` datagrams of one sender, each different, spread evenly over `spanMs`, with another sender's five in
    // the same time; what is over the limit is dropped before it is read.
    void readsAtMostTwentyASecondPerSender_data()
    {
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("spanMs");
        QTest::addColumn<int>("read");
        QTest::newRow("ten in a second: all read") << 10 << 1000 << 10;
        QTest::newRow("twenty at once: all read") << 20 << 0 << 20;
        QTest::newRow("twenty-one at once: one dropped") << 21 << 0 << 20;
        QTest::newRow("10,000 in a second: twenty read") << 10000 << 1000 << 20;
        QTest::newRow("forty over two seconds, evenly: all read") << 40 << 2000 << 40;
        QTest::newRow("a hundred over two seconds: twenty in each") << 100 << 2000 << 40;
    }

    void readsAtMostTwentyASecondPerSender()
    {
        QFETCH(int, sent);
        QFETCH(int, spanMs);
        QFETCH(int, read);
        QHash<QHostAddress, int> reads;
        NeipcAnnouncementGate gate([&reads](const QByteArray &datagram, const QHostAddress &source, qint64,
                                            QByteArray *ckey, qint64 *, QString *) {
            ++reads[source];
            *ckey = datagram;
            return true;
        });
        QHash<QHostAddress, int> taken;
        QHash<QHostAddress, int> dropped;
        const auto send = [&](const QHostAddress &sender, int i, qint64 atMs) {
            const NeipcAnnouncementGate::Result r = gate.judge(QByteArray::number(i), sender, kStartMs + atMs);
            ++(r.verdict == NeipcAnnouncementGate::Verdict::Taken ? taken : dropped)[sender];
        };
        for (int i = 0; i < sent; ++i)
            send(kStation, i, qint64(i) * spanMs / sent);
        for (int i = 0; i < 5; ++i)
            send(kOther, i, qint64(i) * spanMs / 5);
        QCOMPARE(taken.value(kStation), read);
        QCOMPARE(dropped.value(kStation), sent - read);
        QCOMPARE(reads.value(kStation), read);
        QCOMPARE(taken.value(kOther), 5);
        QCOMPARE(dropped.value(kOther), 0);
    }

    // A flood is told once in a while with the count, never datagram by datagram.
    void dropsAreReportedOnceAWhile()
    {
        NeipcAnnouncementGate gate(takeAll);
        const auto flood = [&gate](qint64 atMs) {
            for (int i = 0; i < 100; ++i)
                gate.judge(QByteArray::number(i), kStation, kStartMs + atMs);
        };
        QCOMPARE(gate.dropReport(kStartMs), QString());
        flood(0);
        QCOMPARE(gate.dropReport(kStartMs),
                 QStringLiteral("Announcements dropped unread: 80 from senders over 20 a second; the last from "
                                "192.168.1.20"));
        flood(2000);
        flood(3000);
        QCOMPARE(gate.dropReport(kStartMs + 3000), QString());
        QCOMPARE(gate.dropReport(kStartMs + 59999), QString());
        QCOMPARE(gate.dropReport(kStartMs + 61000),
                 QStringLiteral("Announcements dropped unread in the last 61 s: 160 from senders over 20 a second; the "
                                "last from 192.168.1.20"));
        QCOMPARE(gate.dropReport(kStartMs + 200000), QString());
    }

    // Forged source addresses cost a table entry each: a burst of more senders than the table holds drops the new
    // ones for the rest of the second, and a station that was taken before keeps its place.
    void senderTableIsBounded()
    {
        // Only the station's are announcements; the rest are read and refused.
        int reads = 0;
        NeipcAnnouncementGate gate(
            [&reads](const QByteArray &, const QHostAddress &source, qint64, QByteArray *ckey, qint64 *, QString *) {
                ++reads;
                *ckey = "k";
                return source == kStation;
            });
        const QByteArray datagram("the same bytes");
        QCOMPARE(gate.judge(datagram, kStation, kStartMs).verdict, NeipcAnnouncementGate::Verdict::Taken);
        const auto forged = [](int i) { return QHostAddress(quint32(0x0a000000 + i)); };
        int dropped = 0;
        for (int i = 0; i < NeipcAnnouncementGate::kMaxSenders + 10; ++i)
            dropped +=
                gate.judge(datagram, forged(i), kStartMs + 500).verdict == NeipcAnnouncementGate::Verdict::Dropped;
        QCOMPARE(dropped, 11);
        QCOMPARE(gate.senders(), NeipcAnnouncementGate::kMaxSenders);
        // The station's replay still needs no read.
        reads = 0;
        QCOMPARE(gate.judge(datagram, kStation, kStartMs + 900).verdict, NeipcAnnouncementGate::Verdict::Taken);
        QCOMPARE(reads, 0);
        // A second later the quiet forged senders make room for new ones; the station stays kept.
        QCOMPARE(gate.judge(datagram, forged(5000), kStartMs + 1600).verdict, NeipcAnnouncementGate::Verdict::Refused);
        QVERIFY(gate.senders() < 10);
        QCOMPARE(gate.judge(datagram, kStation, kStartMs + 1700).verdict, NeipcAnnouncementGate::Verdict::Taken);
        QCOMPARE(reads, 1);
        QVERIFY(gate.dropReport(kStartMs + 1700).contains(QLatin1String("11 from new senders beyond 1024 at once")));
    }

    // A clock set back (by hand, by the network's time) must not leave a sender mute until it catches up.
    void clockSetBackDoesNotStallASender()
    {
        NeipcAnnouncementGate gate(takeAll);
        for (int i = 0; i < NeipcAnnouncementGate::kMaxPerSecond; ++i)
            gate.judge(QByteArray::number(i), kStation, kStartMs + 3600000);
        QCOMPARE(gate.judge("next", kStation, kStartMs + 3600000).verdict, NeipcAnnouncementGate::Verdict::Dropped);
        QCOMPARE(gate.judge("next", kStation, kStartMs).verdict, NeipcAnnouncementGate::Verdict::Taken);
    }
};

QTEST_APPLESS_MAIN(TestNeipcAnnouncementGate)
#include "tst_neipcannouncementgate.moc"
