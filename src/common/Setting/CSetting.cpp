/*
 * Keeps the program's settings in an INI file, where each value is optionally stored as Base64 of
 * AES over its text form, behind a mutex and a cache keyed by setting name. init opens the file,
 * runs loadKeys with its validators, then writes every cached value back and syncs. Reads answer
 * from the cache first and fill it from the file; writes update the cache and the file together.
 * keyTable runs the same loadKeys with m_declared pointing at a list, so load only records each
 * declaration instead of reading. The public methods take m_lock, while readLocked and writeLocked
 * expect it already held.
 */
#include "common/Setting/CSetting.h"

#include "common/crypto/aes.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSettings>

CSetting::CSetting() = default;

CSetting::~CSetting() = default;

bool CSetting::isBool(const QVariant &value)
{
    bool ok = false;
    const int n = value.toString().toInt(&ok, 10);
    return ok && (n == 0 || n == 1);
}

bool CSetting::isNotEmpty(const QVariant &value)
{
    return !value.toString().isEmpty();
}

CSetting::Validator CSetting::inRange(int lo, int hi)
{
    // Both bounds are inclusive and the value is read as decimal text: inRange(1, 10) accepts "1"
    // and "10" but rejects "11", "0x5" and "abc".
    return [lo, hi](const QVariant &value) {
        bool ok = false;
        const int n = value.toString().toInt(&ok, 10);
        return ok && lo <= n && n <= hi;
    };
}

QByteArray CSetting::storeKey()
{
    return QByteArrayLiteral(VALMORA_SETTING_KEY);
}

void CSetting::init(const QString &path, bool encrypted, int preset)
{
    QMutexLocker locker(&m_lock);
    // A second init is a no-op, so the keys are loaded and written back only once per file.
    if (m_settings)
        return;
    open(path, encrypted);
    qDebug().noquote() << "加载配置文件" << path;

    // With m_declared null here, load reads each key into m_cache and does not merely record it.
    loadKeys();
    if (preset > 0)
        this->preset(preset);

    // Writing every key back creates missing ones, repairs invalid ones and re-encrypts the rest.
    const QHash<QString, QVariant> loaded = m_cache;
    for (auto it = loaded.cbegin(); it != loaded.cend(); ++it)
        writeLocked(it.key(), it.value());
    m_settings->sync();
    qDebug() << "配置加载完成";
}

void CSetting::load(const QString &key, const QVariant &defaultValue, const Validator &validator, Logged logged)
{
    QMutexLocker locker(&m_lock);
    // While keyTable is collecting, nothing is read or cached: the key, its default, its validator
    // and whether it is hidden are only appended.
    if (m_declared) {
        m_declared->append({key, defaultValue, validator, logged == Logged::Hidden});
        return;
    }
    bool undecryptable = false;
    QVariant v = readLocked(key, defaultValue, &undecryptable);
    // An undecryptable value already came back as its default, so the validator is skipped; init's
    // write-back then stores that default encrypted in its place.
    if (undecryptable) {
        qDebug().noquote().nospace() << "Invalid Setting. Key:" << key << ", Value:<does not decrypt>";
    } else if (validator && !validator(v)) {
        const QString shown = logged == Logged::Hidden ? QStringLiteral("<hidden>") : v.toString();
        qDebug().noquote().nospace() << "Invalid Setting. Key:" << key << ", Value:" << shown;
        // A value that fails its validator is replaced in the cache by the default, which init
        // then writes to the file.
        v = defaultValue;
    }
    m_cache.insert(key, v);
}

void CSetting::preset(int) {}

QVariant CSetting::value(const QString &key, const QVariant &defaultValue)
{
    QMutexLocker locker(&m_lock);
    return readLocked(key, defaultValue);
}

QVariant CSetting::readLocked(const QString &key, const QVariant &defaultValue, bool *undecryptable)
{
    // Before init() there is no file to read: answer the default rather than crash.
    if (!m_settings)
        return defaultValue;
    // Once a key has been read, its cached value is returned even if the file changes later; only
    // writeLocked and remove change the cache.
    const auto cached = m_cache.constFind(key);
    if (cached != m_cache.cend())
        return cached.value();

    QVariant result;
    if (!m_encrypted) {
        result = m_settings->value(key, defaultValue);
    } else {
        // No default is passed here because the default must be returned as is, not decrypted.
        const QVariant stored = m_settings->value(key);
        if (!stored.isValid()) {
            result = defaultValue;
        } else {
            bool ok = false;
            result = decryptValue(stored.toString(), &ok);
            // The blocks before a damaged one would decrypt to a plausible prefix of some value (megabytes of
            // it, for a pasted blob): a value is the whole cipher text or nothing.
            if (!ok) {
                result = defaultValue;
                if (undecryptable)
                    *undecryptable = true;
                else
                    qWarning().noquote() << "Setting does not decrypt, its default is used:" << key;
            }
        }
    }
    m_cache.insert(key, result);
    return result;
}

void CSetting::setValue(const QString &key, const QVariant &value)
{
    QMutexLocker locker(&m_lock);
    writeLocked(key, value);
}

void CSetting::writeLocked(const QString &key, const QVariant &value)
{
    if (!m_settings) {
        qWarning().noquote() << "Setting written before its file was opened, dropped:" << key;
        return;
    }
    m_cache.insert(key, value);
    if (!m_encrypted) {
        m_settings->setValue(key, value);
        return;
    }
    m_settings->setValue(key, encryptValue(value));
}

bool CSetting::getBool(const QString &key, bool defaultValue)
{
    // Only the integer reading counts: a stored "1" gives true, but a hand-written "true" converts
    // to 0 and gives false.
    return value(key, defaultValue ? 1 : 0).toInt() != 0;
}

int CSetting::getInt(const QString &key, int defaultValue)
{
    return value(key, defaultValue).toInt();
}

QString CSetting::getString(const QString &key, const QString &defaultValue)
{
    return value(key, defaultValue).toString();
}

bool CSetting::sync()
{
    QMutexLocker locker(&m_lock);
    if (!m_settings)
        return false;
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

QString CSetting::fileName() const
{
    QMutexLocker locker(&m_lock);
    return m_settings ? m_settings->fileName() : QString();
}

QList<CSetting::DeclaredKey> CSetting::keyTable()
{
    QMutexLocker locker(&m_lock);
    QList<DeclaredKey> declared;
    // m_declared points at this local list only while loadKeys runs and is cleared before the list
    // is returned.
    m_declared = &declared;
    loadKeys();
    m_declared = nullptr;
    return declared;
}

void CSetting::open(const QString &path, bool encrypted)
{
    QMutexLocker locker(&m_lock);
    if (m_settings)
        return;
    m_encrypted = encrypted;
    m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    m_settings->setIniCodec("utf-8");
}

CSetting::Stored CSetting::stored(const QString &key)
{
    QMutexLocker locker(&m_lock);
    if (!m_settings || !m_settings->contains(key))
        return Stored::Missing;
    if (!m_encrypted)
        return Stored::Readable;
    // ECB with padding: cipher text decrypts cleanly exactly when encrypting the result gives it back.
    const QByteArray cipher = QByteArray::fromBase64(m_settings->value(key).toString().toUtf8());
    const bool clean = !cipher.isEmpty() && aesEncrypt(aesDecrypt(cipher, storeKey()), storeKey()) == cipher;
    return clean ? Stored::Readable : Stored::Undecryptable;
}

QStringList CSetting::storedKeys()
{
    QMutexLocker locker(&m_lock);
    return m_settings ? m_settings->allKeys() : QStringList();
}

void CSetting::remove(const QString &key)
{
    QMutexLocker locker(&m_lock);
    m_cache.remove(key);
    if (m_settings)
        m_settings->remove(key);
}

QByteArray CSetting::encodeValue(const QVariant &value)
{
    switch (static_cast<QMetaType::Type>(value.userType())) {
    case QMetaType::Int:
        return QByteArray::number(value.toInt());
    case QMetaType::UInt:
        return QByteArray::number(value.toUInt());
    case QMetaType::LongLong:
        return QByteArray::number(value.toLongLong());
    case QMetaType::ULongLong:
        return QByteArray::number(value.toULongLong());
    case QMetaType::Double:
        // Six significant digits: 3.14159265 is stored as "3.14159", which then decodes and
        // re-encodes unchanged, so a double loses precision only on its first write.
        return QByteArray::number(value.toDouble(), 'g', 6);
    case QMetaType::QString:
        return value.toString().toUtf8();
    case QMetaType::QByteArray:
        return value.toByteArray();
    // These values decode later as an empty string, not as their original type.
    default:
        // Flags, lists and the like have no text form here; they are stored empty.
        return QByteArray();
    }
}

QString CSetting::encryptValue(const QVariant &value)
{
    return QString::fromLatin1(aesEncrypt(encodeValue(value), storeKey()).toBase64());
}

QVariant CSetting::decryptValue(const QString &stored, bool *ok)
{
    // fromBase64 skips characters outside the alphabet, so a value with stray spaces still reads.
    return decodeValue(aesDecrypt(QByteArray::fromBase64(stored.toUtf8()), storeKey(), ok));
}

QVariant CSetting::decodeValue(const QByteArray &bytes)
{
    bool ok = false;
    // Decoding tries the narrowest type first: "42" gives int, "3000000000" overflows int and
    // gives uint, "-3000000000" gives qlonglong, "1.5" gives double, and "abc" or empty bytes give
    // a QString.
    if (const int i = bytes.toInt(&ok, 10); ok)
        return i;
    if (const uint u = bytes.toUInt(&ok, 10); ok)
        return u;
    if (const qlonglong ll = bytes.toLongLong(&ok, 10); ok)
        return ll;
    if (const qulonglong ull = bytes.toULongLong(&ok, 10); ok)
        return ull;
    if (const double d = bytes.toDouble(&ok); ok)
        return d;
    return QString::fromUtf8(bytes);
}
