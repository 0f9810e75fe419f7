#pragma once

#include <QHash>
#include <QList>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class QSettings;

// One ini file bound to an in-memory table of typed values. A subclass declares its keys in loadKeys(), each
// with a default and an optional validator; init() reads every key once, replaces missing or invalid values by
// their defaults and writes the whole set back, so a damaged file is repaired on the same start.
//
// In an encrypted store every value sits in the file as Base64 of AES (store key), key names in plain text.
// Reads and writes are safe from several threads: the invigilator thread reads while dialogs write.
class CSetting
{
public:
    using Validator = std::function<bool(const QVariant &)>;

    static bool isBool(const QVariant &value);
    static bool isNotEmpty(const QVariant &value);
    static Validator inRange(int lo, int hi);

    virtual ~CSetting();
    CSetting(const CSetting &) = delete;
    CSetting &operator=(const CSetting &) = delete;

    // Opens `path`, loads every key and writes them all back. A second call does nothing.
    void init(const QString &path, bool encrypted, int preset);

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant());
    void setValue(const QString &key, const QVariant &value);
    bool getBool(const QString &key, bool defaultValue);
    int getInt(const QString &key, int defaultValue);
    QString getString(const QString &key, const QString &defaultValue);

    // Writes pending changes to disk now rather than at the framework's deferred flush; false when the file could
    // not be written (or read).
    bool sync();
    QString fileName() const;

    // For tools that edit a file key by key (valmora-admin): the declarations, and access to single stored values
    // that leaves every other value of the file as it is.
    struct DeclaredKey
    {
        QString key;
        QVariant defaultValue;
        Validator validator;
        bool hidden = false; // a shared secret: its value never appears in the log
    };
    // The keys loadKeys() declares, in its order. Reads and changes nothing.
    QList<DeclaredKey> keyTable();
    // Opens `path` as init() does, but loads no declared key and writes nothing back. Does nothing on a store that
    // is already open.
    void open(const QString &path, bool encrypted);
    enum class Stored
    {
        Missing,
        Readable,
        // Encrypted text that does not decrypt cleanly under the store key: damaged, or written by a build with
        // another key.
        Undecryptable,
    };
    Stored stored(const QString &key);
    // Every key the file holds, declared or not.
    QStringList storedKeys();
    // Takes the key out of the file, so that the next init() writes its default.
    void remove(const QString &key);

    // The bytes an encrypted store encrypts for `value`, and the value it reads back from decrypted bytes.
    static QByteArray encodeValue(const QVariant &value);
    static QVariant decodeValue(const QByteArray &bytes);
    // A value as an encrypted store keeps it in the file (Base64 of the cipher text), and back. A damaged or
    // hand-edited text yields whatever its bytes decrypt to; `ok` (optional) tells whether all of it did.
    static QString encryptValue(const QVariant &value);
    static QVariant decryptValue(const QString &stored, bool *ok = nullptr);
    // The key of every encrypted store of this build.
    static QByteArray storeKey();

protected:
    CSetting();

    enum class Logged
    {
        Value,
        Hidden
    };
    // Called only from loadKeys(): reads one key, checks it and caches it (init() writes it back). The value of a
    // key marked Hidden (a shared key of the invigilator link) never appears in the log.
    void load(const QString &key, const QVariant &defaultValue, const Validator &validator = Validator(),
              Logged logged = Logged::Value);
    virtual void preset(int number);
    virtual void loadKeys() = 0;

private:
    // `undecryptable` (optional) is set when the stored text does not decrypt completely; the default is
    // answered then.
    QVariant readLocked(const QString &key, const QVariant &defaultValue, bool *undecryptable = nullptr);
    void writeLocked(const QString &key, const QVariant &value);

    std::unique_ptr<QSettings> m_settings;
    QHash<QString, QVariant> m_cache;
    QList<DeclaredKey> *m_declared = nullptr; // set while keyTable() collects the declarations
    bool m_encrypted = false;
    mutable QRecursiveMutex m_lock;
};
