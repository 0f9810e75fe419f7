/*
 * Tests the settings store through a subclass that declares its keys from a list. As these tests
 * show, init opens one file and loads each declared key; a value that a validator rejects, or that
 * does not decrypt, is replaced by its default and written back; then init hands its number to
 * preset. In an encrypted file a value is the Base64 of the store cipher applied to the value's
 * text. The helpers therefore read and plant raw INI entries through QSettings, going round the
 * store, to see what is really on disk. open() is tested apart from init because it loads, repairs
 * and writes back nothing.
 */
#include "common/Setting/CSetting.h"
#include "common/crypto/aes.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

namespace {

// One declared key as the subclass feeds it to load(). An empty validator accepts any value, as
// keyTable's second entry shows.
struct Key
{
    QString name;
    QVariant defaultValue;
    CSetting::Validator validator;
};

// A store with the keys the test gives it.
class TestStore : public CSetting
{
public:
    // The list is moved in. An empty list declares nothing, so only keys that are set afterwards
    // exist in the file.
    explicit TestStore(QList<Key> keys = {}) : m_keys(std::move(keys)) {}
    // The last number passed to preset; it stays 0 if preset was never called, so a test that also
    // passes 0 cannot tell the two apart.
    int presetSeen = 0;

protected:
    // Declares every key in list order through the base class's load(), with its default and
    // validator.
    void loadKeys() override
    {
        for (const Key &k : qAsConst(m_keys))
            load(k.name, k.defaultValue, k.validator);
    }
    // Only records the number, so a test can check what init passed on.
    void preset(int number) override { presetSeen = number; }

private:
    QList<Key> m_keys;
};

// Builds what an encrypted store keeps for a value: the cipher of the raw bytes under the store
// key, then Base64 as Latin-1 text. Tests use it to plant values as if the store had written them.
QString encryptedText(const QByteArray &plain)
{
    return QString::fromLatin1(aesEncrypt(plain, CSetting::storeKey()).toBase64());
}

// The reverse of encryptedText, read straight from the INI file. It shows the exact bytes the
// store wrote, which the store's own reading would hide, for example a number's text before it is
// turned back into a number.
QByteArray decryptedBytes(const QString &file, const QString &key)
{
    QSettings ini(file, QSettings::IniFormat);
    return aesDecrypt(QByteArray::fromBase64(ini.value(key).toString().toLatin1()), CSetting::storeKey());
}

// Writes past the store, so no validation or encryption happens. This is how the tests plant
// values that are out of range, plain or damaged.
void writeRaw(const QString &file, const QString &key, const QVariant &value)
{
    QSettings ini(file, QSettings::IniFormat);
    ini.setValue(key, value);
}

} // namespace

// Lets QTest data columns and QFETCH carry validators.
Q_DECLARE_METATYPE(CSetting::Validator)

class TestSetting : public QObject
{
    Q_OBJECT

private:
    // One folder for the whole run. Each test or row uses its own file name in it, because a file
    // left by an earlier row would otherwise be loaded again.
    QTemporaryDir m_dir;
    QString file(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

private slots:
    // Each row gives the value written, the bytes it must decrypt to on disk, and the value a
    // fresh store reads back. A double keeps six significant digits, so 3.14159265 is stored as
    // "3.14159". Numeric text comes back as a number ("1" as int 1). A byte array comes back as
    // text. A boolean or a list is stored as empty and reads back as an empty QString.
    void encryptedValuesRoundTrip_data()
    {
        QTest::addColumn<QVariant>("written");
        QTest::addColumn<QByteArray>("storedBytes");
        QTest::addColumn<QVariant>("readBack");
        QTest::newRow("int") << QVariant(-5) << QByteArray("-5") << QVariant(-5);
        QTest::newRow("unsigned int") << QVariant(3000000000u) << QByteArray("3000000000") << QVariant(3000000000u);
        QTest::newRow("long long") << QVariant(qlonglong(-5000000000)) << QByteArray("-5000000000")
                                   << QVariant(qlonglong(-5000000000));
        QTest::newRow("unsigned long long")
            << QVariant(qulonglong(18000000000000000000ull)) << QByteArray("18000000000000000000")
            << QVariant(qulonglong(18000000000000000000ull));
        QTest::newRow("double") << QVariant(1.5) << QByteArray("1.5") << QVariant(1.5);
        QTest::newRow("double, six digits") << QVariant(3.14159265) << QByteArray("3.14159") << QVariant(3.14159);
        QTest::newRow("address text") << QVariant(QStringLiteral("127.0.0.1")) << QByteArray("127.0.0.1")
                                      << QVariant(QStringLiteral("127.0.0.1"));
        QTest::newRow("chinese text") << QVariant(QStringLiteral("考场")) << QStringLiteral("考场").toUtf8()
                                      << QVariant(QStringLiteral("考场"));
        QTest::newRow("byte array") << QVariant(QByteArray("raw")) << QByteArray("raw")
                                    << QVariant(QStringLiteral("raw"));
        QTest::newRow("number as text") << QVariant(QStringLiteral("1")) << QByteArray("1") << QVariant(1);
        QTest::newRow("empty text") << QVariant(QString()) << QByteArray() << QVariant(QString());
        QTest::newRow("boolean stored empty") << QVariant(true) << QByteArray() << QVariant(QString());
        QTest::newRow("list stored empty")
            << QVariant(QStringList{QStringLiteral("a")}) << QByteArray() << QVariant(QString());
    }
    void encryptedValuesRoundTrip()
    {
        QFETCH(QVariant, written);
        QFETCH(QByteArray, storedBytes);
        QFETCH(QVariant, readBack);
        // The data tag names the file, so every row starts from a file of its own.
        const QString path = file(QTest::currentDataTag()) + QStringLiteral(".ini");
        {
            // The writer lives only in this scope, so it is gone before the file is read back and
            // before a second store opens the same file.
            TestStore store;
            store.init(path, true, 0);
            store.setValue(QStringLiteral("Common/Value"), written);
        }
        QCOMPARE(decryptedBytes(path, QStringLiteral("Common/Value")), storedBytes);

        TestStore reader;
        reader.init(path, true, 0);
        const QVariant v = reader.value(QStringLiteral("Common/Value"));
        // The type is compared first because a QVariant comparison can convert between types, and
        // text "1" could then pass as int 1.
        QCOMPARE(v.userType(), readBack.userType());
        QCOMPARE(v, readBack);
    }

    // Numeric text is turned into a number and written back in its shortest form: "0123" becomes
    // 123 and is stored again as "123". An address with several dots is not a number and stays
    // text.
    void numericTextIsNormalised_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("writtenBack");
        QTest::newRow("leading zero") << QByteArray("0123") << QVariant(123) << QByteArray("123");
        QTest::newRow("trailing zero") << QByteArray("1.50") << QVariant(1.5) << QByteArray("1.5");
        QTest::newRow("address stays text")
            << QByteArray("10.0.0.1") << QVariant(QStringLiteral("10.0.0.1")) << QByteArray("10.0.0.1");
    }
    void numericTextIsNormalised()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QVariant, value);
        QFETCH(QByteArray, writtenBack);
        const QString path = file(QTest::currentDataTag()) + QStringLiteral(".ini");
        writeRaw(path, QStringLiteral("A/Key"), encryptedText(stored));

        // The key's default is never used here, since every planted value decrypts and there is no
        // validator to reject it.
        TestStore store({{QStringLiteral("A/Key"), QStringLiteral("default"), {}}});
        store.init(path, true, 0);
        QCOMPARE(store.value(QStringLiteral("A/Key")), value);
        QCOMPARE(decryptedBytes(path, QStringLiteral("A/Key")), writtenBack);
    }

    // isBool accepts only 0 and 1, as a number or as text, so "true" fails. inRange(0, 2) includes
    // both ends and takes whole numbers given as text, so "2" passes, while "1.5" and "abc" fail.
    void validatorsAccept_data()
    {
        QTest::addColumn<CSetting::Validator>("validator");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("accepted");
        const CSetting::Validator isBool = CSetting::isBool;
        const CSetting::Validator notEmpty = CSetting::isNotEmpty;
        const CSetting::Validator range = CSetting::inRange(0, 2);
        QTest::newRow("isBool 0") << isBool << QVariant(0) << true;
        QTest::newRow("isBool 1") << isBool << QVariant(QStringLiteral("1")) << true;
        QTest::newRow("isBool 2") << isBool << QVariant(2) << false;
        QTest::newRow("isBool true") << isBool << QVariant(QStringLiteral("true")) << false;
        QTest::newRow("isNotEmpty text") << notEmpty << QVariant(QStringLiteral("x")) << true;
        QTest::newRow("isNotEmpty empty") << notEmpty << QVariant(QString()) << false;
        QTest::newRow("inRange 0") << range << QVariant(0) << true;
        QTest::newRow("inRange 2") << range << QVariant(QStringLiteral("2")) << true;
        QTest::newRow("inRange -1") << range << QVariant(-1) << false;
        QTest::newRow("inRange 3") << range << QVariant(3) << false;
        QTest::newRow("inRange abc") << range << QVariant(QStringLiteral("abc")) << false;
        QTest::newRow("inRange 1.5") << range << QVariant(QStringLiteral("1.5")) << false;
    }
    void validatorsAccept()
    {
        QFETCH(CSetting::Validator, validator);
        QFETCH(QVariant, value);
        QFETCH(bool, accepted);
        QCOMPARE(validator(value), accepted);
    }

    void invalidValueIsRepairedOnDisk_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("plain") << false;
        QTest::newRow("encrypted") << true;
    }
    // A stored 3 fails inRange(0, 2). The store must read the default 1 and write it back in the
    // file's own form: encrypted text when the store is encrypted, plain otherwise.
    void invalidValueIsRepairedOnDisk()
    {
        QFETCH(bool, encrypted);
        const QString path = file(QTest::currentDataTag()) + QStringLiteral("-repair.ini");
        writeRaw(path, QStringLiteral("OpenGL/Level"), encrypted ? QVariant(encryptedText("3")) : QVariant(3));

        // QTest fails the test if this expected debug line never appears, so the test also asserts
        // that the repair is logged.
        QTest::ignoreMessage(QtDebugMsg, "Invalid Setting. Key:OpenGL/Level, Value:3");
        TestStore store({{QStringLiteral("OpenGL/Level"), 1, CSetting::inRange(0, 2)}});
        store.init(path, encrypted, 0);
        QCOMPARE(store.getInt(QStringLiteral("OpenGL/Level"), 0), 1);
        if (encrypted) {
            QCOMPARE(decryptedBytes(path, QStringLiteral("OpenGL/Level")), QByteArray("1"));
        } else {
            QSettings ini(path, QSettings::IniFormat);
            QCOMPARE(ini.value(QStringLiteral("OpenGL/Level")).toString(), QStringLiteral("1"));
        }
    }

    // A stored text is the value only when all of it decrypts: a blob whose first blocks happen to decrypt
    // must not become megabytes of main page.
    void undecryptableValueIsReplacedByItsDefault_data()
    {
        // Three ways for decryption to fail. The first is valid Base64 of 64 KiB of zeros. The
        // second is a real ciphertext whose last byte is flipped, so only its final block is
        // damaged. The third is text shorter than one cipher block.
        QTest::addColumn<QString>("stored");
        const QByteArray longValue = QByteArray("https://exam.example/") + QByteArray(200, 'x');
        QByteArray damaged = aesEncrypt(longValue, CSetting::storeKey());
        // XOR with 0x5a changes the last byte whatever its value, which damages the final block
        // and leaves the earlier blocks decryptable.
        damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) ^ 0x5a);
        QTest::newRow("Base64 of zeros") << QString::fromLatin1(QByteArray(64 * 1024, '\0').toBase64());
        QTest::newRow("last block damaged") << QString::fromLatin1(damaged.toBase64());
        QTest::newRow("shorter than a block") << QStringLiteral("abc");
    }
    void undecryptableValueIsReplacedByItsDefault()
    {
        QFETCH(QString, stored);
        const QString path = file(QTest::currentDataTag()) + QStringLiteral("-undecryptable.ini");
        writeRaw(path, QStringLiteral("Common/MainPage"), stored);

        QTest::ignoreMessage(QtDebugMsg, "Invalid Setting. Key:Common/MainPage, Value:<does not decrypt>");
        TestStore store({{QStringLiteral("Common/MainPage"), QStringLiteral("https://exam.example/cexam"), {}}});
        store.init(path, true, 0);
        QCOMPARE(store.getString(QStringLiteral("Common/MainPage"), QString()),
                 QStringLiteral("https://exam.example/cexam"));
        QCOMPARE(decryptedBytes(path, QStringLiteral("Common/MainPage")), QByteArray("https://exam.example/cexam"));
    }

    void missingFileIsCreatedWithDefaults()
    {
        // The test makes the subfolder itself; what init must show is that the missing file
        // appears holding every declared default, encrypted.
        const QString path = file("sub/created.ini");
        QDir().mkpath(QFileInfo(path).absolutePath());
        TestStore store({{QStringLiteral("Common/MainPage"), QStringLiteral("https://exam.example/cexam"), {}},
                         {QStringLiteral("Common/SslEnable"), 1, CSetting::isBool}});
        store.init(path, true, 0);
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(decryptedBytes(path, QStringLiteral("Common/MainPage")), QByteArray("https://exam.example/cexam"));
        QCOMPARE(decryptedBytes(path, QStringLiteral("Common/SslEnable")), QByteArray("1"));
    }

    void handEditedPlainValueDoesNotSurvive()
    {
        const QString path = file("hand-edited.ini");
        // Written as plain text into a file the store treats as encrypted.
        writeRaw(path, QStringLiteral("Common/MainPage"), QStringLiteral("https://evil.example/"));
        TestStore store(
            {{QStringLiteral("Common/MainPage"), QStringLiteral("https://exam.example/cexam"), CSetting::isNotEmpty}});
        store.init(path, true, 0);
        QVERIFY(store.getString(QStringLiteral("Common/MainPage"), QString()) !=
                QStringLiteral("https://evil.example/"));
    }

    // The second init names a new file, turns on encryption and passes preset 1; none of it has
    // any effect.
    void secondInitChangesNothing()
    {
        TestStore store({{QStringLiteral("A/B"), 1, {}}});
        store.init(file("first.ini"), false, 0);
        store.init(file("second.ini"), true, 1);
        QCOMPARE(store.fileName(), file("first.ini"));
        QVERIFY(!QFileInfo::exists(file("second.ini")));
        QCOMPARE(store.presetSeen, 0);
    }

    // Before init, a read gives the caller's fallback (5), not the declared default (1). The write
    // made before init is dropped, so after init the key holds the declared default 1 and not 2.
    void readsDefaultsBeforeInit()
    {
        TestStore store({{QStringLiteral("A/B"), 1, {}}});
        QCOMPARE(store.getInt(QStringLiteral("A/B"), 5), 5);
        QTest::ignoreMessage(QtWarningMsg, "Setting written before its file was opened, dropped: A/B");
        store.setValue(QStringLiteral("A/B"), 2);
        store.init(file("late.ini"), false, 0);
        QCOMPARE(store.getInt(QStringLiteral("A/B"), 5), 1);
    }

    // The file holds 2 for A/B. After keyTable runs, init must still read that 2 and not the
    // declared default 1.
    void keyTableReadsNothingAndLeavesInitAsItWas()
    {
        const QString path = file("declared.ini");
        writeRaw(path, QStringLiteral("A/B"), 2);
        TestStore store({{QStringLiteral("A/B"), 1, CSetting::inRange(0, 5)}, {QStringLiteral("A/C"), QString(), {}}});
        const QList<CSetting::DeclaredKey> declarations = store.keyTable();
        QCOMPARE(declarations.size(), 2);
        QCOMPARE(declarations.at(0).key, QStringLiteral("A/B"));
        QCOMPARE(declarations.at(0).defaultValue, QVariant(1));
        QVERIFY(declarations.at(0).validator(3) && !declarations.at(0).validator(6));
        // A/C was declared with no validator, so its std::function is empty.
        QVERIFY(!declarations.at(1).validator);
        // Collecting the declarations cached no default in place of the stored value.
        store.init(path, false, 0);
        QCOMPARE(store.getInt(QStringLiteral("A/B"), 0), 2);
    }

    // "not a number" is plain text in a file opened as encrypted, so it reads as Undecryptable.
    // A/C was declared but is never written, so it stays Missing.
    void openChangesOnlyWhatIsSet()
    {
        const QString path = file("opened.ini");
        writeRaw(path, QStringLiteral("A/B"), QStringLiteral("not a number"));
        TestStore store({{QStringLiteral("A/B"), 1, CSetting::inRange(0, 5)}, {QStringLiteral("A/C"), 7, {}}});
        store.open(path, true);
        QCOMPARE(store.stored(QStringLiteral("A/B")), CSetting::Stored::Undecryptable);
        QCOMPARE(store.stored(QStringLiteral("A/C")), CSetting::Stored::Missing);
        store.setValue(QStringLiteral("A/D"), QStringLiteral("new"));
        QVERIFY(store.sync());
        QCOMPARE(store.stored(QStringLiteral("A/D")), CSetting::Stored::Readable);
        // No declared key was loaded, repaired or written back.
        QSettings ini(path, QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("A/B")).toString(), QStringLiteral("not a number"));
        QVERIFY(!ini.contains(QStringLiteral("A/C")));
        QCOMPARE(decryptedBytes(path, QStringLiteral("A/D")), QByteArray("new"));
        store.remove(QStringLiteral("A/D"));
        QVERIFY(store.sync());
        // Only the planted entry is left. A/D was removed, and A/C was never added because open()
        // loads no declared key.
        QCOMPARE(store.storedKeys(), QStringList{QStringLiteral("A/B")});
    }

    void presetRunsAfterLoading()
    {
        TestStore store({{QStringLiteral("A/B"), 1, {}}});
        store.init(file("preset.ini"), false, 3);
        // The number given to init reaches preset unchanged.
        QCOMPARE(store.presetSeen, 3);
    }

    // Typed reads convert what is stored rather than falling back: the stored 2 reads as true,
    // "abc" reads as int 0 and not as the fallback 5, and a declared empty text stays empty. Only
    // a key that is absent gives the fallback.
    void typedReads()
    {
        TestStore store({{QStringLiteral("A/Two"), 2, {}},
                         {QStringLiteral("A/Text"), QStringLiteral("abc"), {}},
                         {QStringLiteral("A/Empty"), QString(), {}}});
        store.init(file("typed.ini"), true, 0);
        QCOMPARE(store.getBool(QStringLiteral("A/Two"), false), true);
        QCOMPARE(store.getInt(QStringLiteral("A/Text"), 5), 0);
        QCOMPARE(store.getString(QStringLiteral("A/Empty"), QStringLiteral("x")), QString());
        QCOMPARE(store.getBool(QStringLiteral("A/Missing"), true), true);
        QCOMPARE(store.getString(QStringLiteral("A/Missing2"), QStringLiteral("fallback")), QStringLiteral("fallback"));
    }

    // The invigilator thread reads the preferred station while the address dialog writes it.
    void concurrentReadsAndWrites()
    {
        // The reader accepts the declared default or any address the writer makes; a torn or empty
        // read sets the flag.
        TestStore store({{QStringLiteral("Neipc/PreferIp"), QStringLiteral("127.0.0.1"), CSetting::isNotEmpty}});
        store.init(file("threads.ini"), false, 0);
        std::atomic<bool> bad{false};
        std::unique_ptr<QThread> reader(QThread::create([&] {
            for (int i = 0; i < 20000; ++i) {
                const QString ip = store.getString(QStringLiteral("Neipc/PreferIp"), QString());
                if (!ip.startsWith(QStringLiteral("10.0.")) && ip != QStringLiteral("127.0.0.1"))
                    bad = true;
            }
        }));
        reader->start();
        for (int i = 0; i < 20000; ++i)
            store.setValue(QStringLiteral("Neipc/PreferIp"), QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250));
        QVERIFY(reader->wait(60000));
        QVERIFY(!bad);
        store.sync();
        QSettings ini(file("threads.ini"), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("Neipc/PreferIp")).toString(), QStringLiteral("10.0.79.249"));
    }
};

QTEST_GUILESS_MAIN(TestSetting)
#include "tst_setting.moc"
