#include "common/crypto/ed25519.h"
#include "common/neipc/NeipcSigning.h"
#include "vlm/Neipc/NeipcAdmission.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QByteArray kRoomKey = QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const QByteArray kOtherKey(32, 'o');
const QString kNonce = QStringLiteral("AAECAwQFBgcICQoLDA0ODw==");
const QString kClient = QStringLiteral("10.0.0.21");

neipc::StSignedEmergency command(const QByteArray &key, bool signedEnable, bool sentEnable, const QString &client,
                                 const QString &nonce, int seq)
{
    const ed25519::Signer signer(key);
    neipc::StSignedEmergency c;
    c.type = QStringLiteral("Emergency");
    c.data.enable = sentEnable;
    c.data.nonce = nonce;
    c.data.seq = seq;
    c.data.sig = QString::fromLatin1(
        signer.sign(neipc::commandText(QStringLiteral("Emergency"), signedEnable, client, nonce, seq)).toBase64());
    return c;
}

neipc::StSignedRelease release(const QByteArray &key, const QString &client, const QString &nonce, int seq)
{
    neipc::StSignedRelease r;
    parseJson(neipc::signedRelease(ed25519::Signer(key), client, nonce, seq), r);
    return r;
}

// An Emergency's signature, sent as a Release: a station's "on" command taken apart and put together again.
neipc::StSignedRelease releaseFromEmergency(const neipc::StSignedEmergency &emergency)
{
    neipc::StSignedRelease r;
    r.type = QStringLiteral("Release");
    r.data = {emergency.data.nonce, emergency.data.seq, emergency.data.sig};
    return r;
}

neipc::StSignedDiscover announcement(const QByteArray &key, const QString &ip, int time, const QString &ckey)
{
    neipc::StSignedDiscover a;
    parseJson(neipc::signedAnnouncement(ed25519::Signer(key), ip, time, ckey), a);
    return a;
}

QByteArray publicKey(const QByteArray &privateKey)
{
    return ed25519::Signer(privateKey).publicKey();
}

} // namespace

Q_DECLARE_METATYPE(neipc::CommandGate::Verdict)
Q_DECLARE_METATYPE(neipc::AnnouncementVerdict)
Q_DECLARE_METATYPE(neipc::StSignedRelease)

// What a signed room's client accepts, and the texts both ends sign.
class TestNeipcSigning : public QObject
{
    Q_OBJECT

private slots:
    // The texts are the protocol: another station signs exactly these bytes.
    void canonicalTexts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("command on") << neipc::commandText(QStringLiteral("Emergency"), true, kClient, kNonce, 7)
                                    << QByteArray("valmora-command\nEmergency\n1\n10.0.0.21\n" + kNonce.toLatin1() +
                                                  "\n7");
        QTest::newRow("command off") << neipc::commandText(QStringLiteral("Emergency"), false, kClient, kNonce, 12)
                                     << QByteArray("valmora-command\nEmergency\n0\n10.0.0.21\n" + kNonce.toLatin1() +
                                                   "\n12");
        QTest::newRow("release") << neipc::commandText(QStringLiteral("Release"), true, kClient, kNonce, 3)
                                 << QByteArray("valmora-command\nRelease\n1\n10.0.0.21\n" + kNonce.toLatin1() + "\n3");
        QTest::newRow("announcement") << neipc::announcementText(QStringLiteral("10.0.0.1"), 1765000000,
                                                                 QStringLiteral("ABCDEFGHabcdefgh"))
                                      << QByteArray("valmora-announcement\n10.0.0.1\n1765000000\nABCDEFGHabcdefgh");
    }
    void canonicalTexts()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(text, expected);
    }

    // One fixed vector: OpenSSL's command line signs the same text with the same key to the same bytes.
    void signatureMatchesOpenssl()
    {
        const QByteArray text = neipc::commandText(QStringLiteral("Emergency"), true, kClient, kNonce, 7);
        const QByteArray ours = ed25519::Signer(kRoomKey).sign(text);
        QCOMPARE(ours.size(), ed25519::kSignatureSize);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // PKCS#8 of a raw Ed25519 private key: a fixed prefix, then the 32 bytes.
        const QByteArray der = QByteArray::fromHex("302e020100300506032b657004220420") + kRoomKey;
        QFile pem(dir.filePath(QStringLiteral("room.pem")));
        QVERIFY(pem.open(QIODevice::WriteOnly));
        pem.write("-----BEGIN PRIVATE KEY-----\n" + der.toBase64() + "\n-----END PRIVATE KEY-----\n");
        pem.close();
        QFile message(dir.filePath(QStringLiteral("text")));
        QVERIFY(message.open(QIODevice::WriteOnly));
        message.write(text);
        message.close();

        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"),
                       QStringLiteral("-inkey"), pem.fileName(), QStringLiteral("-in"), message.fileName()});
        QVERIFY(openssl.waitForFinished(30000));
        QCOMPARE(openssl.exitCode(), 0);
        QCOMPARE(openssl.readAllStandardOutput().toHex(), ours.toHex());
        // RFC 8032's first test key: its public half is known.
        QCOMPARE(publicKey(kRoomKey).toHex(),
                 QByteArray("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
    }

    void stationKeySetting_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("unsignedRoom");
        QTest::addColumn<bool>("usable");
        QTest::newRow("empty") << QString() << true << false;
        QTest::newRow("blank") << QStringLiteral("  ") << true << false;
        QTest::newRow("a key") << QString::fromLatin1(publicKey(kRoomKey).toBase64()) << false << true;
        QTest::newRow("a key with spaces around")
            << QStringLiteral(" %1 ").arg(QString::fromLatin1(publicKey(kRoomKey).toBase64())) << false << true;
        // Damaged settings must not turn into an unsigned room: they refuse everything instead.
        QTest::newRow("not Base64") << QStringLiteral("not a key!") << false << false;
        QTest::newRow("31 bytes") << QString::fromLatin1(QByteArray(31, 'x').toBase64()) << false << false;
        QTest::newRow("the private key by mistake, hex") << QString::fromLatin1(kRoomKey.toHex()) << false << false;
    }
    void stationKeySetting()
    {
        QFETCH(QString, setting);
        QFETCH(bool, unsignedRoom);
        QFETCH(bool, usable);
        const QByteArray key = neipc::stationKeyFromSetting(setting);
        QCOMPARE(key.isEmpty(), unsignedRoom);
        QCOMPARE(key == publicKey(kRoomKey), usable);
    }

    // One connection whose Hello carried kNonce, and that has accepted command 5. Then one more command:
    void commandGate_data()
    {
        QTest::addColumn<QByteArray>("signingKey");
        QTest::addColumn<bool>("signedEnable");
        QTest::addColumn<bool>("sentEnable");
        QTest::addColumn<QString>("signedClient");
        QTest::addColumn<QString>("nonce");
        QTest::addColumn<int>("seq");
        QTest::addColumn<neipc::CommandGate::Verdict>("verdict");
        using V = neipc::CommandGate::Verdict;
        const QString otherNonce = QStringLiteral("DwAAAAAAAAAAAAAAAAAAAA==");
        QTest::newRow("the next command") << kRoomKey << true << true << kClient << kNonce << 6 << V::Accepted;
        QTest::newRow("a gap in the sequence") << kRoomKey << false << false << kClient << kNonce << 40 << V::Accepted;
        QTest::newRow("the same command again") << kRoomKey << true << true << kClient << kNonce << 5 << V::Replayed;
        QTest::newRow("an older command") << kRoomKey << true << true << kClient << kNonce << 2 << V::Replayed;
        QTest::newRow("recorded on another connection")
            << kRoomKey << true << true << kClient << otherNonce << 6 << V::WrongNonce;
        QTest::newRow("signed for another client")
            << kRoomKey << true << true << QStringLiteral("10.0.0.22") << kNonce << 6 << V::BadSignature;
        QTest::newRow("signed on, sent as off")
            << kRoomKey << true << false << kClient << kNonce << 6 << V::BadSignature;
        QTest::newRow("another room's station")
            << kOtherKey << true << true << kClient << kNonce << 6 << V::BadSignature;
    }
    void commandGate()
    {
        QFETCH(QByteArray, signingKey);
        QFETCH(bool, signedEnable);
        QFETCH(bool, sentEnable);
        QFETCH(QString, signedClient);
        QFETCH(QString, nonce);
        QFETCH(int, seq);
        QFETCH(neipc::CommandGate::Verdict, verdict);

        neipc::CommandGate gate(publicKey(kRoomKey));
        gate.restart(kNonce);
        QCOMPARE(gate.check(command(kRoomKey, true, true, kClient, kNonce, 5), kClient),
                 neipc::CommandGate::Verdict::Accepted);
        QCOMPARE(gate.check(command(signingKey, signedEnable, sentEnable, signedClient, nonce, seq), kClient), verdict);
    }

    // The same connection, after Emergency 5. A Release is judged like an Emergency and counts in its sequence.
    void releaseGate_data()
    {
        QTest::addColumn<neipc::StSignedRelease>("command");
        QTest::addColumn<neipc::CommandGate::Verdict>("verdict");
        using V = neipc::CommandGate::Verdict;
        QTest::newRow("the next command") << release(kRoomKey, kClient, kNonce, 6) << V::Accepted;
        QTest::newRow("the Emergency's sequence number") << release(kRoomKey, kClient, kNonce, 5) << V::Replayed;
        QTest::newRow("recorded on another connection")
            << release(kRoomKey, kClient, QStringLiteral("DwAAAAAAAAAAAAAAAAAAAA=="), 6) << V::WrongNonce;
        QTest::newRow("signed for another client")
            << release(kRoomKey, QStringLiteral("10.0.0.22"), kNonce, 6) << V::BadSignature;
        QTest::newRow("another room's station") << release(kOtherKey, kClient, kNonce, 6) << V::BadSignature;
        QTest::newRow("an Emergency's signature")
            << releaseFromEmergency(command(kRoomKey, true, true, kClient, kNonce, 6)) << V::BadSignature;
        neipc::StSignedRelease plain;
        QVERIFY(parseJson(QByteArray(R"({"type":"Release","key":"","data":{}})"), plain));
        QTest::newRow("the plain command") << plain << V::Unsigned;
    }
    void releaseGate()
    {
        QFETCH(neipc::StSignedRelease, command);
        QFETCH(neipc::CommandGate::Verdict, verdict);
        neipc::CommandGate gate(publicKey(kRoomKey));
        gate.restart(kNonce);
        QCOMPARE(gate.check(::command(kRoomKey, true, true, kClient, kNonce, 5), kClient),
                 neipc::CommandGate::Verdict::Accepted);
        QCOMPARE(gate.check(command, kClient), verdict);
    }

    // One sequence for every kind of command: an Emergency recorded before a Release is not obeyed after it.
    void emergencyAfterReleaseIsReplayed()
    {
        neipc::CommandGate gate(publicKey(kRoomKey));
        gate.restart(kNonce);
        const auto emergency = command(kRoomKey, true, true, kClient, kNonce, 1);
        QCOMPARE(gate.check(release(kRoomKey, kClient, kNonce, 2), kClient), neipc::CommandGate::Verdict::Accepted);
        QCOMPARE(gate.check(emergency, kClient), neipc::CommandGate::Verdict::Replayed);
        QCOMPARE(gate.check(release(kRoomKey, kClient, kNonce, 2), kClient), neipc::CommandGate::Verdict::Replayed);
    }

    // What another station must write, member by member.
    void signedReleaseMessage()
    {
        const QByteArray bytes = neipc::signedRelease(ed25519::Signer(kRoomKey), kClient, kNonce, 7);
        const QByteArray sig =
            ed25519::Signer(kRoomKey).sign(neipc::commandText(QStringLiteral("Release"), true, kClient, kNonce, 7));
        QCOMPARE(bytes, R"({"type":"Release","key":"","data":{"nonce":")" + kNonce.toLatin1() + R"(","seq":7,"sig":")" +
                            sig.toBase64() + R"("}})");
    }

    void commandGateRefusesWhatIsNotSigned_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("the plain command") << QByteArray(R"({"type":"Emergency","key":"","data":{"enable":true}})");
        QTest::newRow("no signature") << QByteArray(
            R"({"type":"Emergency","key":"","data":{"enable":true,"nonce":"AAECAwQFBgcICQoLDA0ODw==","seq":1}})");
        QTest::newRow("no enable") << QByteArray(
            R"({"type":"Emergency","key":"","data":{"nonce":"AAECAwQFBgcICQoLDA0ODw==","seq":1,"sig":"AAAA"}})");
    }
    void commandGateRefusesWhatIsNotSigned()
    {
        QFETCH(QByteArray, json);
        neipc::StSignedEmergency c;
        QVERIFY(parseJson(json, c));
        neipc::CommandGate gate(publicKey(kRoomKey));
        gate.restart(kNonce);
        QCOMPARE(gate.check(c, kClient), neipc::CommandGate::Verdict::Unsigned);
    }

    // A new connection starts its sequence afresh, and what was signed for the old one is worth nothing.
    void newConnectionForgetsTheOld()
    {
        neipc::CommandGate gate(publicKey(kRoomKey));
        QCOMPARE(gate.check(command(kRoomKey, true, true, kClient, QString(), 1), kClient),
                 neipc::CommandGate::Verdict::Unsigned);
        gate.restart(kNonce);
        const auto first = command(kRoomKey, true, true, kClient, kNonce, 9);
        QCOMPARE(gate.check(first, kClient), neipc::CommandGate::Verdict::Accepted);
        const QString next = neipc::newNonce();
        QCOMPARE(neipc::fromBase64Strict(next).size(), neipc::kNonceSize);
        QVERIFY(next != kNonce);
        gate.restart(next);
        QCOMPARE(gate.check(first, kClient), neipc::CommandGate::Verdict::WrongNonce);
        QCOMPARE(gate.check(command(kRoomKey, true, true, kClient, next, 1), kClient),
                 neipc::CommandGate::Verdict::Accepted);
    }

    void announcements_data()
    {
        QTest::addColumn<QByteArray>("signingKey");
        QTest::addColumn<QString>("signedIp");
        QTest::addColumn<int>("skew"); // the announcement's time minus the client's clock
        QTest::addColumn<QString>("changedCkey");
        QTest::addColumn<neipc::AnnouncementVerdict>("verdict");
        using V = neipc::AnnouncementVerdict;
        const QString station = QStringLiteral("10.0.0.1");
        QTest::newRow("fresh, from its own address") << kRoomKey << station << 0 << QString() << V::Accepted;
        QTest::newRow("30 s behind") << kRoomKey << station << -30 << QString() << V::Accepted;
        QTest::newRow("30 s ahead") << kRoomKey << station << 30 << QString() << V::Accepted;
        QTest::newRow("recorded 31 s ago") << kRoomKey << station << -31 << QString() << V::OutOfTime;
        QTest::newRow("31 s ahead") << kRoomKey << station << 31 << QString() << V::OutOfTime;
        QTest::newRow("replayed from another address")
            << kRoomKey << QStringLiteral("10.0.0.66") << 0 << QString() << V::WrongAddress;
        QTest::newRow("another channel key put in")
            << kRoomKey << station << 0 << QStringLiteral("attackerKey12345") << V::BadSignature;
        QTest::newRow("another room's station") << kOtherKey << station << 0 << QString() << V::BadSignature;
    }
    void announcements()
    {
        QFETCH(QByteArray, signingKey);
        QFETCH(QString, signedIp);
        QFETCH(int, skew);
        QFETCH(QString, changedCkey);
        QFETCH(neipc::AnnouncementVerdict, verdict);
        const qint64 now = 1765000000;
        neipc::StSignedDiscover a =
            announcement(signingKey, signedIp, int(now + skew), QStringLiteral("ABCDEFGHabcdefgh"));
        if (!changedCkey.isEmpty())
            a.ckey = changedCkey;
        QCOMPARE(neipc::checkAnnouncement(a, QStringLiteral("10.0.0.1"), now, publicKey(kRoomKey)), verdict);
    }

    void unsignedAnnouncementIsRefused()
    {
        neipc::StSignedDiscover a;
        QVERIFY(parseJson(QByteArray(R"({"type":"Discover","time":1765000000,"ckey":"ABCDEFGHabcdefgh"})"), a));
        QCOMPARE(neipc::checkAnnouncement(a, QStringLiteral("10.0.0.1"), 1765000000, publicKey(kRoomKey)),
                 neipc::AnnouncementVerdict::Unsigned);
    }

    // A flood of sources that never answer: at most 4 new ones a second, and at most 32 waiting for an answer.
    void admissionLimits()
    {
        NeipcAdmission admission;
        qint64 now = 0;
        int admitted = 0;
        for (int second = 0; second < 10; ++second, now += 1000) {
            for (int i = 0; i < 10; ++i) {
                const auto verdict = admission.admit(QStringLiteral("10.9.%1.%2").arg(second).arg(i), false, now + i);
                if (verdict == NeipcAdmission::Verdict::Admitted)
                    ++admitted;
                else
                    QCOMPARE(verdict, admission.size() == NeipcAdmission::kMaxWaiting
                                          ? NeipcAdmission::Verdict::Full
                                          : NeipcAdmission::Verdict::TooFast);
            }
            QCOMPARE(admitted, qMin((second + 1) * NeipcAdmission::kMaxNewPerSecond, NeipcAdmission::kMaxWaiting));
        }
        // Known stations are still known, whatever the flood.
        QCOMPARE(admission.admit(QStringLiteral("10.9.0.0"), false, now), NeipcAdmission::Verdict::Known);
    }

    // Only stations that answered fill the room: addresses nobody answers at do not keep the real station out,
    // and a station that answers when 16 have is let go.
    void onlyAnsweredStationsFillTheRoom()
    {
        NeipcAdmission admission;
        qint64 now = 0;
        for (int i = 0; i < NeipcAdmission::kMaxStations; ++i, now += 250)
            QCOMPARE(admission.admit(QStringLiteral("10.9.0.%1").arg(i), false, now),
                     NeipcAdmission::Verdict::Admitted);
        now += 1000;
        QCOMPARE(admission.admit(QStringLiteral("10.0.0.1"), false, now), NeipcAdmission::Verdict::Admitted);
        QVERIFY(admission.answered(QStringLiteral("10.0.0.1"), now));
        QCOMPARE(admission.answeredCount(), 1);

        for (int i = 0; i < NeipcAdmission::kMaxStations - 1; ++i)
            QVERIFY(admission.answered(QStringLiteral("10.9.0.%1").arg(i), now));
        QCOMPARE(admission.answeredCount(), NeipcAdmission::kMaxStations);
        QVERIFY(!admission.answered(QStringLiteral("10.9.0.15"), now));
        QCOMPARE(admission.size(), NeipcAdmission::kMaxStations);
        // Still room for new ones to wait: one may be the room's and the others may go.
        QCOMPARE(admission.admit(QStringLiteral("10.9.1.1"), false, now + 1000), NeipcAdmission::Verdict::Admitted);
        // An answered station answers again: still kept.
        QVERIFY(admission.answered(QStringLiteral("10.0.0.1"), now + 1000));
        QVERIFY(!admission.answered(QStringLiteral("10.200.0.1"), now + 1000));
    }

    void preferredStationIsAlwaysKept()
    {
        NeipcAdmission admission;
        for (int i = 0; i < NeipcAdmission::kMaxStations; ++i) {
            QCOMPARE(admission.admit(QStringLiteral("10.9.0.%1").arg(i), false, i * 1000),
                     NeipcAdmission::Verdict::Admitted);
            QVERIFY(admission.answered(QStringLiteral("10.9.0.%1").arg(i), i * 1000));
        }
        admission.heard(QStringLiteral("10.9.0.0"), 100000);
        QString evicted;
        QCOMPARE(admission.admit(QStringLiteral("10.0.0.1"), true, 100000, &evicted),
                 NeipcAdmission::Verdict::Admitted);
        // The one heard from least recently makes room (10.9.0.0 was heard from just now).
        QCOMPARE(evicted, QStringLiteral("10.9.0.1"));
        QCOMPARE(admission.size(), NeipcAdmission::kMaxStations);
        QVERIFY(admission.answered(QStringLiteral("10.0.0.1"), 100000));

        // Silent for a minute: gone, except the preferred.
        const QStringList gone =
            admission.expire(QStringLiteral("10.0.0.1"), 100000 + NeipcAdmission::kSilentDropMs + 1);
        QCOMPARE(gone.size(), NeipcAdmission::kMaxStations - 1);
        QCOMPARE(admission.size(), 1);
        QCOMPARE(admission.admit(QStringLiteral("10.0.0.1"), true, 200000), NeipcAdmission::Verdict::Known);
    }

    void stationHeardFromStays()
    {
        NeipcAdmission admission;
        admission.admit(QStringLiteral("10.0.0.5"), false, 0);
        admission.heard(QStringLiteral("10.0.0.5"), 50000);
        QVERIFY(admission.expire(QString(), 100000).isEmpty());
        QCOMPARE(admission.expire(QString(), 110001), QStringList{QStringLiteral("10.0.0.5")});
    }
};

QTEST_APPLESS_MAIN(TestNeipcSigning)
#include "tst_neipcsigning.moc"
