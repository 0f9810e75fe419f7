/*
 * Drives the valmora-admin command-line tool as a child process and checks its config,
 * station-config, set-password, exam-key and station-keygen actions against the files they touch.
 * Each test function and data row gets its own directory under one temporary root, and init()
 * seeds it with one value in each of Setting.ini, user.ini and station.ini. Every call goes
 * through admin(), which returns the exit code and the captured stdout and stderr. Written values
 * are read back through the tool's own get and also through the program's configuration classes,
 * found by readerOf(). Refusals are checked by taking a Snapshot before the run and comparing it
 * after. When the test runs as root, selected runs drop to nobody through setpriv so that file
 * permissions apply to them.
 */
#include "common/crypto/aes.h"
#include "common/crypto/ed25519.h"
#include "common/crypto/password.h"
#include "common/station/CStationConfig.h"
#include "vlm/Config/CAppConfig.h"
#include "vlm/Config/CGLConfig.h"
#include "vlm/Config/CUserConfig.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Outcome of one tool run as admin() collects it.
struct Run
{
    // Stays -1 when the process did not finish within the timeout or did not exit normally, so
    // such a run never matches an expected exit code.
    int code = -1;
    QString out;
    QString err;
};

// Runs valmora-admin in `dir`. `asUser`: where the test runs as root, the tool runs as nobody, so that file
// permissions stop it as they stop an administrator without root.
Run admin(const QStringList &args, const QString &dir, bool asUser = false, const QByteArray &input = QByteArray())
{
    // The working directory matters: relative file names such as "second/Setting.ini" resolve
    // against it.
    QProcess p;
    p.setWorkingDirectory(dir);
    QString program = QStringLiteral(VALMORA_ADMIN);
    QStringList arguments = args;
    // Only a root test process is wrapped. Run as an ordinary user, the tool already meets the
    // file modes set by the tests.
    if (asUser && ::geteuid() == 0) {
        // setpriv runs the tool under nobody/nogroup with supplementary groups dropped, e.g.
        // {"--reuid=nobody", "--regid=nogroup", "--clear-groups", <tool>, "config", "list",
        // "Setting.ini"}.
        arguments = QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                QStringLiteral("--clear-groups"), program} +
                    args;
        program = QStringLiteral("setpriv");
    }
    p.start(program, arguments);
    p.write(input);
    // Closing the write channel gives the tool end-of-file on stdin right after `input`, so a run
    // given no input sees an empty stdin instead of waiting on it.
    p.closeWriteChannel();
    Run r;
    // A 30 s timeout or a crash returns the default Run: code -1 and empty out and err.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Turns C string literals into a QStringList, each decoded as UTF-8, e.g. argv("config", "get")
// gives {"config", "get"}.
template <typename... Words>
QStringList argv(Words... words)
{
    return {QString::fromUtf8(words)...};
}

// Picks the tool's subcommand for a file: station.ini goes to station-config, and every other name
// goes to config.
QString commandOf(const QString &file)
{
    return file == QLatin1String("station.ini") ? QStringLiteral("station-config") : QStringLiteral("config");
}

// The configuration object that reads `key` in the program, as the program makes it.
std::unique_ptr<CSetting> readerOf(const QString &file, const QString &key)
{
    // user.ini is read by two classes, so more than one candidate may be tried; the first whose
    // key table declares `key` is returned, else nullptr.
    std::vector<std::unique_ptr<CSetting>> candidates;
    if (file == QLatin1String("Setting.ini")) {
        candidates.push_back(std::make_unique<CAppConfig>());
    } else if (file == QLatin1String("user.ini")) {
        candidates.push_back(std::make_unique<CGLConfig>());
        candidates.push_back(std::make_unique<CUserConfig>());
    } else {
        candidates.push_back(std::make_unique<CStationConfig>());
    }
    for (auto &c : candidates) {
        const QList<CSetting::DeclaredKey> declarations = c->keyTable();
        for (const CSetting::DeclaredKey &decl : declarations) {
            if (decl.key == key)
                return std::move(c);
        }
    }
    return nullptr;
}

// Everything a refused or failed run must leave as it was.
struct Snapshot
{
    // A missing path gives exists false, isDir false, empty bytes and entries. Two snapshots of
    // the same missing path therefore compare equal.
    bool exists = false;
    bool isDir = false;
    QByteArray bytes;
    // Compared as well as the bytes, so a run that rewrites identical content still counts as a
    // change.
    QDateTime modified;
    QStringList entries;

    static Snapshot of(const QString &path)
    {
        Snapshot s;
        const QFileInfo info(path);
        s.exists = info.exists();
        s.isDir = info.isDir();
        s.modified = info.lastModified();
        // For a directory only the entry names are kept; its bytes stay empty.
        if (s.isDir) {
            s.entries = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        } else {
            QFile f(path);
            // A file this process cannot open leaves bytes empty. Equality then rests on
            // existence, type and modification time.
            if (f.open(QIODevice::ReadOnly))
                s.bytes = f.readAll();
        }
        return s;
    }
    bool operator==(const Snapshot &o) const
    {
        return exists == o.exists && isDir == o.isDir && bytes == o.bytes && modified == o.modified &&
               entries == o.entries;
    }
};

// A failed open fails the test, but QVERIFY returns only from this helper, so the caller
// continues.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Produces a stored value the way it is written to an encrypted file: the value encoded by
// CSetting::encodeValue, AES-encrypted under `key`, then Base64 as Latin-1 text. This lets tests
// plant values under the store key or under a foreign key.
QString encryptedUnder(const QByteArray &key, const QVariant &value)
{
    return QString::fromLatin1(aesEncrypt(CSetting::encodeValue(value), key).toBase64());
}

} // namespace

// valmora-admin config and station-config: what they write is what the client and the station read, and
// whatever they refuse leaves the file as it was.
class TestAdminConfig : public QObject
{
    Q_OBJECT

private:
    // Holds every test's directory and is removed when the test object is destroyed.
    QTemporaryDir m_root;
    // Set by init() for the current test function and data row. path() builds file names under it.
    QString m_dir;

    QString path(const QString &name) const { return m_dir + QLatin1Char('/') + name; }

    // A file of each kind holding one value of the tool's making, beside which the test changes another.
    void seed()
    {
        // The three seeded values are the "neighbour" entries in roundTripsEveryKindOfValue_data,
        // which must survive a set or unset of another key in the same file.
        QCOMPARE(admin(argv("config", "set", "Setting.ini", "Common/UpdateServer", "updates.example.org"), m_dir).code,
                 0);
        QCOMPARE(admin(argv("config", "set", "user.ini", "Common/LocalMac", "aa:bb:cc:dd:ee:ff"), m_dir).code, 0);
        QCOMPARE(admin(argv("station-config", "set", "station.ini", "Neipc/FrameKey", "RoomFrameKey0001"), m_dir).code,
                 0);
    }

private slots:
    // QtTest calls init() before each test function, and again before each data row, so every row
    // gets its own seeded directory.
    void init()
    {
        // Every test starts from fresh files in a directory the unprivileged runs can reach.
        m_dir =
            m_root.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-') +
                            QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        // The root is opened to mode 0755 as well, since QTemporaryDir creates it as 0700, which
        // nobody could not traverse. Example name: "roundTripsEveryKindOfValue-plain_empty_text".
        QVERIFY(QDir().mkpath(m_dir));
        ::chmod(QFile::encodeName(m_root.path()).constData(), 0755);
        ::chmod(QFile::encodeName(m_dir).constData(), 0755);
        seed();
    }

    // Each row: the file and key to set, the value, and the seeded key of the same file with its
    // expected value.
    void roundTripsEveryKindOfValue_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("neighbour");
        QTest::addColumn<QString>("neighbourValue");
        const QString app = QStringLiteral("Setting.ini");
        const QString user = QStringLiteral("user.ini");
        const QString station = QStringLiteral("station.ini");
        const QString server = QStringLiteral("Common/UpdateServer");
        const QString mac = QStringLiteral("Common/LocalMac");
        const QString frame = QStringLiteral("Neipc/FrameKey");
        // clang-format off
        QTest::newRow("encrypted text") << app << "Common/MainPage" << "https://exam.example.org/cexam?room=1&x=a=b" << server << "updates.example.org";
        // The rows using Setting.ini and station.ini are treated as encrypted below, and those
        // using user.ini as plain.
        QTest::newRow("encrypted flag") << app << "Common/SslEnable" << "0" << server << "updates.example.org";
        QTest::newRow("encrypted shared key") << app << "Neipc/DiscoverKey" << "RoomKey-0123abcd" << server << "updates.example.org";
        QTest::newRow("encrypted empty text") << app << "Update/PublicKey" << "" << server << "updates.example.org";
        QTest::newRow("encrypted list of fingerprints") << app << "Common/TrustedCerts" << "ab12,cd34" << server << "updates.example.org";
        QTest::newRow("plain text") << user << "Neipc/PreferIp" << "10.1.2.3" << mac << "aa:bb:cc:dd:ee:ff";
        // user.ini already holds the seeded Common/LocalMac, so this set is the second write to
        // the file.
        QTest::newRow("plain number in range, second set of the file") << user << "OpenGL/Level" << "0" << mac << "aa:bb:cc:dd:ee:ff";
        QTest::newRow("plain empty text") << user << "Update/Ignore" << "" << mac << "aa:bb:cc:dd:ee:ff";
        QTest::newRow("plain text with separators") << user << "Common/DownloadPath" << "/home/exam/下载, [1]" << mac << "aa:bb:cc:dd:ee:ff";
        QTest::newRow("station text in Chinese") << station << "Station/Auth" << "第一考场" << frame << "RoomFrameKey0001";
        QTest::newRow("text starting with a dash") << station << "Station/Auth" << "-Room 7-" << frame << "RoomFrameKey0001";
        QTest::newRow("station address") << station << "Station/Address" << "10.0.0.2" << frame << "RoomFrameKey0001";
        // clang-format on
    }
    // For one value: set it, read it back via the tool and via the program, check the ciphertext,
    // unset it, and check that the default returns. Throughout, the neighbour must keep its seeded
    // value.
    void roundTripsEveryKindOfValue()
    {
        QFETCH(QString, file);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, neighbour);
        QFETCH(QString, neighbourValue);
        const QString command = commandOf(file);

        QStringList setArgs{command, QStringLiteral("set"), file, key, value};
        // A value beginning with '-' would be taken as an option, so "--" goes before it, e.g.
        // {"station-config", "set", "station.ini", "Station/Auth", "--", "-Room 7-"}.
        if (value.startsWith(QLatin1Char('-')))
            setArgs.insert(4, QStringLiteral("--"));
        const Run set = admin(setArgs, m_dir);
        QVERIFY2(set.code == 0, qPrintable(set.err));
        const Run get = admin({command, QStringLiteral("get"), file, key}, m_dir);
        QCOMPARE(get.code, 0);
        // get prints the value followed by one newline. For an empty value the output is just
        // "\n".
        QCOMPARE(get.out, value + QLatin1Char('\n'));
        QCOMPARE(admin({command, QStringLiteral("get"), file, neighbour}, m_dir).out,
                 neighbourValue + QLatin1Char('\n'));

        // The program's own reading, start-up included (which writes the file back).
        {
            // Scoped so this reader is destroyed before the raw file is opened and before the tool
            // runs unset.
            std::unique_ptr<CSetting> reader = readerOf(file, key);
            QVERIFY(reader);
            // The second argument is true for every file but user.ini, matching the
            // encrypted/plain split above. The default "<default>" would show if the key were not
            // read.
            reader->init(path(file), file != QLatin1String("user.ini"), 0);
            QCOMPARE(reader->getString(key, QStringLiteral("<default>")), value);
        }
        // Values of one or two characters, such as "0", are skipped. So few bytes could appear in
        // the stored text by chance.
        if (file != QLatin1String("user.ini") && value.size() > 2) {
            QFile raw(path(file));
            QVERIFY(raw.open(QIODevice::ReadOnly));
            QVERIFY2(!raw.readAll().contains(value.toUtf8()), "an encrypted value is stored in the clear");
        }

        // Unset: the key leaves the file and the program's default is what it reads again.
        const Run unset = admin({command, QStringLiteral("unset"), file, key}, m_dir);
        QVERIFY2(unset.code == 0, qPrintable(unset.err));
        // Read straight from the INI file, bypassing the tool, so the key must be gone from disk
        // and not merely hidden.
        QVERIFY(!QSettings(path(file), QSettings::IniFormat).contains(key));
        std::unique_ptr<CSetting> reader = readerOf(file, key);
        // readerOf already returned a reader for this key, so the search finds a declaration and
        // dereferencing decl is valid.
        const QList<CSetting::DeclaredKey> declarations = reader->keyTable();
        const auto decl =
            std::find_if(declarations.begin(), declarations.end(), [&](const auto &s) { return s.key == key; });
        // After unset, get prints the declared default's text, e.g. "" plus newline for a key
        // whose default is empty.
        QCOMPARE(admin({command, QStringLiteral("get"), file, key}, m_dir).out,
                 decl->defaultValue.toString() + QLatin1Char('\n'));
        QCOMPARE(admin({command, QStringLiteral("get"), file, neighbour}, m_dir).out,
                 neighbourValue + QLatin1Char('\n'));
    }

    // Each row: the arguments, the expected exit code, a substring stderr must contain, and the
    // file that must stay unchanged.
    void refusesAndLeavesTheFileAsItWas_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        QTest::addColumn<QString>("file");
        // clang-format off
        QTest::newRow("flag out of its two values") << argv("config", "set", "Setting.ini", "Common/SslEnable", "2") << 2 << "not a valid value" << "Setting.ini";
        QTest::newRow("level out of range") << argv("config", "set", "user.ini", "OpenGL/Level", "3") << 2 << "default '1'" << "user.ini";
        QTest::newRow("level not a number") << argv("config", "set", "user.ini", "OpenGL/Level", "high") << 2 << "not a valid value" << "user.ini";
        QTest::newRow("empty exam page") << argv("config", "set", "Setting.ini", "Common/MainPage", "") << 2 << "not a valid value" << "Setting.ini";
        // Expects "<hidden>" in the message, so the rejected key is named without its value.
        QTest::newRow("shared key of 15 bytes") << argv("config", "set", "Setting.ini", "Neipc/FrameKey", "fifteen-bytes-k") << 2 << "<hidden>" << "Setting.ini";
        QTest::newRow("station address not IPv4") << argv("station-config", "set", "station.ini", "Station/Address", "room101") << 2 << "not a valid value" << "station.ini";
        QTest::newRow("shared key that reads back as a number") << argv("config", "set", "Setting.ini", "Neipc/DiscoverKey", "0000000000000001") << 2 << "as '<hidden>'" << "Setting.ini";
        QTest::newRow("encrypted text that reads back as a number") << argv("station-config", "set", "station.ini", "Station/Auth", "007") << 2 << "as '7'" << "station.ini";
        QTest::newRow("unknown key") << argv("config", "set", "Setting.ini", "Common/MainPag", "x") << 2 << "Common/MainPage" << "Setting.ini";
        QTest::newRow("key of the other file") << argv("config", "set", "Setting.ini", "Neipc/PreferIp", "10.0.0.1") << 2 << "not a key of" << "Setting.ini";
        QTest::newRow("get of an unknown key") << argv("config", "get", "user.ini", "Common/MainPage") << 2 << "not a key of" << "user.ini";
        QTest::newRow("unset of an unknown key") << argv("station-config", "unset", "station.ini", "Station/Name") << 2 << "not a key of" << "station.ini";
        // exam.ini does not exist, so its before and after snapshots both show a missing file. The
        // check is that nothing gets created.
        QTest::newRow("file of unknown kind") << argv("config", "list", "exam.ini") << 1 << "--kind" << "exam.ini";
        QTest::newRow("station file given to config") << argv("config", "list", "station.ini") << 1 << "station-config" << "station.ini";
        QTest::newRow("unknown --kind") << argv("config", "list", "Setting.ini", "--kind", "app") << 1 << "setting or user" << "Setting.ini";
        QTest::newRow("set without a value") << argv("config", "set", "Setting.ini", "Common/MainPage") << 1 << "FILE KEY VALUE" << "Setting.ini";
        QTest::newRow("unknown action") << argv("config", "show", "Setting.ini") << 1 << "unknown action" << "Setting.ini";
        QTest::newRow("--stdin for get") << argv("config", "get", "Setting.ini", "Common/MainPage", "--stdin") << 1 << "takes" << "Setting.ini";
        QTest::newRow("get from a missing file") << argv("config", "get", "Missing.ini", "Common/MainPage", "--kind", "setting") << 3 << "does not exist" << "Missing.ini";
        QTest::newRow("unset in a missing file") << argv("config", "unset", "user.ini2", "Update/Ignore", "--kind", "user") << 3 << "does not exist" << "user.ini2";
        // clang-format on
    }
    // Every refusal must print nothing on stdout and leave the named file's bytes, time and type
    // as they were.
    void refusesAndLeavesTheFileAsItWas()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, says);
        QFETCH(QString, file);
        const Snapshot before = Snapshot::of(path(file));
        const Run r = admin(args, m_dir);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        QVERIFY(Snapshot::of(path(file)) == before);
        // A rejected shared key is never echoed.
        QVERIFY(!r.err.contains(QLatin1String("fifteen-bytes-k")));
        QVERIFY(!r.err.contains(QLatin1String("0000000000000001")));
    }

    // setCode and listCode are the exit codes of a set and of a list on the prepared Setting.ini;
    // `says` must appear in the set's stderr.
    void unreadableOrUnwritableFilesAreNeverOverwritten_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("setCode");
        QTest::addColumn<int>("listCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("a directory in place of the file") << "directory" << 3 << 3 << "not a file";
        QTest::newRow("a file the user may not read") << "unreadable" << 3 << 3 << "cannot read";
        // list still exits 0 here: a readable file in a directory that cannot be written blocks
        // only writing.
        QTest::newRow("a directory the user may not write") << "read-only directory" << 3 << 0 << "Permission denied";
        QTest::newRow("values under another store key") << "other key" << 2 << 0 << "do not decrypt";
        QTest::newRow("not an ini file") << "garbage" << 2 << 2 << "not a settings file";
    }
    // Prepares Setting.ini in one broken state, then runs set and list as an unprivileged user.
    void unreadableOrUnwritableFilesAreNeverOverwritten()
    {
        QFETCH(QString, setup);
        QFETCH(int, setCode);
        QFETCH(int, listCode);
        QFETCH(QString, says);
        const QString file = path(QStringLiteral("Setting.ini"));
        // "directory" puts a directory with a child "kept" in place of the file, so the snapshot
        // has a non-empty entry list to compare.
        if (setup == QLatin1String("directory")) {
            QFile::remove(file);
            QVERIFY(QDir().mkpath(file + QStringLiteral("/kept")));
        } else if (setup == QLatin1String("unreadable")) {
            ::chmod(QFile::encodeName(file).constData(), 0200);
        } else if (setup == QLatin1String("read-only directory")) {
            // The file itself may be written: only the directory, where the new file is made, refuses.
            ::chmod(QFile::encodeName(file).constData(), 0666);
            ::chmod(QFile::encodeName(m_dir).constData(), 0555);
        } else if (setup == QLatin1String("other key")) {
            // Scoped so QSettings writes the planted value to disk when it is destroyed, before
            // the tool runs.
            QSettings ini(file, QSettings::IniFormat);
            // Encrypted under a key other than the store key, so the tool cannot decrypt the
            // value.
            ini.setValue(QStringLiteral("Common/MainPage"),
                         encryptedUnder("anotherbuildkey1", QStringLiteral("https://elsewhere.example/cexam")));
        } else if (setup == QLatin1String("garbage")) {
            // 31 bytes: a section header with no closing bracket, an unterminated quote and two
            // control bytes.
            writeFile(file, QByteArray("[Common\nMainPage=\"unterminated\n\x01\x02", 31));
        }
        // Taken after the setup, so the check is that the tool's runs change nothing further.
        const Snapshot before = Snapshot::of(file);

        // Both runs drop to nobody when the test is root, so read and write permission apply to
        // them.
        const Run set = admin(argv("config", "set", "Setting.ini", "Common/SslEnable", "0"), m_dir, true);
        const Run list = admin(argv("config", "list", "Setting.ini"), m_dir, true);
        ::chmod(QFile::encodeName(m_dir).constData(), 0755);
        // The directory mode was restored above, before any comparison could fail and return.
        // Otherwise a failing row would leave a directory that cannot be written.
        QCOMPARE(set.code, setCode);
        QVERIFY2(set.err.contains(says), qPrintable(set.err));
        QCOMPARE(list.code, listCode);
        QVERIFY(Snapshot::of(file) == before);
        // At most one directory entry may contain "Setting", so a refused run leaves no second
        // file beside Setting.ini.
        QVERIFY(QDir(m_dir).entryList(QDir::Files).filter(QStringLiteral("Setting")).size() <= 1);

        // Only here are both runs expected to go further: list shows the undecryptable key marked
        // with "?".
        if (setup == QLatin1String("other key")) {
            QVERIFY2(list.out.contains(QLatin1String("Common/MainPage = ?  (does not decrypt")), qPrintable(list.out));
            // Removing the value that no longer decrypts is how the file is mended.
            QCOMPARE(admin(argv("config", "unset", "Setting.ini", "Common/MainPage"), m_dir).code, 0);
            QCOMPARE(admin(argv("config", "set", "Setting.ini", "Common/SslEnable", "0"), m_dir).code, 0);
        }
    }

    // Plants an out-of-range flag, two keys under the store key, and one key that no reader
    // declares. The whole output of list is then compared line by line and in order.
    void listShowsWhatTheProgramUses()
    {
        const QString file = path(QStringLiteral("Setting.ini"));
        {
            // Scoped so the values are flushed to disk by QSettings' destructor before the tool
            // reads the file.
            QSettings ini(file, QSettings::IniFormat);
            // 2 is outside the flag's allowed values. The list must report the default 1 and say
            // that the stored value is invalid.
            ini.setValue(QStringLiteral("Common/SslEnable"), encryptedUnder(CSetting::storeKey(), 2));
            ini.setValue(QStringLiteral("Neipc/DiscoverKey"),
                         encryptedUnder(CSetting::storeKey(), QStringLiteral("valmoradiscovery")));
            ini.setValue(QStringLiteral("Neipc/FrameKey"),
                         encryptedUnder(CSetting::storeKey(), QStringLiteral("Room-101-Frame-K")));
            // Common/Extra is not in the key table, so list shows it last, marked "(not read by
            // the program)".
            ini.setValue(QStringLiteral("Common/Extra"), encryptedUnder(CSetting::storeKey(), QStringLiteral("x")));
        }
        const Run r = admin(argv("config", "list", "Setting.ini"), m_dir);
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Keys missing from the file show their default with a note. Empty defaults appear as ""
        // and secret keys as "(hidden)".
        QCOMPARE(lines, QStringList(
                            {QStringLiteral("Common/MainPage = https://exam.valmora.example/cexam  (not in the file: "
                                            "the default)"),
                             QStringLiteral("Common/MainDomain = exam.valmora.example  (not in the file: the default)"),
                             QStringLiteral("Common/UpdateServer = updates.example.org"),
                             QStringLiteral("Common/SslEnable = 1  (stored value 2 is invalid: the default is used)"),
                             QStringLiteral("Neipc/DiscoverKey = (hidden)  (the built-in default)"),
                             QStringLiteral("Neipc/FrameKey = (hidden)"),
                             QStringLiteral("Neipc/StationKey = \"\"  (not in the file: the default)"),
                             QStringLiteral("Common/TrustedCerts = \"\"  (not in the file: the default)"),
                             QStringLiteral("Update/PublicKey = \"\"  (not in the file: the default)"),
                             QStringLiteral("Common/AllowInsecureContent = 0  (not in the file: the default)"),
                             QStringLiteral("Common/AllowedHosts = \"\"  (not in the file: the default)"),
                             QStringLiteral("Common/QuitPassword = (hidden)  (not in the file: the default)"),
                             QStringLiteral("Common/AllowUpload = 0  (not in the file: the default)"),
                             QStringLiteral("Common/UploadDir = \"\"  (not in the file: the default)"),
                             QStringLiteral("Common/ExamKey = (hidden)  (not in the file: the default)"),
                             QStringLiteral("Common/CompatRequestHashHeader = \"\"  (not in the file: the default)"),
                             QStringLiteral("Common/Polyfills = 1  (not in the file: the default)"),
                             QStringLiteral("Common/UserAgentToken = 1  (not in the file: the default)"),
                             QStringLiteral("Common/QuitDefaultYes = 0  (not in the file: the default)"),
                             QStringLiteral("Check/VirtualMachine = flag  (not in the file: the default)"),
                             QStringLiteral("Check/RemoteControl = block  (not in the file: the default)"),
                             QStringLiteral("Check/Displays = flag  (not in the file: the default)"),
                             QStringLiteral("Check/Processes = flag  (not in the file: the default)"),
                             QStringLiteral("Check/MaxDisplays = 1  (not in the file: the default)"),
                             QStringLiteral("Check/ProcessList = \"\"  (not in the file: the default)"),
                             QStringLiteral("Common/Extra = x  (not read by the program)")}));
        // A shared key is shown only when asked for by name.
        QCOMPARE(admin(argv("config", "get", "Setting.ini", "Neipc/FrameKey"), m_dir).out,
                 QStringLiteral("Room-101-Frame-K\n"));
        // A key no set reads can still be removed.
        QCOMPARE(admin(argv("config", "unset", "Setting.ini", "Common/Extra"), m_dir).code, 0);
        // The unset removed the line from disk, even though the key is undeclared.
        QVERIFY(!QSettings(file, QSettings::IniFormat).contains(QStringLiteral("Common/Extra")));
    }

    // With --stdin the value is read from standard input without its newline, so
    // "Secret-Room-Key1\n" is stored as "Secret-Room-Key1".
    void sharedKeyFromStandardInputStaysOffScreen()
    {
        const Run r = admin(argv("station-config", "set", "--stdin", "station.ini", "Neipc/DiscoverKey"), m_dir, false,
                            "Secret-Room-Key1\n");
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // Success output must not echo any part of the key.
        QVERIFY(!r.out.contains(QLatin1String("Secret")));
        QCOMPARE(admin(argv("station-config", "get", "station.ini", "Neipc/DiscoverKey"), m_dir).out,
                 QStringLiteral("Secret-Room-Key1\n"));
        // No input here: admin closes stdin at once, the tool reads nothing, and the run exits 1,
        // a usage error.
        const Run empty = admin(argv("station-config", "set", "--stdin", "station.ini", "Neipc/DiscoverKey"), m_dir);
        QCOMPARE(empty.code, 1);
    }

    // The quit password is stored as a salted hash only; the client's own check accepts it; a password written
    // in clear with 'set' is refused, since the client would compare it with nothing.
    void quitPasswordIsStoredAsAHash()
    {
        // The password is read from stdin. It mixes Chinese characters and a space to check that
        // multi-byte text survives hashing.
        const Run r = admin(argv("config", "set-password", "Setting.ini"), m_dir, false, "监考 Room-101\n");
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(!r.out.contains(QStringLiteral("Room-101")));
        QCOMPARE(r.out, QStringLiteral("Common/QuitPassword = (hidden) written to Setting.ini\n"));
        // get prints the stored text, which must be a hash, not the password.
        const QString stored = admin(argv("config", "get", "Setting.ini", "Common/QuitPassword"), m_dir).out.trimmed();
        QVERIFY(password::isHash(stored));
        QVERIFY(password::verify(QStringLiteral("监考 Room-101"), stored));
        // A suffix of the password must not verify, so the whole line is hashed.
        QVERIFY(!password::verify(QStringLiteral("Room-101"), stored));

        const Run clear = admin(argv("config", "set", "Setting.ini", "Common/QuitPassword", "Room-101"), m_dir);
        QCOMPARE(clear.code, 2);
        // The refused clear-text set left the stored hash as it was.
        QCOMPARE(admin(argv("config", "get", "Setting.ini", "Common/QuitPassword"), m_dir).out.trimmed(), stored);
        // An empty line is refused as a value (exit 2), while no input at all is a usage error
        // (exit 1).
        const Run empty = admin(argv("config", "set-password", "Setting.ini"), m_dir, false, "\n");
        QCOMPARE(empty.code, 2);
        const Run none = admin(argv("config", "set-password", "Setting.ini"), m_dir);
        QCOMPARE(none.code, 1);
        // user.ini has no quit password to set, so the action is refused with exit 2.
        QCOMPARE(admin(argv("config", "set-password", "user.ini"), m_dir, false, "x\n").code, 2);
    }

    // The exam key: made at random, written, and printed alone on the last line for the exam server.
    void examKeyIsGeneratedAndPrinted()
    {
        // With no exam key stored yet, the plain action exits 2 and points to --generate.
        const Run none = admin(argv("config", "exam-key", "Setting.ini"), m_dir);
        QCOMPARE(none.code, 2);
        QVERIFY(none.err.contains(QStringLiteral("--generate")));

        const Run first = admin(argv("config", "exam-key", "--generate", "Setting.ini"), m_dir);
        QVERIFY2(first.code == 0, qPrintable(first.err));
        // The generated key is taken from the last non-empty line of the output: 64 lowercase
        // hexadecimal characters.
        const QString key = first.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).constLast();
        QCOMPARE(key.size(), 64);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(key).hasMatch());
        // Without --generate the action prints the stored key alone, once a key exists.
        QCOMPARE(admin(argv("config", "exam-key", "Setting.ini"), m_dir).out, key + QLatin1Char('\n'));
        QCOMPARE(admin(argv("config", "get", "Setting.ini", "Common/ExamKey"), m_dir).out, key + QLatin1Char('\n'));
        // Shown only when asked for: the list hides it.
        QVERIFY(admin(argv("config", "list", "Setting.ini"), m_dir)
                    .out.contains(QStringLiteral("Common/ExamKey = (hidden)")));

        const Run second = admin(argv("config", "exam-key", "--generate", "Setting.ini"), m_dir);
        QCOMPARE(second.code, 0);
        // A second --generate replaces the key, so the old key must not appear in its output.
        QVERIFY(!second.out.contains(key));
        // --generate belongs to exam-key only; on get it is a usage error.
        QCOMPARE(admin(argv("config", "get", "--generate", "Setting.ini", "Common/ExamKey"), m_dir).code, 1);
    }

    // A room's key pair: the private half into station.ini, the public half printed and into each client's file.
    void stationKeygenWritesBothHalves()
    {
        // second/Setting.ini names a directory that does not exist yet.
        const Run made = admin(argv("station-keygen", "--station-config", "station.ini", "--client-config",
                                    "Setting.ini", "--client-config", "second/Setting.ini"),
                               m_dir);
        QCOMPARE(made.code, 3); // second/ does not exist: nothing may be written then
        // The failed run wrote nothing, not even station.ini, whose directory exists.
        QVERIFY(
            admin(argv("station-config", "get", "station.ini", "Station/SigningKey"), m_dir).out.trimmed().isEmpty());

        QVERIFY(QDir(m_dir).mkpath(QStringLiteral("second")));
        const Run run = admin(argv("station-keygen", "--station-config", "station.ini", "--client-config",
                                   "Setting.ini", "--client-config", "second/Setting.ini"),
                              m_dir);
        QVERIFY2(run.code == 0, qPrintable(run.err));
        // On success the public key, in Base64, is the whole output.
        const QString publicKey = run.out.trimmed();
        const QString privateKey =
            admin(argv("station-config", "get", "station.ini", "Station/SigningKey"), m_dir).out.trimmed();
        // The stored private key, Base64-decoded, must produce the printed public key when handed
        // to ed25519::Signer.
        QCOMPARE(ed25519::Signer(QByteArray::fromBase64(privateKey.toLatin1())).publicKey().toBase64(),
                 publicKey.toLatin1());
        for (const char *file : {"Setting.ini", "second/Setting.ini"})
            QCOMPARE(admin(argv("config", "get", file, "Neipc/StationKey"), m_dir).out.trimmed(), publicKey);
        // The value the station already seeded stays: only the key is added.
        QCOMPARE(admin(argv("station-config", "get", "station.ini", "Neipc/FrameKey"), m_dir).out.trimmed(),
                 QStringLiteral("RoomFrameKey0001"));
        // list hides the private key, as it does other secrets.
        QVERIFY(admin(argv("station-config", "list", "station.ini"), m_dir)
                    .out.contains(QStringLiteral("Station/SigningKey = (hidden)")));

        // A second run would leave every client with a key of no station: only with --force.
        const Run again = admin(argv("station-keygen", "--station-config", "station.ini"), m_dir);
        QCOMPARE(again.code, 2);
        QVERIFY(again.err.contains(QStringLiteral("--force")));
        // The refused run left the existing private key as it was.
        QCOMPARE(admin(argv("station-config", "get", "station.ini", "Station/SigningKey"), m_dir).out.trimmed(),
                 privateKey);
        const Run forced = admin(argv("station-keygen", "--force", "--station-config", "station.ini"), m_dir);
        QCOMPARE(forced.code, 0);
        // --force makes a new pair, so the printed public key differs from the first.
        QVERIFY(forced.out.trimmed() != publicKey);
    }

    // A header name that would break the request, or add another header to it, is refused.
    void compatHeaderMustBeOneName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("code");
        // A single token is accepted, while a space or a colon makes the set exit 2.
        QTest::newRow("a name") << QStringLiteral("X-Exam-RequestHash") << 0;
        QTest::newRow("two words") << QStringLiteral("X Exam") << 2;
        QTest::newRow("with a colon") << QStringLiteral("X-Exam: 1") << 2;
    }
    void compatHeaderMustBeOneName()
    {
        QFETCH(QString, name);
        QFETCH(int, code);
        QCOMPARE(admin({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("Setting.ini"),
                        QStringLiteral("Common/CompatRequestHashHeader"), name},
                       m_dir)
                     .code,
                 code);
    }

    // Turns user.ini into a relative symlink to real-user.ini with mode 0640 and, under root,
    // owner 65534. A set through the link must write the target and keep all of these.
    void aLinkStaysALinkAndTheFileKeepsItsModeAndOwner()
    {
        const QString real = path(QStringLiteral("real-user.ini"));
        QVERIFY(QFile::rename(path(QStringLiteral("user.ini")), real));
        QVERIFY(QFile::link(QStringLiteral("real-user.ini"), path(QStringLiteral("user.ini"))));
        ::chmod(QFile::encodeName(real).constData(), 0640);
        // Under root the target is handed to uid/gid 65534, so the test can show that an
        // administrator's write does not take ownership of it.
        const bool root = ::geteuid() == 0;
        // The exam account owns its user.ini; an administrator's change must leave it the account's.
        if (root)
            QCOMPARE(::chown(QFile::encodeName(real).constData(), 65534, 65534), 0);

        // Run as the test's own user, not through setpriv, so under root the tool itself runs as
        // root here.
        const Run r = admin(argv("config", "set", "user.ini", "Neipc/PreferIp", "10.9.8.7"), m_dir);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // The link is still a link, so the tool did not replace it with a regular file.
        QVERIFY(QFileInfo(path(QStringLiteral("user.ini"))).isSymLink());
        QCOMPARE(QSettings(real, QSettings::IniFormat).value(QStringLiteral("Neipc/PreferIp")).toString(),
                 QStringLiteral("10.9.8.7"));
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(real).constData(), &st), 0);
        // Masking with 07777 keeps the permission bits together with setuid, setgid and sticky, so
        // any change to these fails the check.
        QCOMPARE(st.st_mode & 07777, 0640u);
        if (root) {
            QCOMPARE(st.st_uid, uid_t(65534));
            QCOMPARE(st.st_gid, gid_t(65534));
        }
    }

    void helpNamesTheFilesAndActions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("says");
        // Each row: help arguments and strings that must all appear on stdout.
        QTest::newRow("overview") << QStringList{QStringLiteral("--help")}
                                  << QStringList{QStringLiteral("config"), QStringLiteral("station-config")};
        QTest::newRow("config") << QStringList{QStringLiteral("config"), QStringLiteral("--help")}
                                << QStringList{QStringLiteral("Usage: valmora-admin config [options] action file"),
                                               QStringLiteral("Setting.ini"),
                                               QStringLiteral("user.ini"),
                                               QStringLiteral("--kind"),
                                               QStringLiteral("unset FILE KEY"),
                                               QStringLiteral("Exit codes")};
        // The short option -h is checked here and the long --help in the other rows.
        QTest::newRow("station-config") << QStringList{QStringLiteral("station-config"), QStringLiteral("-h")}
                                        << QStringList{QStringLiteral("station.ini"), QStringLiteral("--stdin")};
    }
    // Help must exit 0; a missing string is named in the failure message.
    void helpNamesTheFilesAndActions()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, says);
        const Run r = admin(args, m_dir);
        QCOMPARE(r.code, 0);
        for (const QString &text : says)
            QVERIFY2(r.out.contains(text), qPrintable(text));
    }
};

// Builds main() with a non-GUI application object. The .moc include below is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestAdminConfig)
#include "tst_adminconfig.moc"
