/*
 * Tests the update check from the request to the decision. The Updater fetches a version
 * description from a TestHttpServer and compares it with the running version set in initTestCase.
 * It decides whether an update is newer, forced or skipped, and emits finish with an StUpdateInfo,
 * which decideUpdate maps to the action the main window takes. Other tests cover the signed
 * description text, the description and installer verdicts, the rule for the skipped version and
 * size formatting. initTestCase creates one pinned self-signed certificate and two ed25519 key
 * pairs shared by every test, and init resets the pin, the public key and util::sslEnabled before
 * each one.
 */
#include "common/crypto/ed25519.h"
#include "common/http/HttpUtil.h"
#include "common/release/VersionFile.h"
#include "support/TestHttpServer.h"
#include "vlm/Update/DescriptionCheck.h"
#include "vlm/Update/FormatSize.h"
#include "vlm/Update/InstallerCheck.h"
#include "vlm/Update/UpdateDecision.h"
#include "vlm/Update/Updater.h"

#include <QCryptographicHash>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Registered so these enums can be QTest columns and be compared with QCOMPARE.
Q_DECLARE_METATYPE(UpdateAction)
Q_DECLARE_METATYPE(InstallerVerdict)
Q_DECLARE_METATYPE(DescriptionVerdict)

namespace {

// Used for the description size limit: a body over 1 MiB is refused, and one of exactly 1 MiB is
// read.
constexpr qint64 kMiB = 1024 * 1024;

// JSON written with single quotes, for legibility.
QByteArray jsonText(const char *text)
{
    // Turns every single quote into a double quote, so the text may contain no apostrophes of its
    // own.
    return QByteArray(text).replace('\'', '"');
}

// When low is empty, the lowversion key is left out rather than written as an empty string; the
// other fields match those of release().
QByteArray versionJson(const QByteArray &version, const QByteArray &low = QByteArray())
{
    QByteArray text = jsonText("{'version':'") + version + jsonText("','fileurl':'https://h/Valmora.exe'");
    // The closing quote is appended as a raw '"' because only literal segments go through
    // jsonText.
    if (!low.isEmpty())
        text += jsonText(",'lowversion':'") + low + '"';
    return text + jsonText(",'sha256':'ab12','signature':'c2ln'}");
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// The same description as versionJson, but as a struct, for tests that sign it or serialise it
// with jsonOf.
StVersionFile release(const QString &version, const QString &low = QString())
{
    StVersionFile file;
    file.version = version;
    file.lowversion = low;
    file.fileurl = QStringLiteral("https://h/Valmora.exe");
    file.sha256 = QStringLiteral("ab12");
    file.signature = QStringLiteral("c2ln");
    return file;
}

// The description `file` with its text signed under `privatePem`.
StVersionFile signedBy(const QByteArray &privatePem, StVersionFile file)
{
    // Signs the canonical descriptionText of the file and stores the signature as Base64. file is
    // taken by value, so the caller's copy stays unsigned.
    file.descriptionSignature = QString::fromLatin1(ed25519::sign(privatePem, descriptionText(file)).toBase64());
    return file;
}

QByteArray jsonOf(const StVersionFile &file)
{
    // toJson returns a std::string, which is turned into bytes for a response body.
    return QByteArray::fromStdString(toJson(file));
}

// Collects the warnings logged while it lives; QtTest's own handler is back afterwards.
class WarningLog
{
public:
    // Installs its own handler and keeps the previous one to restore it. s_current lets the static
    // handler reach this object, so only one WarningLog should be alive at a time.
    WarningLog() : m_previous(qInstallMessageHandler(&WarningLog::handle)) { s_current = this; }
    ~WarningLog()
    {
        // Puts the earlier handler back before clearing s_current, so no message arrives while
        // s_current is null.
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList lines() const { return m_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        // Other message types are dropped, and warnings are not passed on to the previous handler,
        // so QTest::ignoreMessage cannot be combined with a live WarningLog.
        if (type == QtWarningMsg && s_current)
            s_current->m_lines << message;
    }
    static WarningLog *s_current;
    QtMessageHandler m_previous;
    QStringList m_lines;
};
WarningLog *WarningLog::s_current = nullptr;

} // namespace

class TestUpdater : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    TestCertificate m_cert;
    // The certificate pin each Updater is given; init resets it to the test certificate's SHA-256
    // after unpinnedSelfSignedServerIsRefused changes it.
    QString m_trustedCerts;
    // The release public key as Base64; empty means no key is configured.
    QString m_publicKey;
    ed25519::KeyPair m_key;
    ed25519::KeyPair m_otherKey;

    // Uses a new Updater for each call, so nothing carries over between rows except process-wide
    // settings.
    Updater::StUpdateInfo runCheck(TestHttpServer &server, bool manual, const QString &ignore = QString())
    {
        Updater updater;
        updater.setTrustedCerts(m_trustedCerts);
        updater.setPublicKey(m_publicKey);
        updater.setIgnoreVersion(ignore);
        QSignalSpy finish(&updater, &Updater::finish);
        updater.check(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()), manual);
        // If finish never fires within 20 s, a default StUpdateInfo comes back, and the
        // comparisons that follow fail instead of hanging.
        if (!finish.wait(20000))
            return {};
        // The first emission's first argument is the StUpdateInfo.
        return finish.first().first().value<Updater::StUpdateInfo>();
    }

private slots:
    void initTestCase()
    {
        // Sets the running version to 1.2.0 with a build suffix; every decision row compares
        // against 1.2.0.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0-221103182620"));
        m_cert = makeSelfSignedCertificate(m_dir.path());
        QVERIFY(!m_cert.isNull());
        m_key = ed25519::generate();
        m_otherKey = ed25519::generate();
        QVERIFY(!m_key.publicKey.isEmpty() && !m_otherKey.publicKey.isEmpty());
    }

    void init()
    {
        m_trustedCerts = m_cert.sha256;
        m_publicKey.clear();
        // util::sslEnabled is process-wide; trustOfTheDescription sets it per row, so it is reset
        // here.
        util::sslEnabled = true;
    }

    // What the main window does after one check against a real (pinned, self-signed) HTTPS server.
    void decisionTable_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<QString>("ignore");
        QTest::addColumn<UpdateAction>("action");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("ignored");

        const QString requestFailed = QStringLiteral("请求失败，请联系管理员");
        const QString noVersion = QStringLiteral("获取版本信息失败，请联系管理员");
        const QString none;
        // lowversion 1.0.0 is below the running 1.2.0, so 1.2.1 is a newer but optional release.
        const QByteArray newerOptional = versionJson("1.2.1", "1.0.0");
        // clang-format off
        QTest::newRow("auto, server error") << 404 << QByteArray() << false << none << UpdateAction::Silent << requestFailed << false << false;
        // A failed request always sets the message; only a manual check shows it, while an
        // automatic one stays silent.
        QTest::newRow("manual, server error") << 500 << QByteArray() << true << none << UpdateAction::ShowFailure << requestFailed << false << false;
        QTest::newRow("auto, not JSON") << 200 << QByteArray("<html>") << false << none << UpdateAction::Silent << noVersion << false << false;
        QTest::newRow("manual, not JSON") << 200 << QByteArray("<html>") << true << none << UpdateAction::ShowFailure << noVersion << false << false;
        // A body that parses but has no version, a version that is not dotted numbers, or a field
        // of the wrong type all produce the noVersion message.
        QTest::newRow("manual, no version") << 200 << jsonText("{'fileurl':'x'}") << true << none << UpdateAction::ShowFailure << noVersion << false << false;
        QTest::newRow("manual, version not dotted numbers") << 200 << jsonText("{'version':'v2'}") << true << none << UpdateAction::ShowFailure << noVersion << false << false;
        QTest::newRow("manual, a field of the wrong type") << 200 << jsonText("{'version':'1.2.1','fileurl':5}") << true << none << UpdateAction::ShowFailure << noVersion << false << false;
        QTest::newRow("auto, same version") << 200 << versionJson("1.2.0", "1.0") << false << none << UpdateAction::Silent << none << false << false;
        QTest::newRow("manual, same version") << 200 << versionJson("1.2.0", "1.0") << true << none << UpdateAction::ShowLatest << none << false << false;
        // "1.2" compares below "1.2.0", so a shorter version is lower than a longer one that
        // begins with it.
        QTest::newRow("manual, 1.2 is below 1.2.0") << 200 << versionJson("1.2", "1.0") << true << none << UpdateAction::ShowLatest << none << false << false;
        QTest::newRow("manual, older") << 200 << versionJson("1.1.9", "1.0") << true << none << UpdateAction::ShowLatest << none << false << false;
        // Without lowversion, a release that is not newer is still not forced.
        QTest::newRow("auto, same version without lowversion: not forced") << 200 << versionJson("1.2.0") << false << none << UpdateAction::Silent << none << false << false;
        QTest::newRow("manual, same version without lowversion") << 200 << versionJson("1.2.0") << true << none << UpdateAction::ShowLatest << none << false << false;
        QTest::newRow("manual, older without lowversion: not forced") << 200 << versionJson("1.1.9") << true << none << UpdateAction::ShowLatest << none << false << false;
        // The client is below lowversion, but the server offers nothing newer, so nothing is
        // offered.
        QTest::newRow("auto, older, client below its lowversion") << 200 << versionJson("1.1.9", "1.3.0") << false << none << UpdateAction::Silent << none << false << false;
        QTest::newRow("auto, same version, client below its lowversion") << 200 << versionJson("1.2.0", "1.2.1") << false << none << UpdateAction::Silent << none << false << false;
        // A newer release with no lowversion is forced: a missing lowversion makes the update
        // mandatory.
        QTest::newRow("auto, newer without lowversion: forced") << 200 << versionJson("1.2.1") << false << none << UpdateAction::Offer << none << true << false;
        QTest::newRow("auto, newer above lowversion: optional") << 200 << newerOptional << false << none << UpdateAction::Offer << none << false << false;
        // The running 1.2.0 is below lowversion 1.2.1, so the newer 1.3.0 is forced.
        QTest::newRow("auto, client below lowversion: forced") << 200 << versionJson("1.3.0", "1.2.1") << false << none << UpdateAction::Offer << none << true << false;
        QTest::newRow("auto, 1.2.0.1 is above 1.2.0") << 200 << versionJson("1.2.0.1", "1.0") << false << none << UpdateAction::Offer << none << false << false;
        // The build suffix after '-' is dropped before comparing, here 1.2.1 against 1.2.0.
        QTest::newRow("auto, build suffix ignored") << 200 << versionJson("1.2.1-230101000000", "1.0") << false << none << UpdateAction::Offer << none << false << false;
        // A skipped optional release is only logged on an automatic check, but a manual check
        // still offers it, with ignored set.
        QTest::newRow("auto, optional and ignored") << 200 << newerOptional << false << "1.2.1" << UpdateAction::LogIgnored << none << false << true;
        QTest::newRow("manual, optional and ignored") << 200 << newerOptional << true << "1.2.1" << UpdateAction::Offer << none << false << true;
        // A forced release is offered even when it matches the skipped version; force and ignored
        // are both true.
        QTest::newRow("auto, forced and ignored") << 200 << versionJson("1.2.1") << false << "1.2.1" << UpdateAction::Offer << none << true << true;
        QTest::newRow("auto, newer than the ignored one") << 200 << versionJson("1.2.2", "1.0") << false << "1.2.1" << UpdateAction::Offer << none << false << false;
        // Adding 1 MiB of spaces pushes the body over the limit; the next row pads it to exactly
        // kMiB bytes, which is still read.
        QTest::newRow("manual, description over 1 MiB") << 200 << QByteArray(newerOptional + QByteArray(kMiB, ' ')) << true << none << UpdateAction::ShowFailure << noVersion << false << false;
        QTest::newRow("auto, exactly 1 MiB is read") << 200 << QByteArray(newerOptional + QByteArray(kMiB - newerOptional.size(), ' ')) << false << none << UpdateAction::Offer << none << false << false;
        // clang-format on
    }
    void decisionTable()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, manual);
        QFETCH(QString, ignore);
        QFETCH(UpdateAction, action);
        QFETCH(QString, msg);
        QFETCH(bool, force);
        QFETCH(bool, ignored);

        TestHttpServer server;
        server.setTls(m_cert.certificate, m_cert.key);
        TestHttpResponse r;
        r.status = status;
        r.body = body;
        r.contentType = "application/json";
        server.route("/static/vlm-version.json", r);
        QVERIFY(server.start());

        const Updater::StUpdateInfo info = runCheck(server, manual, ignore);
        // One check makes exactly one request.
        QCOMPARE(server.hits("/static/vlm-version.json"), 1);
        QCOMPARE(info.manual, manual);
        QCOMPARE(info.msg, msg);
        QCOMPARE(info.force, force);
        QCOMPARE(info.ignored, ignored);
        QCOMPARE(decideUpdate(info), action);
        // On success the download fields come from the description; on failure newer must stay
        // false.
        if (msg.isEmpty()) {
            QCOMPARE(info.fileurl, QStringLiteral("https://h/Valmora.exe"));
            QCOMPARE(info.sha256, QStringLiteral("ab12"));
            QCOMPARE(info.signature, QStringLiteral("c2ln"));
        } else {
            QVERIFY(!info.newer);
        }
    }

    // A server that streams an endless description without a length is cut off, not read into memory.
    void oversizedDescriptionWithoutLengthIsCutOff()
    {
        TestHttpServer server;
        server.setTls(m_cert.certificate, m_cert.key);
        TestHttpResponse r;
        // The body is sent in chunks without a Content-Length, so the 1 MiB limit has to hold
        // while reading; the warning names 1048576 bytes.
        r.body = versionJson("1.2.1") + QByteArray(3 * kMiB, ' ');
        r.sendLength = false;
        r.chunkSize = 256 * 1024;
        r.chunkIntervalMs = 1;
        server.route("/static/vlm-version.json", r);
        QVERIFY(server.start());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("larger than 1048576 bytes")));
        const Updater::StUpdateInfo info = runCheck(server, true);
        QCOMPARE(info.msg, QStringLiteral("获取版本信息失败，请联系管理员"));
        QCOMPARE(decideUpdate(info), UpdateAction::ShowFailure);
    }

    void unpinnedSelfSignedServerIsRefused()
    {
        // A pin of 32 zero bytes in hex matches no certificate, so the connection is refused
        // before any request, and the server sees no hits.
        m_trustedCerts = QStringLiteral("00").repeated(32);
        TestHttpServer server;
        server.setTls(m_cert.certificate, m_cert.key);
        TestHttpResponse r;
        r.body = versionJson("9.0.0");
        server.route("/static/vlm-version.json", r);
        QVERIFY(server.start());
        const Updater::StUpdateInfo info = runCheck(server, true);
        QCOMPARE(info.msg, QStringLiteral("请求失败，请联系管理员"));
        QVERIFY(!info.newer);
        QCOMPARE(server.hits("/static/vlm-version.json"), 0);
    }

    void concurrentChecksKeepTheirOwnMark()
    {
        TestHttpServer server;
        server.setTls(m_cert.certificate, m_cert.key);
        TestHttpResponse r;
        r.body = versionJson("1.2.0", "1.0");
        server.route("/static/vlm-version.json", r);
        QVERIFY(server.start());
        Updater updater;
        QSignalSpy finish(&updater, &Updater::finish);
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
        // Two overlapping checks on one Updater; which one finishes first is not assumed, only
        // that each result keeps its own manual flag.
        updater.check(host, true);
        updater.check(host, false);
        QTRY_COMPARE_WITH_TIMEOUT(finish.count(), 2, 20000);
        const bool first = finish.at(0).first().value<Updater::StUpdateInfo>().manual;
        const bool second = finish.at(1).first().value<Updater::StUpdateInfo>().manual;
        QVERIFY(first != second);
    }

    // The text a release key signs, written out for fixed descriptions.
    void descriptionText_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("low");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<QByteArray>("text");
        const QString sha = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
        const QString url = QStringLiteral("https://exam.valmora.example/files/Valmora-1.2.1.exe");
        // clang-format off
        QTest::newRow("every member") << "1.2.1" << "1.0.0" << url << sha
            << QByteArray("valmora-release-1\n1.2.1\n1.0.0\nhttps://exam.valmora.example/files/Valmora-1.2.1.exe\n9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
        // An empty lowversion still leaves an empty line, so the text always has five lines.
        QTest::newRow("no lowversion: an empty line") << "2.0" << "" << "http://192.0.2.10/v.exe" << "00ff"
            << QByteArray("valmora-release-1\n2.0\n\nhttp://192.0.2.10/v.exe\n00ff");
        // The digest is lower-cased, so a change of case alone does not change what is signed.
        QTest::newRow("digest in upper case: lower-cased") << "2.0" << "2.0" << "http://h/v.exe" << "00FFAB"
            << QByteArray("valmora-release-1\n2.0\n2.0\nhttp://h/v.exe\n00ffab");
        // With every member empty, the text is the header followed by four newlines.
        QTest::newRow("nothing at all") << "" << "" << "" << ""
            << QByteArray("valmora-release-1\n\n\n\n");
        // Non-ASCII characters are encoded as UTF-8.
        QTest::newRow("non-ASCII: UTF-8") << "2.0" << "1.0" << QStringLiteral("https://h/更新.exe") << "00"
            << QByteArray("valmora-release-1\n2.0\n1.0\nhttps://h/\xe6\x9b\xb4\xe6\x96\xb0.exe\n00");
        // A line break or carriage return inside a member yields an empty text, since such a
        // member could otherwise shift the line boundaries and make two different descriptions
        // produce the same text.
        QTest::newRow("line break in a member: no text") << "2.0\n1.0" << "" << "http://h/v.exe" << "00" << QByteArray();
        QTest::newRow("carriage return in a member: no text") << "2.0" << "1.0" << "http://h/v.exe\r" << "00" << QByteArray();
        // clang-format on
    }
    void descriptionText()
    {
        QFETCH(QString, version);
        QFETCH(QString, low);
        QFETCH(QString, url);
        QFETCH(QString, sha256);
        QFETCH(QByteArray, text);
        StVersionFile file;
        file.version = version;
        file.lowversion = low;
        file.fileurl = url;
        file.sha256 = sha256;
        // The signatures are not part of what is signed.
        file.signature = QStringLiteral("c2ln");
        file.descriptionSignature = QStringLiteral("c2ln");
        // The leading :: calls the free function, because this slot has the same name.
        QCOMPARE(::descriptionText(file), text);
    }

    // A description signed under the release key, then changed in one member before the client reads it.
    void descriptionCheck_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("key"); // "release", "other", or the setting's text itself
        QTest::addColumn<DescriptionVerdict>("verdict");
        // clang-format off
        QTest::newRow("as signed") << "" << "" << "release" << DescriptionVerdict::Ok;
        // Only the case of the digest differs, which lower-casing removes, so the signature still
        // verifies.
        QTest::newRow("digest's case changed") << "sha256" << "AB12" << "release" << DescriptionVerdict::Ok;
        // The installer signature is not in the signed text, so changing it keeps the verdict Ok.
        QTest::newRow("installer signature changed") << "signature" << "" << "release" << DescriptionVerdict::Ok;
        QTest::newRow("version changed") << "version" << "9.0.0" << "release" << DescriptionVerdict::SignatureMismatch;
        QTest::newRow("url changed") << "fileurl" << "https://h/Other.exe" << "release" << DescriptionVerdict::SignatureMismatch;
        QTest::newRow("sha256 changed") << "sha256" << "ab13" << "release" << DescriptionVerdict::SignatureMismatch;
        QTest::newRow("lowversion changed") << "lowversion" << "1.3.0" << "release" << DescriptionVerdict::SignatureMismatch;
        // Removing lowversion empties its line and so changes the text.
        QTest::newRow("lowversion removed") << "lowversion" << "" << "release" << DescriptionVerdict::SignatureMismatch;
        QTest::newRow("line break in a member") << "version" << "1.2.1\n" << "release" << DescriptionVerdict::SignatureMismatch;
        // An empty signature, a signature that is not Base64, and valid Base64 that is too short
        // for a signature all count as having no signature.
        QTest::newRow("missing signature") << "descriptionSignature" << "" << "release" << DescriptionVerdict::NoSignature;
        QTest::newRow("signature not Base64") << "descriptionSignature" << "!!" << "release" << DescriptionVerdict::NoSignature;
        QTest::newRow("signature too short") << "descriptionSignature" << "c2ln" << "release" << DescriptionVerdict::NoSignature;
        // Correctly signed, but checked against the other key pair.
        QTest::newRow("wrong key") << "" << "" << "other" << DescriptionVerdict::SignatureMismatch;
        // Valid Base64, but not 32 bytes, so it is not a usable ed25519 public key; an empty
        // setting gives the same verdict.
        QTest::newRow("key not Base64 of 32 bytes") << "" << "" << "c2hvcnQ=" << DescriptionVerdict::BadPublicKey;
        QTest::newRow("key setting empty") << "" << "" << "" << DescriptionVerdict::BadPublicKey;
        // clang-format on
    }
    void descriptionCheck()
    {
        QFETCH(QString, member);
        QFETCH(QString, value);
        QFETCH(QString, key);
        QFETCH(DescriptionVerdict, verdict);
        // Starts from a valid signature over 1.2.1 and 1.0.0, so every other verdict comes from
        // the row's change.
        StVersionFile file = signedBy(m_key.privatePem, release(QStringLiteral("1.2.1"), QStringLiteral("1.0.0")));
        // Maps a member name to its field, so one column can edit any member.
        const QMap<QString, QString *> members{{QStringLiteral("version"), &file.version},
                                               {QStringLiteral("lowversion"), &file.lowversion},
                                               {QStringLiteral("fileurl"), &file.fileurl},
                                               {QStringLiteral("sha256"), &file.sha256},
                                               {QStringLiteral("signature"), &file.signature},
                                               {QStringLiteral("descriptionSignature"), &file.descriptionSignature}};
        if (!member.isEmpty())
            *members.value(member) = value;
        // Signed as such, over the members joined naively: no text exists for it, so nothing may verify.
        if (value.contains(QLatin1Char('\n'))) {
            // Signs the naive join, which is the text a line break would otherwise allow, so the
            // row proves the check refuses the member itself and not just a signature made over
            // other text.
            const QByteArray joined = QStringList{QStringLiteral("valmora-release-1"), file.version, file.lowversion,
                                                  file.fileurl, file.sha256}
                                          .join(QLatin1Char('\n'))
                                          .toUtf8();
            file.descriptionSignature = QString::fromLatin1(ed25519::sign(m_key.privatePem, joined).toBase64());
        }
        // "release" and "other" choose a generated key; anything else is used as the setting's
        // text as it stands.
        QString publicKey = key;
        if (key == QLatin1String("release"))
            publicKey = QString::fromLatin1(m_key.publicKey.toBase64());
        else if (key == QLatin1String("other"))
            publicKey = QString::fromLatin1(m_otherKey.publicKey.toBase64());
        QCOMPARE(checkDescription(file, publicKey), verdict);
    }

    // Whether a description is read at all: with a release key only when signed under it, over http or https;
    // without one only over https. A refused description is never offered; the candidate is told when the check
    // was manual or when it would have offered an update.
    void trustOfTheDescription_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("key"); // "", "release" or "other"
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<QString>("ignore");
        QTest::addColumn<UpdateAction>("action");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<QString>("warning"); // the one warning logged; none when empty

        const QString untrusted = QStringLiteral("版本信息校验失败，请联系管理员");
        const QString none;
        // Every warning pattern is matched at the start of the logged line with ^.
        const QString overHttp =
            QStringLiteral("^Version description refused: fetched over http and Update/PublicKey is empty");
        const QString unsignedUpdates = QStringLiteral("^Updates are not signed");
        const QString mismatch =
            QStringLiteral("^Version description refused: the version description's signature does not verify$");
        // These descriptions have no descriptionSignature.
        const QByteArray optional = jsonOf(release(QStringLiteral("1.2.1"), QStringLiteral("1.0.0")));
        const QByteArray forced = jsonOf(release(QStringLiteral("1.2.1")));
        const QByteArray same = jsonOf(release(QStringLiteral("1.2.0")));
        const QByteArray signedOptional =
            jsonOf(signedBy(m_key.privatePem, release(QStringLiteral("1.2.1"), QStringLiteral("1.0.0"))));
        // A genuine, signed description of an older release, served again to force it back onto clients.
        const QByteArray signedOlder =
            jsonOf(signedBy(m_key.privatePem, release(QStringLiteral("1.1.0"), QStringLiteral("1.3.0"))));
        // Signed as version 1.1.0; changing the version afterwards must make the signature fail to
        // verify.
        StVersionFile raised = signedBy(m_key.privatePem, release(QStringLiteral("1.1.0"), QStringLiteral("1.0.0")));
        raised.version = QStringLiteral("9.0.0");
        // clang-format off
        QTest::newRow("https, no key: read, with a warning") << true << "" << optional << false << none << UpdateAction::Offer << none << unsignedUpdates;
        // Over plain HTTP without a key, every description is refused; the user is told only when
        // the check was manual or an update would otherwise have been offered.
        QTest::newRow("http, no key, optional update: refused, told") << false << "" << optional << false << none << UpdateAction::ShowFailure << untrusted << overHttp;
        QTest::newRow("http, no key, skipped but forced: refused, told") << false << "" << forced << false << "1.2.1" << UpdateAction::ShowFailure << untrusted << overHttp;
        QTest::newRow("http, no key, skipped optional: refused quietly") << false << "" << optional << false << "1.2.1" << UpdateAction::Silent << untrusted << overHttp;
        QTest::newRow("http, no key, nothing newer: refused quietly") << false << "" << same << false << none << UpdateAction::Silent << untrusted << overHttp;
        QTest::newRow("http, no key, manual check: refused, told") << false << "" << same << true << none << UpdateAction::ShowFailure << untrusted << overHttp;
        QTest::newRow("http, key, signed: offered") << false << "release" << signedOptional << false << none << UpdateAction::Offer << none << none;
        QTest::newRow("https, key, signed: offered") << true << "release" << signedOptional << false << none << UpdateAction::Offer << none << none;
        // The signature is valid and lowversion 1.3.0 is above the client, but 1.1.0 is older, so
        // nothing is offered and no downgrade happens.
        QTest::newRow("key, signed older release: not offered") << true << "release" << signedOlder << false << none << UpdateAction::Silent << none << none;
        QTest::newRow("key, signed older release, manual") << true << "release" << signedOlder << true << none << UpdateAction::ShowLatest << none << none;
        QTest::newRow("key, version raised after signing") << false << "release" << jsonOf(raised) << true << none << UpdateAction::ShowFailure << untrusted << mismatch;
        QTest::newRow("key, version raised after signing, automatic") << true << "release" << jsonOf(raised) << false << none << UpdateAction::Silent << untrusted << mismatch;
        // Only the installer signature is present, so with a key configured the description is
        // refused.
        QTest::newRow("key, only the installer signature") << true << "release" << optional << true << none << UpdateAction::ShowFailure << untrusted
                                                            << "^Version description refused: the version description gives no valid descriptionSignature$";
        QTest::newRow("key, signed by another key") << true << "other" << signedOptional << true << none << UpdateAction::ShowFailure << untrusted << mismatch;
        // clang-format on
    }
    void trustOfTheDescription()
    {
        QFETCH(bool, tls);
        QFETCH(QString, key);
        QFETCH(QByteArray, body);
        QFETCH(bool, manual);
        QFETCH(QString, ignore);
        QFETCH(UpdateAction, action);
        QFETCH(QString, msg);
        QFETCH(QString, warning);

        TestHttpServer server;
        // The server uses TLS only in https rows; otherwise it serves plain HTTP.
        if (tls)
            server.setTls(m_cert.certificate, m_cert.key);
        TestHttpResponse r;
        r.body = body;
        server.route("/static/vlm-version.json", r);
        QVERIFY(server.start());
        // Kept in step with whether the server uses TLS.
        util::sslEnabled = tls;
        // runCheck reads m_publicKey; init clears it, so rows with an empty key run without a
        // release key.
        if (key == QLatin1String("release"))
            m_publicKey = QString::fromLatin1(m_key.publicKey.toBase64());
        else if (key == QLatin1String("other"))
            m_publicKey = QString::fromLatin1(m_otherKey.publicKey.toBase64());

        Updater::StUpdateInfo info;
        QStringList warnings;
        {
            // The inner scope destroys the log before the comparisons, so the QtTest handler is
            // back in place when they run.
            WarningLog log;
            info = runCheck(server, manual, ignore);
            warnings = log.lines();
        }
        QCOMPARE(server.hits("/static/vlm-version.json"), 1);
        QCOMPARE(info.msg, msg);
        QCOMPARE(decideUpdate(info), action);
        if (warning.isEmpty()) {
            QCOMPARE(warnings, QStringList());
        } else {
            QCOMPARE(warnings.size(), 1);
            QVERIFY2(warnings.first().contains(QRegularExpression(warning)), qPrintable(warnings.first()));
        }
        if (action == UpdateAction::Offer)
            QCOMPARE(info.sha256, QStringLiteral("ab12"));
        // The privileged service checks the same signed text again before it runs the installer; a description
        // no key verified gives it nothing it would accept.
        if (action == UpdateAction::Offer) {
            StVersionFile offered;
            // Parses the served body again to build the expected release string: the description
            // signature, a space, and the Base64 of the signed text. Without a key, release stays
            // empty.
            QVERIFY(parseJson(body, offered));
            const QString release = offered.descriptionSignature + QLatin1Char(' ') +
                                    QString::fromLatin1(::descriptionText(offered).toBase64());
            QCOMPARE(info.release, key.isEmpty() ? QString() : release);
        }
    }

    // Unsigned updates are a deployment's choice: said once in the log, not at every check.
    void unsignedUpdatesWarnOnce()
    {
        TestHttpServer server;
        server.setTls(m_cert.certificate, m_cert.key);
        TestHttpResponse r;
        r.body = jsonOf(release(QStringLiteral("1.2.1"), QStringLiteral("1.0.0")));
        server.route("/static/vlm-version.json", r);
        QVERIFY(server.start());
        Updater updater;
        updater.setTrustedCerts(m_trustedCerts);
        QSignalSpy finish(&updater, &Updater::finish);
        // The log spans both checks, so the warning about unsigned updates must appear only once
        // on this Updater.
        WarningLog log;
        for (int i = 1; i <= 2; ++i) {
            updater.check(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()), false);
            // Waits for the i-th finish before starting the next check, so the two checks do not
            // overlap.
            QTRY_COMPARE_WITH_TIMEOUT(finish.count(), i, 20000);
        }
        QCOMPARE(log.lines().filter(QStringLiteral("Updates are not signed")).size(), 1);
        QCOMPARE(decideUpdate(finish.last().first().value<Updater::StUpdateInfo>()), UpdateAction::Offer);
    }

    void isIgnored_data()
    {
        QTest::addColumn<QString>("ignore");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("ignored");
        // With nothing skipped, an empty version counts as ignored, and so does one that is not a
        // version.
        QTest::newRow("nothing skipped") << ""
                                         << "1.2.1" << false;
        QTest::newRow("no version at all") << ""
                                           << "" << true;
        QTest::newRow("not a version") << ""
                                       << "abc" << true;
        QTest::newRow("the skipped one") << "1.2.1"
                                         << "1.2.1" << true;
        QTest::newRow("below the skipped one") << "1.2.1"
                                               << "1.2.0" << true;
        // "1.2" is below "1.2.1" and so counts as covered by the skip.
        QTest::newRow("prefix is below") << "1.2.1"
                                         << "1.2" << true;
        QTest::newRow("above the skipped one") << "1.2.1"
                                               << "1.2.2" << false;
        QTest::newRow("longer is above") << "1.2.1"
                                         << "1.2.1.1" << false;
        // Parts are compared as numbers, so 10 is greater than 9.
        QTest::newRow("numbers, not text") << "1.9.0"
                                           << "1.10.0" << false;
    }
    void isIgnored()
    {
        QFETCH(QString, ignore);
        QFETCH(QString, version);
        QFETCH(bool, ignored);
        Updater updater;
        updater.setTrustedCerts(m_trustedCerts);
        updater.setIgnoreVersion(ignore);
        QCOMPARE(updater.isIgnored(version), ignored);
    }

    void skippedVersionOnlyMovesUp()
    {
        Updater updater;
        updater.setIgnoreVersion(QStringLiteral("1.2.1"));
        // setIgnoreVersion only raises the skipped version; empty, lower, unparsable or equal
        // values leave 1.2.1 in place.
        for (const char *lower : {"", "1.2.0", "1.2", "garbage", "1.2.1"}) {
            updater.setIgnoreVersion(QString::fromLatin1(lower));
            QCOMPARE(updater.ignoreVersion(), QStringLiteral("1.2.1"));
        }
        updater.setIgnoreVersion(QStringLiteral("1.3"));
        QCOMPARE(updater.ignoreVersion(), QStringLiteral("1.3"));
    }

    void installerCheck_data()
    {
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QString>("publicKey");
        QTest::addColumn<InstallerVerdict>("verdict");

        const QByteArray installer = "#!/bin/sh\necho installed\n";
        const ed25519::KeyPair key = ed25519::generate();
        const ed25519::KeyPair other = ed25519::generate();
        QVERIFY(!key.privatePem.isEmpty() && !other.privatePem.isEmpty());
        const QString sha =
            QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex());
        const QString sig = QString::fromLatin1(ed25519::sign(key.privatePem, installer).toBase64());
        // Made with the right key but over other bytes, so only the signed content differs.
        const QString otherSig = QString::fromLatin1(ed25519::sign(key.privatePem, "something else").toBase64());
        const QString pub = QString::fromLatin1(key.publicKey.toBase64());
        const QString otherPub = QString::fromLatin1(other.publicKey.toBase64());
        QByteArray flipped = installer;
        // Flipping the lowest bit of byte 3 changes the digest but keeps the size.
        flipped[3] = static_cast<char>(flipped[3] ^ 1);

        // clang-format off
        QTest::newRow("digest only, no key set") << installer << sha << QString() << QString() << InstallerVerdict::Ok;
        // The digest comparison ignores case.
        QTest::newRow("digest in upper case") << installer << sha.toUpper() << QString() << QString() << InstallerVerdict::Ok;
        QTest::newRow("digest and signature") << installer << sha << sig << pub << InstallerVerdict::Ok;
        // A missing digest fails even when the signature is valid.
        QTest::newRow("missing sha256") << installer << QString() << sig << pub << InstallerVerdict::NoDigest;
        QTest::newRow("tampered: one bit") << flipped << sha << sig << pub << InstallerVerdict::DigestMismatch;
        // The digest is checked even when no key is set.
        QTest::newRow("tampered, no key set") << flipped << sha << QString() << QString() << InstallerVerdict::DigestMismatch;
        QTest::newRow("signature over other bytes") << installer << sha << otherSig << pub << InstallerVerdict::SignatureMismatch;
        QTest::newRow("signed by another key") << installer << sha << sig << otherPub << InstallerVerdict::SignatureMismatch;
        // Once a key is set, a signature is required.
        QTest::newRow("missing signature") << installer << sha << QString() << pub << InstallerVerdict::NoSignature;
        QTest::newRow("signature not Base64") << installer << sha << QStringLiteral("!!") << pub << InstallerVerdict::NoSignature;
        QTest::newRow("key not Base64 of 32 bytes") << installer << sha << sig << QStringLiteral("c2hvcnQ=") << InstallerVerdict::BadPublicKey;
        // clang-format on
    }
    void installerCheck()
    {
        QFETCH(QByteArray, served);
        QFETCH(QString, sha256);
        QFETCH(QString, signature);
        QFETCH(QString, publicKey);
        QFETCH(InstallerVerdict, verdict);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("setup.exe"));
        writeFile(path, served);
        QCOMPARE(checkInstaller(path, sha256, signature, publicKey), verdict);
    }

    void missingInstallerIsUnreadable()
    {
        // A file that does not exist is reported as Unreadable, before any digest is taken.
        QCOMPARE(checkInstaller(m_dir.filePath(QStringLiteral("none.exe")), QStringLiteral("ab"), QString(), QString()),
                 InstallerVerdict::Unreadable);
    }

    void formatSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Zero is the only value printed without decimals; every other value gets two.
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("one") << qint64(1) << "1.00 B";
        QTest::newRow("below a KB") << qint64(1023) << "1023.00 B";
        QTest::newRow("one KB") << qint64(1024) << "1.00 KB";
        QTest::newRow("a KB and a half") << qint64(1536) << "1.50 KB";
        QTest::newRow("one MB") << qint64(1048576) << "1.00 MB";
        // 1048575 / 1024 = 1023.999 KB, which rounds to "1024.00 KB" and is not moved up to MB.
        QTest::newRow("rounded") << qint64(1048575) << "1024.00 KB";
        QTest::newRow("one GB") << (qint64(1) << 30) << "1.00 GB";
        // TB is the largest unit: 2^50 bytes prints as 1024.00 TB.
        QTest::newRow("1024 TB stays in TB") << (qint64(1) << 50) << "1024.00 TB";
        // Negative values go through the same scaling, so -1 prints as "-1.00 B".
        QTest::newRow("unknown length") << qint64(-1) << "-1.00 B";
        QTest::newRow("negative KB") << qint64(-1536) << "-1.50 KB";
    }
    void formatSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(util::formatSize(bytes), text);
    }
};

// A QCoreApplication is needed for setApplicationVersion and for the network event loop of the
// checks.
QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
