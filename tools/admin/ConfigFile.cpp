/*
 * Edits one settings file through a private copy. read() resolves a link, copies the file's bytes
 * into a temporary directory, checks that they parse as INI, opens fresh stores from the factory
 * on that copy and lists every key as an Entry. set() and unset() change the copy through the
 * store that owns the key and keep the resulting bytes in m_written. write() puts those bytes in
 * place of the target with an atomic save, so read() must come first, and write() places only what
 * the last set() or unset() left in m_written.
 */
#include "admin/ConfigFile.h"

#include "admin/AdminCommand.h"
#include "admin/FileOwner.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include <algorithm>

namespace {

bool writeWhole(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
}

QByteArray readWhole(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    const QByteArray data = *ok ? file.readAll() : QByteArray();
    *ok = *ok && file.error() == QFileDevice::NoError;
    return data;
}

// The framework reads what it can of a damaged file and reports the rest only through its status, which a later
// read may reset: ask after the first read and after a second one.
bool parsesAsIni(const QString &path)
{
    QSettings probe(path, QSettings::IniFormat);
    probe.setIniCodec("utf-8");
    probe.allKeys();
    const bool firstRead = probe.status() == QSettings::NoError;
    probe.sync();
    return firstRead && probe.status() == QSettings::NoError;
}

} // namespace

ConfigFile::ConfigFile(const QString &path, bool encrypted, StoreFactory factory)
    : m_path(path), m_target(path), m_encrypted(encrypted), m_factory(std::move(factory))
{}

// Keeps the message for error() and hands the code back, so a failing step can end with return
// fail(...).
int ConfigFile::fail(int code, const QString &error)
{
    m_error = error;
    return code;
}

int ConfigFile::read(bool mustExist)
{
    if (!m_work.isValid())
        return fail(ExitIo, QStringLiteral("cannot make a temporary directory: ") + m_work.errorString());

    // A link stays a link: the file behind it is read and replaced.
    const QFileInfo info(m_path);
    // canonicalFilePath() is empty when the file at the end of the link does not exist, so a
    // dangling link fails here.
    if (info.isSymLink()) {
        m_target = info.canonicalFilePath();
        if (m_target.isEmpty())
            return fail(ExitIo, QStringLiteral("%1 is a link to a file that does not exist").arg(m_path));
    }

    QByteArray data;
    const QFileInfo target(m_target);
    // A missing file with mustExist false leaves data empty and m_exists false: the copy starts
    // empty, parses as an INI file without keys, and write() later creates the file without
    // copying an owner.
    if (target.exists()) {
        if (!target.isFile())
            return fail(ExitIo, QStringLiteral("%1 is not a file").arg(m_path));
        QFile file(m_target);
        if (!file.open(QIODevice::ReadOnly))
            return fail(ExitIo, QStringLiteral("cannot read %1: %2").arg(m_path, file.errorString()));
        data = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return fail(ExitIo, QStringLiteral("cannot read %1: %2").arg(m_path, file.errorString()));
        m_exists = true;
    } else if (mustExist) {
        return fail(ExitIo, QStringLiteral("%1 does not exist").arg(m_path));
    }

    // The stores work on a private copy: nothing they do can reach the file before the change is complete.
    m_copy = m_work.filePath(QStringLiteral("settings.ini"));
    if (!writeWhole(m_copy, data))
        return fail(ExitIo, QStringLiteral("cannot write a working copy in ") + m_work.path());
    // The check runs on the copy, so a file that is not INI is refused before any store opens it.
    if (!parsesAsIni(m_copy))
        return fail(ExitInvalid, QStringLiteral("%1 is not a settings file (ini format)").arg(m_path));

    // Fresh stores on each read; they open the copy, never the file, and collectEntries needs them
    // opened.
    m_stores = m_factory();
    for (const auto &store : m_stores)
        store->open(m_copy, m_encrypted);
    collectEntries();
    return ExitOk;
}

// Declared keys come from every store, in store order. Keys the file holds but no store declares
// come only from the first store's storedKeys(), so with several stores that one alone is asked
// for strays.
void ConfigFile::collectEntries()
{
    m_entries.clear();
    QStringList declared;
    for (const auto &store : m_stores) {
        const QList<CSetting::DeclaredKey> declarations = store->keyTable();
        for (const CSetting::DeclaredKey &decl : declarations) {
            Entry e;
            e.decl = decl;
            e.declared = true;
            e.stored = store->stored(decl.key);
            if (e.stored != CSetting::Stored::Missing) {
                e.storedValue = store->value(decl.key);
                e.valid = !decl.validator || decl.validator(e.storedValue);
            }
            // The program's own rule: a missing or invalid value is replaced by the default.
            e.effective = e.stored != CSetting::Stored::Missing && e.valid ? e.storedValue : decl.defaultValue;
            m_entries << e;
            declared << decl.key;
        }
    }
    if (m_stores.empty())
        return;
    CSetting *first = m_stores.front().get();
    const QStringList keys = first->storedKeys();
    for (const QString &key : keys) {
        if (declared.contains(key))
            continue;
        // With no validator or default, what the file holds is taken as effective.
        Entry e;
        e.decl.key = key;
        e.stored = first->stored(key);
        e.storedValue = first->value(key);
        e.effective = e.storedValue;
        m_entries << e;
    }
}

const ConfigFile::Entry *ConfigFile::find(const QString &key) const
{
    for (const Entry &e : m_entries) {
        if (e.decl.key == key)
            return &e;
    }
    return nullptr;
}

QStringList ConfigFile::declaredKeys() const
{
    QStringList keys;
    for (const Entry &e : m_entries) {
        if (e.declared)
            keys << e.decl.key;
    }
    return keys;
}

QStringList ConfigFile::undecryptableKeys(const QString &except) const
{
    QStringList keys;
    for (const Entry &e : m_entries) {
        if (e.stored == CSetting::Stored::Undecryptable && e.decl.key != except)
            keys << e.decl.key;
    }
    return keys;
}

// The store whose key table lists key; a key no table lists belongs to the first store, which is
// where collectEntries found undeclared keys, and null comes back only when there are no stores.
CSetting *ConfigFile::storeOf(const QString &key) const
{
    for (const auto &store : m_stores) {
        const QList<CSetting::DeclaredKey> declarations = store->keyTable();
        for (const CSetting::DeclaredKey &decl : declarations) {
            if (decl.key == key)
                return store.get();
        }
    }
    return m_stores.empty() ? nullptr : m_stores.front().get();
}

int ConfigFile::set(const QString &key, const QString &text)
{
    const Entry *entry = find(key);
    // Only declared keys can be set; unset() also takes keys the file holds undeclared.
    if (!entry || !entry->declared)
        return fail(ExitInvalid, QStringLiteral("%1 is not a key of %2; its keys are %3")
                                     .arg(key, m_path, declaredKeys().join(QStringLiteral(", "))));
    const CSetting::DeclaredKey decl = entry->decl;
    const QString hidden = QStringLiteral("<hidden>");
    // The program reads the text of the file and checks it with this validator: the same check here.
    if (decl.validator && !decl.validator(QVariant(text)))
        return fail(ExitInvalid,
                    QStringLiteral("'%1' is not a valid value of %2; the program would replace it by its "
                                   "default '%3'")
                        .arg(decl.hidden ? hidden : text, key, decl.hidden ? hidden : decl.defaultValue.toString()));

    QVariant value = text;
    // With an Int default a decimal text is stored as a number: '42' becomes 42 and '007' becomes
    // 7. A text toInt rejects, such as '4x', stays a string, though the validator above has
    // already judged it.
    if (decl.defaultValue.userType() == QMetaType::Int) {
        bool ok = false;
        const int number = text.toInt(&ok, 10);
        if (ok)
            value = number;
    }
    CSetting *store = storeOf(key);
    store->setValue(key, value);
    if (!store->sync())
        return fail(ExitIo, QStringLiteral("cannot write the working copy of %1").arg(m_path));

    // Read the change back from the bytes that will be written, through a store that has seen nothing yet: an
    // encrypted store reads a number-like text as a number ("007" comes back as 7).
    bool ok = false;
    // m_written is taken from the copy after sync(), so it is exactly what write() will place; the
    // check file gets the same bytes.
    m_written = readWhole(m_copy, &ok);
    const QString check = m_work.filePath(QStringLiteral("check.ini"));
    if (!ok || !writeWhole(check, m_written))
        return fail(ExitIo, QStringLiteral("cannot read the working copy of %1").arg(m_path));
    const Stores readers = m_factory();
    const auto reader = std::find_if(readers.begin(), readers.end(), [&](const std::unique_ptr<CSetting> &s) {
        const QList<CSetting::DeclaredKey> declarations = s->keyTable();
        return std::any_of(declarations.begin(), declarations.end(),
                           [&](const CSetting::DeclaredKey &k) { return k.key == key; });
    });
    (*reader)->open(check, m_encrypted);
    const QString back = (*reader)->value(key).toString();
    // The comparison is on text. An Int-typed '007' went in as 7 and reads back as '7', which
    // matches; the same text under a string default goes in as '007' and, encrypted, comes back as
    // '7' and fails.
    if (back != value.toString())
        return fail(ExitInvalid, QStringLiteral("'%1' would be read back from %2 as '%3'%4")
                                     .arg(decl.hidden ? hidden : text, m_path, decl.hidden ? hidden : back,
                                          m_encrypted ? QStringLiteral(" (encrypted values that look like numbers "
                                                                       "are read as numbers)")
                                                      : QString()));
    return ExitOk;
}

int ConfigFile::unset(const QString &key)
{
    // Unlike set(), any key the file holds may be removed, declared or not, and no value is
    // checked.
    const Entry *entry = find(key);
    if (!entry)
        return fail(ExitInvalid, QStringLiteral("%1 is not a key of %2; its keys are %3")
                                     .arg(key, m_path, declaredKeys().join(QStringLiteral(", "))));
    CSetting *store = storeOf(key);
    store->remove(key);
    if (!store->sync())
        return fail(ExitIo, QStringLiteral("cannot write the working copy of %1").arg(m_path));
    bool ok = false;
    m_written = readWhole(m_copy, &ok);
    return ok ? int(ExitOk) : fail(ExitIo, QStringLiteral("cannot read the working copy of %1").arg(m_path));
}

int ConfigFile::write()
{
    // No fallback to writing in place: a directory where no new file can be made leaves the file as it was.
    QSaveFile out(m_target);
    // QSaveFile writes a temporary file beside m_target and renames it over the target on
    // commit(), so a link at m_path keeps pointing at the replaced file.
    if (!out.open(QIODevice::WriteOnly))
        return fail(ExitIo, QStringLiteral("cannot write %1: %2").arg(m_path, out.errorString()));
    // A file that did not exist before read() has no owner to keep.
    if (m_exists)
        util::keepOwner(out.handle(), m_target);
    out.write(m_written);
    if (!out.commit())
        return fail(ExitIo, QStringLiteral("cannot write %1: %2").arg(m_path, out.errorString()));
    return ExitOk;
}
