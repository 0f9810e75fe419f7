/*
 * Checks the three settings classes on real files in temporary directories. CAppConfig keeps
 * Setting.ini with every value encoded by CSetting, AES-encrypted with storeKey and stored as
 * base64 text. CGLConfig and CUserConfig share a plain user.ini. On init, missing or invalid
 * values are replaced by defaults both in memory and on disk, while valid custom values and a
 * chosen preset are honoured. The helpers read and plant raw file contents the same way the store
 * does, so each check can look past the classes.
 */
#include "common/crypto/aes.h"
#include "vlm/Config/CAppConfig.h"
#include "vlm/Config/CGLConfig.h"
#include "vlm/Config/CUserConfig.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Undoes the store in reverse order: base64 text, then AES with the store key, then decodeValue
// back to a QVariant.
QVariant decrypted(const QString &file, const QString &key)
{
    QSettings ini(file, QSettings::IniFormat);
    return CSetting::decodeValue(
        aesDecrypt(QByteArray::fromBase64(ini.value(key).toString().toLatin1()), CSetting::storeKey()));
}

void writeRaw(const QString &file, const QString &key, const QVariant &value)
{
    QSettings ini(file, QSettings::IniFormat);
    ini.setValue(key, value);
}

// Plants values already encrypted as the store writes them, so init must read them rather than see
// unreadable text.
QString encryptedText(const QByteArray &plain)
{
    return QString::fromLatin1(aesEncrypt(plain, CSetting::storeKey()).toBase64());
}

} // namespace

class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    void freshSettingFileHoldsEncryptedDefaults()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Setting.ini"));
        CAppConfig config;
        // In these tests the second argument is true only for the encrypted Setting.ini. The last
        // is the preset number, and 0 keeps the plain defaults.
        config.init(path, true, 0);

        const QMap<QString, QVariant> expected{
            {QStringLiteral("Common/MainPage"), QStringLiteral("https://exam.valmora.example/cexam")},
            {QStringLiteral("Common/MainDomain"), QStringLiteral("exam.valmora.example")},
            {QStringLiteral("Common/UpdateServer"), QStringLiteral("exam.valmora.example")},
            {QStringLiteral("Common/SslEnable"), 1},
            {QStringLiteral("Neipc/DiscoverKey"), QStringLiteral("valmoradiscovery")},
            {QStringLiteral("Neipc/FrameKey"), QStringLiteral("ValmoraFrameKeyz")},
            {QStringLiteral("Neipc/StationKey"), QString()},
            {QStringLiteral("Common/TrustedCerts"), QString()},
            {QStringLiteral("Update/PublicKey"), QString()},
            {QStringLiteral("Common/AllowInsecureContent"), 0},
            {QStringLiteral("Common/AllowedHosts"), QString()},
            {QStringLiteral("Common/QuitPassword"), QString()},
            {QStringLiteral("Common/AllowUpload"), 0},
            {QStringLiteral("Common/UploadDir"), QString()},
            {QStringLiteral("Common/ExamKey"), QString()},
            {QStringLiteral("Common/CompatRequestHashHeader"), QString()},
            {QStringLiteral("Common/Polyfills"), 1},
            {QStringLiteral("Common/UserAgentToken"), 1},
            {QStringLiteral("Common/QuitDefaultYes"), 0},
            {QStringLiteral("Check/VirtualMachine"), QStringLiteral("flag")},
            {QStringLiteral("Check/RemoteControl"), QStringLiteral("block")},
            {QStringLiteral("Check/Displays"), QStringLiteral("flag")},
            {QStringLiteral("Check/Processes"), QStringLiteral("flag")},
            {QStringLiteral("Check/MaxDisplays"), 1},
            {QStringLiteral("Check/ProcessList"), QString()},
        };
        QSettings ini(path, QSettings::IniFormat);
        // An equal key count proves init writes no keys beyond the expected ones.
        QCOMPARE(ini.allKeys().size(), expected.size());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            // Each default must hold both in memory and after decrypting the file.
            QCOMPARE(config.value(it.key()), it.value());
            QCOMPARE(decrypted(path, it.key()), it.value());
        }
    }

    void freshUserFileHoldsSixPlainKeys()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("user.ini"));
        CGLConfig gl;
        // Both classes write into the same file, so the sorted key list is the union of what each
        // adds: six keys, stored as plain text.
        gl.init(path, false, 0);
        CUserConfig user;
        user.init(path, false, 0);

        QSettings ini(path, QSettings::IniFormat);
        QStringList keys = ini.allKeys();
        keys.sort();
        QCOMPARE(keys, QStringList({QStringLiteral("Common/DownloadPath"), QStringLiteral("Common/LocalIp"),
                                    QStringLiteral("Common/LocalMac"), QStringLiteral("Neipc/PreferIp"),
                                    QStringLiteral("OpenGL/Level"), QStringLiteral("Update/Ignore")}));
        QCOMPARE(ini.value(QStringLiteral("OpenGL/Level")).toString(), QStringLiteral("1"));
        QCOMPARE(ini.value(QStringLiteral("Neipc/PreferIp")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(ini.value(QStringLiteral("Common/DownloadPath")).toString(),
                 QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
        QCOMPARE(ini.value(QStringLiteral("Update/Ignore")).toString(), QString());
    }

    void invalidValuesAreReplaced_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("expected");
        // Level 3 and a non-numeric level both fall back to 1. An empty preferred station falls
        // back to the loopback address.
        QTest::newRow("level 3") << "user.ini"
                                 << "OpenGL/Level" << QVariant(3) << QVariant(1);
        QTest::newRow("level not a number") << "user.ini"
                                            << "OpenGL/Level" << QVariant(QStringLiteral("high")) << QVariant(1);
        QTest::newRow("empty preferred station")
            << "user.ini"
            << "Neipc/PreferIp" << QVariant(QString()) << QVariant(QStringLiteral("127.0.0.1"));
        QTest::newRow("ssl 2") << "Setting.ini"
                               << "Common/SslEnable" << QVariant(encryptedText("2")) << QVariant(1);
        QTest::newRow("empty main page") << "Setting.ini"
                                         << "Common/MainPage" << QVariant(encryptedText(""))
                                         << QVariant(QStringLiteral("https://exam.valmora.example/cexam"));
        // Both station keys must be exactly 16 bytes: "tooshort" has 8 and "seventeen-bytes!!" has
        // 17, so each is replaced by its 16-character default.
        QTest::newRow("short discovery key") << "Setting.ini"
                                             << "Neipc/DiscoverKey" << QVariant(encryptedText("tooshort"))
                                             << QVariant(QStringLiteral("valmoradiscovery"));
        QTest::newRow("long frame key") << "Setting.ini"
                                        << "Neipc/FrameKey" << QVariant(encryptedText("seventeen-bytes!!"))
                                        << QVariant(QStringLiteral("ValmoraFrameKeyz"));
        // A damaged release key must keep refusing installers rather than fall back to "no signature needed".
        QTest::newRow("damaged release key kept")
            << "Setting.ini"
            << "Update/PublicKey" << QVariant(encryptedText("not a key")) << QVariant(QStringLiteral("not a key"));
    }
    void invalidValuesAreReplaced()
    {
        QFETCH(QString, file);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(file);
        writeRaw(path, key, stored);

        std::unique_ptr<CSetting> config;
        // OpenGL keys belong to CGLConfig even though they live in user.ini, so the key is checked
        // before the file name.
        if (key.startsWith(QLatin1String("OpenGL")))
            config = std::make_unique<CGLConfig>();
        else if (file == QLatin1String("user.ini"))
            config = std::make_unique<CUserConfig>();
        else
            config = std::make_unique<CAppConfig>();
        config->init(path, file == QLatin1String("Setting.ini"), 0);

        QCOMPARE(config->value(key).toString(), expected.toString());
        // Reads the replacement back from disk in the file's own format, to show init wrote it
        // back and did not merely answer with it.
        const QVariant onDisk = file == QLatin1String("Setting.ini") ? decrypted(path, key)
                                                                     : QSettings(path, QSettings::IniFormat).value(key);
        QCOMPARE(onDisk.toString(), expected.toString());
    }

    void rejectedLinkKeyIsNotLogged()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Setting.ini"));
        writeRaw(path, QStringLiteral("Neipc/FrameKey"), encryptedText("secret-short"));
        // ignoreMessage fails the test if this exact line is missing. The value appears as
        // <hidden>, so the rejected 12-byte key never reaches the log.
        QTest::ignoreMessage(QtDebugMsg, "Invalid Setting. Key:Neipc/FrameKey, Value:<hidden>");
        CAppConfig config;
        config.init(path, true, 0);
        QCOMPARE(config.getString(QStringLiteral("Neipc/FrameKey"), QString()), QStringLiteral("ValmoraFrameKeyz"));
    }

    void customKeysAreKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Setting.ini"));
        // "room-17-discover" is exactly 16 bytes, so unlike the short keys above it is valid and
        // must survive init.
        writeRaw(path, QStringLiteral("Neipc/DiscoverKey"), encryptedText("room-17-discover"));
        writeRaw(path, QStringLiteral("Common/MainPage"), encryptedText("https://exam.school.example/"));
        CAppConfig config;
        config.init(path, true, 0);
        QCOMPARE(config.getString(QStringLiteral("Neipc/DiscoverKey"), QString()), QStringLiteral("room-17-discover"));
        QCOMPARE(config.getString(QStringLiteral("Common/MainPage"), QString()),
                 QStringLiteral("https://exam.school.example/"));
    }

    void testPresetPointsAtTestServer()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Setting.ini"));
        QTest::ignoreMessage(QtDebugMsg, "加载预设配置 \"Test\"");
        CAppConfig config;
        // The test preset replaces the server addresses and turns SSL off, and the change is
        // written to disk as 0.
        config.init(path, true, CAppConfig::kPresetTest);
        QCOMPARE(config.getString(QStringLiteral("Common/MainPage"), QString()),
                 QStringLiteral("http://192.0.2.10/cexam"));
        QCOMPARE(config.getString(QStringLiteral("Common/MainDomain"), QString()), QStringLiteral("192.0.2.10"));
        QCOMPARE(config.getString(QStringLiteral("Common/UpdateServer"), QString()), QStringLiteral("192.0.2.10"));
        QCOMPARE(config.getBool(QStringLiteral("Common/SslEnable"), true), false);
        QCOMPARE(decrypted(path, QStringLiteral("Common/SslEnable")), QVariant(0));
    }

    void otherPresetNumbersDoNothing()
    {
        QTemporaryDir dir;
        CAppConfig config;
        // Preset number 2 selects nothing here, so the plain defaults remain.
        config.init(dir.filePath(QStringLiteral("Setting.ini")), true, 2);
        QCOMPARE(config.getString(QStringLiteral("Common/UpdateServer"), QString()),
                 QStringLiteral("exam.valmora.example"));
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
