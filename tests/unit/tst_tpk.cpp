/*
 * Tests the framing that splits a byte stream into payloads ended by kEnd, and the key-frame and
 * message encryption built on that framing. takeFrame removes one frame from the front of a buffer
 * on each call. nextFrame leaves the buffer alone and advances an offset, so the caller trims the
 * buffer once. Both return a null QByteArray when no complete frame is present, which keeps an
 * empty payload distinguishable from "nothing yet". writeFrame writes the payload and then the
 * terminator, and FailingDevice reproduces a write that breaks partway.
 */
#include "common/neipc/NeipcCrypto.h"
#include "common/neipc/Tpk.h"

#include <QBuffer>
#include <QtTest>

namespace {
// The terminator that ends every frame; tests cut it after 6 bytes to model a frame that has only
// partly arrived.
const QByteArray kEnd("#zeltaend");
// A 16-byte channel key; keyFrames expects readKeyFrame to return exactly these bytes.
const QByteArray kChannelKey("0123456789abcdef");

// A device that takes `accept` bytes of the first write and then reports an error.
class FailingDevice : public QIODevice
{
public:
    // Opens itself write-only so writeFrame sees an open device. m_accept is one budget shared by
    // all writes, not a limit per write.
    explicit FailingDevice(qint64 accept) : m_accept(accept) { open(QIODevice::WriteOnly); }
    // Holds the bytes that were accepted, so a test can check that nothing after the failure
    // point, such as the terminator, was written.
    QByteArray written;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        // Once the budget is spent, every later write returns -1.
        if (m_accept <= 0)
            return -1;
        // A short write: with accept 2 and a 6-byte payload this returns 2 and leaves 0, so the
        // next call fails.
        const qint64 n = qMin(len, m_accept);
        written.append(data, int(n));
        m_accept -= n;
        return n;
    }

private:
    qint64 m_accept;
};
} // namespace

class TestTpk : public QObject
{
    Q_OBJECT

private slots:
    // Each row: the buffer, then the results of successive calls (a null entry marks "no complete frame"),
    // and what stays in the buffer.
    void cutsFrames_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<QList<QByteArray>>("payloads");
        QTest::addColumn<QByteArray>("rest");
        const QByteArray none;
        // After "abc" is taken, the second call finds no terminator in "def" and leaves it in
        // place.
        QTest::newRow("one frame and a rest")
            << QByteArray("abc" + kEnd + "def") << QList<QByteArray>{"abc", none} << QByteArray("def");
        // Only six of the terminator's bytes are present, so no frame is returned and the buffer
        // is untouched.
        QTest::newRow("terminator incomplete")
            << QByteArray("abc" + kEnd.left(6)) << QList<QByteArray>{none} << QByteArray("abc" + kEnd.left(6));
        QTest::newRow("two frames and half a third") << QByteArray("one" + kEnd + "two" + kEnd + "thr")
                                                     << QList<QByteArray>{"one", "two", none} << QByteArray("thr");
        // Only one call is made: it returns an empty, non-null payload, and the second terminator
        // stays in the buffer.
        QTest::newRow("terminator twice")
            << QByteArray(kEnd + kEnd) << QList<QByteArray>{QByteArray("")} << QByteArray(kEnd);
        // A six-byte prefix of the terminator inside a payload must not end the frame early.
        QTest::newRow("six terminator bytes inside a payload")
            << QByteArray("a#zelt-b" + kEnd) << QList<QByteArray>{"a#zelt-b", none} << QByteArray();
        QTest::newRow("empty buffer") << QByteArray() << QList<QByteArray>{none} << QByteArray();
        // The explicit length 3 keeps the leading NUL byte, which the char* constructor would stop
        // at.
        QTest::newRow("binary payload") << QByteArray(QByteArray("\0\xff#", 3) + kEnd)
                                        << QList<QByteArray>{QByteArray("\0\xff#", 3)} << QByteArray();
    }

    void cutsFrames()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(QList<QByteArray>, payloads);
        QFETCH(QByteArray, rest);
        // takeFrame is called once per expected entry, so the length of the list decides how much
        // of the buffer is consumed.
        for (const QByteArray &expected : payloads) {
            const QByteArray payload = Tpk::takeFrame(buffer);
            QCOMPARE(payload, expected);
            // QCOMPARE counts a null and an empty QByteArray as equal, so null-ness is compared
            // separately.
            QCOMPARE(payload.isNull(), expected.isNull());
        }
        QCOMPARE(buffer, rest);
    }

    void emptyPayloadIsNotNull()
    {
        QByteArray buffer = kEnd;
        const QByteArray payload = Tpk::takeFrame(buffer);
        QVERIFY(payload.isEmpty());
        QVERIFY(!payload.isNull());
        QVERIFY(buffer.isEmpty());
    }

    void completesFrameWhenTheRestArrives()
    {
        QByteArray buffer = "abc" + kEnd.left(6);
        // The first call must leave the partial terminator in the buffer so that the appended rest
        // can complete it.
        QVERIFY(Tpk::takeFrame(buffer).isNull());
        buffer += kEnd.mid(6);
        QCOMPARE(Tpk::takeFrame(buffer), QByteArray("abc"));
        QVERIFY(buffer.isEmpty());
    }

    // However TCP splits the stream, the receiver sees the same payloads in the same order.
    void sameFramesAtEverySplit()
    {
        // Includes an empty payload and "#zelta", a prefix of the terminator, to catch a scan that
        // resumes at the wrong byte after a partial match.
        const QList<QByteArray> sent{"first", "", QByteArray(40, 'x'), "#zelta", "last"};
        QByteArray stream;
        for (const QByteArray &p : sent)
            stream += p + kEnd;
        // Tries every split point from 0 to the full length, including points inside a terminator
        // and the splits that leave one part empty.
        for (int split = 0; split <= stream.size(); ++split) {
            QByteArray buffer;
            QList<QByteArray> got;
            for (const QByteArray &part : {stream.left(split), stream.mid(split)}) {
                buffer += part;
                int offset = 0;
                // nextFrame moves offset past each frame it returns without changing the buffer;
                // the loop stops at the first null result.
                for (QByteArray p = Tpk::nextFrame(buffer, &offset); !p.isNull(); p = Tpk::nextFrame(buffer, &offset))
                    got << p;
                // Only the consumed bytes are removed, so an unfinished frame waits for the second
                // part.
                buffer.remove(0, offset);
            }
            QVERIFY2(got == sent, qPrintable(QStringLiteral("split at %1").arg(split)));
            QVERIFY(buffer.isEmpty());
        }
    }

    void writesPayloadThenTerminator_data()
    {
        QTest::addColumn<QByteArray>("payload");
        // An empty payload still writes the terminator, which takeFrame later reads back as an
        // empty, non-null payload.
        QTest::newRow("empty payload: the terminator alone") << QByteArray();
        QTest::newRow("text") << QByteArray("abc");
        QTest::newRow("binary") << QByteArray("\0\x01\xfe", 3);
    }

    void writesPayloadThenTerminator()
    {
        QFETCH(QByteArray, payload);
        QByteArray out;
        QBuffer device(&out);
        device.open(QIODevice::WriteOnly);
        QVERIFY(Tpk::writeFrame(&device, payload.constData(), payload.size()));
        QCOMPARE(out, payload + kEnd);
    }

    void writeFailsOnClosedDevice()
    {
        QByteArray out;
        QBuffer device(&out);
        // The QBuffer was never opened; QIODevice warns that the device is not open, and the test
        // declares that warning so QtTest does not count it as a failure.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("device not open")));
        QVERIFY(!Tpk::writeFrame(&device, "abc", 3));
        QVERIFY(out.isEmpty());
    }

    void writeErrorLeavesNoTerminator()
    {
        FailingDevice device(2);
        // The device accepts 2 of the 6 payload bytes; writeFrame reports failure and does not go
        // on to write the terminator.
        QVERIFY(!Tpk::writeFrame(&device, "abcdef", 6));
        QCOMPARE(device.written, QByteArray("ab"));
    }

    // The key frame both ends build on: what the station writes, the client reads back under the same key only.
    void keyFrames_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("readKey");
        QTest::addColumn<bool>("isKeyFrame");
        QTest::addColumn<bool>("readsChannelKey");

        // The key the frame is sealed under; each row reads the frame back with readKey.
        const QByteArray frameKey("ValmoraFrameKeyz");
        QTest::newRow("written and read under the same key")
            << neipc::makeKeyFrame(kChannelKey, frameKey) << frameKey << true << true;
        QTest::newRow("another room's key frame")
            << neipc::makeKeyFrame(kChannelKey, "Room101-FrameKey") << frameKey << true << false;
        // A five-byte frame key is padded with zero bytes to 16 when the frame is written, so
        // reading it with the same key padded by hand gives the channel key.
        QTest::newRow("a short key-frame key is zero-filled at both ends")
            << neipc::makeKeyFrame(kChannelKey, "short") << QByteArray("short\0\0\0\0\0\0\0\0\0\0\0", 16) << true
            << true;
        // Six '#' bytes are enough to pass isKeyFrame, but nothing follows them to decrypt.
        QTest::newRow("marker only") << QByteArray("######") << frameKey << true << false;
        // Only a complete decryption to a 16-byte key is a key: none of these may set one.
        QTest::newRow("cut after its first block")
            << neipc::makeKeyFrame(kChannelKey, frameKey).left(6 + 16) << frameKey << true << false;
        // A 20-byte channel key may decrypt cleanly but is not 16 bytes long, so it must not be
        // accepted as a key.
        QTest::newRow("a key of another length")
            << neipc::makeKeyFrame("twenty-bytes-of-key!", frameKey) << frameKey << true << false;
        // A 32-byte key spans two blocks; replacing its last byte damages the second block.
        QTest::newRow("two keys' blocks, the second damaged")
            << neipc::makeKeyFrame(kChannelKey + kChannelKey, frameKey).chopped(1) + 'x' << frameKey << true << false;
        // An encrypted message is not a key frame, and reading it as one must give an empty key.
        QTest::newRow("a message, not a key frame")
            << neipc::encryptMessage("{}", kChannelKey) << frameKey << false << false;
    }
    void keyFrames()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, readKey);
        QFETCH(bool, isKeyFrame);
        QFETCH(bool, readsChannelKey);
        QCOMPARE(neipc::isKeyFrame(payload), isKeyFrame);
        const QByteArray key = neipc::readKeyFrame(payload, readKey);
        QCOMPARE(key == kChannelKey, readsChannelKey);
        // Every rejection yields an empty key rather than partly decrypted bytes; the hex dump
        // shows whatever came back.
        if (!readsChannelKey)
            QVERIFY2(key.isEmpty(), key.toHex().constData());
    }

    void messagesRoundTrip()
    {
        const QByteArray key("0123456789abcdef");
        const QByteArray json(R"({"type":"Alive","key":"","data":{"version":"1.2.0","emergency":false}})");
        const QByteArray sealed = neipc::encryptMessage(json, key);
        QVERIFY(sealed != json);
        // The sealed length is a multiple of 16, so the plaintext is padded to whole 16-byte
        // blocks.
        QCOMPARE(sealed.size() % 16, 0);
        QCOMPARE(neipc::decryptMessage(sealed, key), json);
        // A different key of the same length must not reproduce the JSON.
        QVERIFY(neipc::decryptMessage(sealed, "fedcba9876543210") != json);
    }
};

// These tests need no application object, so QTEST_APPLESS_MAIN is enough.
QTEST_APPLESS_MAIN(TestTpk)
#include "tst_tpk.moc"
