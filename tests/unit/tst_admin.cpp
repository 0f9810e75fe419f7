#include "common/crypto/ed25519.h"
#include "common/release/VersionFile.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run
{
    int code = -1;
    QString out;
    QString err;
};

Run admin(const QStringList &args, const QString &workDir)
{
    QProcess p;
    p.setWorkingDirectory(workDir);
    p.start(QStringLiteral(VALMORA_ADMIN), args);
    Run r;
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A release key made once with `openssl genpkey -algorithm ed25519`: Ed25519 signs deterministically, so a
// description signed with it has one signature, which OpenSSL's own tool must reproduce.
const char kFixedKey[] = "-----BEGIN PRIVATE KEY-----\n"
                         "MC4CAQAwBQYDK2VwBCIEINTu0qrPygcFpYCuTJgdFbQz3HTntE/MClAaBxycJG60\n"
                         "-----END PRIVATE KEY-----\n";

// Base64 of `openssl pkeyutl -sign -rawin -inkey KEY -in TEXT`; empty when the tool fails.
QByteArray opensslSign(const QString &keyFile, const QString &textFile)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"),
                                        QStringLiteral("-inkey"), keyFile, QStringLiteral("-in"), textFile});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QByteArray();
    return p.readAllStandardOutput().toBase64();
}

} // namespace

class TestAdmin : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_installer;
    QByteArray m_publicKey;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        m_installer = QByteArray("MZ") + QByteArray(300000, 'i');
        QFile f(path(QStringLiteral("Valmora-1.2.1.exe")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(m_installer);
        f.close();
        QFile empty(path(QStringLiteral("empty.exe")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        QFile rsa(path(QStringLiteral("rsa.key")));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                                  QStringLiteral("rsa"), QStringLiteral("-out"), rsa.fileName()});
        QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
        const ed25519::KeyPair pair = ed25519::generate();
        m_publicKey = pair.publicKey;
        QFile key(path(QStringLiteral("release.key")));
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write(pair.privatePem);
        QFile fixed(path(QStringLiteral("fixed.key")));
        QVERIFY(fixed.open(QIODevice::WriteOnly));
        fixed.write(kFixedKey);
    }

    void keygenWritesAPairAndPrintsThePublicKey()
    {
        const QStringList args{QStringLiteral("keygen"), QStringLiteral("--out"), QStringLiteral("fresh.key")};
        const Run r = admin(args, m_dir.path());
        QCOMPARE(r.code, 0);
        const QByteArray pem = readFile(path(QStringLiteral("fresh.key")));
        QVERIFY(pem.startsWith("-----BEGIN PRIVATE KEY-----"));
        QCOMPARE(QFile::permissions(path(QStringLiteral("fresh.key"))) &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        const QByteArray publicKey = QByteArray::fromBase64(r.out.trimmed().toLatin1());
        QCOMPARE(publicKey.size(), 32);
        QCOMPARE(ed25519::publicKeyOf(pem), publicKey);
        QCOMPARE(readFile(path(QStringLiteral("fresh.key.pub"))).trimmed(), r.out.trimmed().toLatin1());

        // A second run keeps the existing key unless told otherwise.
        QCOMPARE(admin(args, m_dir.path()).code, 2);
        QCOMPARE(readFile(path(QStringLiteral("fresh.key"))), pem);
        QCOMPARE(admin(args + QStringList{QStringLiteral("--force")}, m_dir.path()).code, 0);
        QVERIFY(readFile(path(QStringLiteral("fresh.key"))) != pem);
    }

    void releaseDescribesAndSignsTheInstaller()
    {
        const QString url = QStringLiteral("https://exam.valmora.example/files/Valmora-1.2.1.exe");
        const Run r = admin({QStringLiteral("release"), QStringLiteral("--installer"),
                             QStringLiteral("Valmora-1.2.1.exe"), QStringLiteral("--version"), QStringLiteral("1.2.1"),
                             QStringLiteral("--low-version"), QStringLiteral("1.0.0"), QStringLiteral("--url"), url,
                             QStringLiteral("--key"), QStringLiteral("release.key")},
                            m_dir.path());
        QVERIFY2(r.code == 0, qPrintable(r.err));
        StVersionFile file;
        QVERIFY(parseJson(readFile(path(QStringLiteral("vlm-version.json"))), file));
        QCOMPARE(file.version, QStringLiteral("1.2.1"));
        QCOMPARE(file.lowversion, QStringLiteral("1.0.0"));
        QCOMPARE(file.fileurl, url);
        QCOMPARE(file.sha256,
                 QString::fromLatin1(QCryptographicHash::hash(m_installer, QCryptographicHash::Sha256).toHex()));
        const QByteArray signature = QByteArray::fromBase64(file.signature.toLatin1());
        QVERIFY(ed25519::verify(m_publicKey, signature, m_installer));
        QVERIFY(!ed25519::verify(m_publicKey, signature, m_installer + "x"));
        const QByteArray descriptionSignature = QByteArray::fromBase64(file.descriptionSignature.toLatin1());
        QVERIFY(ed25519::verify(m_publicKey, descriptionSignature, descriptionText(file)));
        QVERIFY(r.out.contains(QStringLiteral("description signature ") + file.descriptionSignature));
    }

    // The description's text, written out here rather than built, signed by OpenSSL's command line: the tool
    // must have signed exactly that text, so that any Ed25519 implementation can check a release.
    void descriptionSignatureMatchesOpenssl_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("low");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("known"); // the signature once computed with OpenSSL, when pinned
        const QByteArray sha = "af51b7f0b72e166bf6609647c66b47e12277773c8d727ff6495fb26cf9aa36e2";
        QTest::newRow("optional release")
            << "1.2.1"
            << "1.0.0"
            << "https://exam.valmora.example/files/Valmora-1.2.1.exe"
            << "valmora-release-1\n1.2.1\n1.0.0\nhttps://exam.valmora.example/files/Valmora-1.2.1.exe\n" + sha
            << "iJRZPpW0OPvLR0+IJ8d+tZfPo/LR3bx3oTWWQg69u6HAk0sBRRQukAneTjcALM5TuQzHFd8YRE70Z5vbAxrfCw==";
        QTest::newRow("mandatory release over http with a port")
            << "2.0"
            << "2.0"
            << "http://192.0.2.10:8080/u/Valmora-2.0.exe"
            << "valmora-release-1\n2.0\n2.0\nhttp://192.0.2.10:8080/u/Valmora-2.0.exe\n" + sha << QString();
        QTest::newRow("escaped file name")
            << "1.10.3"
            << "1.9"
            << "https://h/f/Valmora%20setup.exe"
            << "valmora-release-1\n1.10.3\n1.9\nhttps://h/f/Valmora%20setup.exe\n" + sha << QString();
    }
    void descriptionSignatureMatchesOpenssl()
    {
        QFETCH(QString, version);
        QFETCH(QString, low);
        QFETCH(QString, url);
        QFETCH(QByteArray, text);
        QFETCH(QString, known);
        const Run r =
            admin({QStringLiteral("release"), QStringLiteral("--installer"), QStringLiteral("Valmora-1.2.1.exe"),
                   QStringLiteral("--version"), version, QStringLiteral("--low-version"), low, QStringLiteral("--url"),
                   url, QStringLiteral("--key"), QStringLiteral("fixed.key"), QStringLiteral("--out"),
                   QStringLiteral("fixed.json")},
                  m_dir.path());
        QVERIFY2(r.code == 0, qPrintable(r.err));
        StVersionFile file;
        QVERIFY(parseJson(readFile(path(QStringLiteral("fixed.json"))), file));
        QCOMPARE(descriptionText(file), text);

        QFile textFile(path(QStringLiteral("description.txt")));
        QVERIFY(textFile.open(QIODevice::WriteOnly));
        textFile.write(text);
        textFile.close();
        const QByteArray expected = opensslSign(path(QStringLiteral("fixed.key")), textFile.fileName());
        QVERIFY(!expected.isEmpty());
        QCOMPARE(file.descriptionSignature.toLatin1(), expected);
        if (!known.isEmpty())
            QCOMPARE(file.descriptionSignature, known);
    }

    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        const QStringList release{QStringLiteral("release"),
                                  QStringLiteral("--installer"),
                                  QStringLiteral("Valmora-1.2.1.exe"),
                                  QStringLiteral("--url"),
                                  QStringLiteral("https://h/f/Valmora-1.2.1.exe"),
                                  QStringLiteral("--key"),
                                  QStringLiteral("release.key"),
                                  QStringLiteral("--out"),
                                  QStringLiteral("out.json")};
        auto with = [&release](const QStringList &more) { return release + more; };
        const QStringList versions{QStringLiteral("--version"), QStringLiteral("1.2.1"),
                                   QStringLiteral("--low-version"), QStringLiteral("1.0")};
        auto replaced = [&](const QString &option, const QString &value) {
            QStringList args = with(versions);
            args[args.indexOf(option) + 1] = value;
            return args;
        };
        // clang-format off
        QTest::newRow("no command") << QStringList() << 1 << "Usage: valmora-admin";
        QTest::newRow("overview") << QStringList{QStringLiteral("--help")} << 0 << "keygen";
        QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")} << 1 << "unknown command";
        QTest::newRow("release help") << QStringList{QStringLiteral("release"), QStringLiteral("--help")} << 0 << "--low-version";
        QTest::newRow("keygen help") << QStringList{QStringLiteral("keygen"), QStringLiteral("-h")} << 0 << "--out";
        QTest::newRow("unknown option") << with(versions + QStringList{QStringLiteral("--fast")}) << 1 << "fast";
        QTest::newRow("stray argument") << with(versions + QStringList{QStringLiteral("extra")}) << 1 << "extra";
        QTest::newRow("missing low version") << with({QStringLiteral("--version"), QStringLiteral("1.2.1")}) << 1 << "--low-version";
        QTest::newRow("keygen without --out") << QStringList{QStringLiteral("keygen")} << 1 << "--out";
        QTest::newRow("version with suffix") << replaced(QStringLiteral("--version"), QStringLiteral("1.2.1-beta")) << 2 << "dotted";
        QTest::newRow("low version above version") << replaced(QStringLiteral("--low-version"), QStringLiteral("1.3")) << 2 << "above";
        QTest::newRow("relative url") << replaced(QStringLiteral("--url"), QStringLiteral("/f/Valmora.exe")) << 2 << "URL";
        QTest::newRow("url without file name") << replaced(QStringLiteral("--url"), QStringLiteral("https://h/f/")) << 2 << "URL";
        QTest::newRow("ftp url") << replaced(QStringLiteral("--url"), QStringLiteral("ftp://h/f/x.exe")) << 2 << "URL";
        QTest::newRow("not an Ed25519 key") << replaced(QStringLiteral("--key"), QStringLiteral("rsa.key")) << 2 << "Ed25519";
        QTest::newRow("key file missing") << replaced(QStringLiteral("--key"), QStringLiteral("none.key")) << 3 << "none.key";
        QTest::newRow("installer missing") << replaced(QStringLiteral("--installer"), QStringLiteral("none.exe")) << 3 << "none.exe";
        QTest::newRow("installer empty") << replaced(QStringLiteral("--installer"), QStringLiteral("empty.exe")) << 2 << "empty";
        QTest::newRow("output not writable") << replaced(QStringLiteral("--out"), QStringLiteral("no/such/dir/v.json")) << 3 << "cannot write";
        // clang-format on
    }
    void exitCodes()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, says);
        QFile::remove(path(QStringLiteral("out.json")));
        const Run r = admin(args, m_dir.path());
        QCOMPARE(r.code, code);
        const QString output = r.out + r.err;
        QVERIFY2(output.contains(says), qPrintable(output));
        if (code != 0)
            QVERIFY(!QFileInfo::exists(path(QStringLiteral("out.json"))));
    }
};

QTEST_GUILESS_MAIN(TestAdmin)
#include "tst_admin.moc"
