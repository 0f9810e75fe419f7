#pragma once

#include "common/Setting/CSetting.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

// One settings file as valmora-admin reads and changes it, through the configuration classes the client (or the
// station) reads it with. The tool works on a private copy, so that the stores never write to the file itself;
// only a change that was checked and read back from the copy replaces the file, in one rename.
class ConfigFile
{
public:
    using Stores = std::vector<std::unique_ptr<CSetting>>;
    // Makes fresh, unopened configuration objects for the file: every key of the file belongs to one of them.
    using StoreFactory = std::function<Stores()>;

    struct Entry
    {
        CSetting::DeclaredKey decl; // for an undeclared key only its name
        bool declared = false;      // false: a key the file holds that no configuration set reads
        CSetting::Stored stored = CSetting::Stored::Missing;
        QVariant storedValue; // as the store reads it; invalid when the key is missing
        bool valid = true;    // the stored value passes the key's validator
        QVariant effective;   // what the program uses: the stored value when valid, else the default
    };

    ConfigFile(const QString &path, bool encrypted, StoreFactory factory);

    // Reads the file; with `mustExist` false a missing file reads as empty (a set creates it). Returns an
    // ExitCode; error() says why when it is not ExitOk.
    int read(bool mustExist);

    // The declared keys in the order of their configuration sets, then the undeclared keys the file holds.
    QList<Entry> entries() const { return m_entries; }
    // The entry of `key`, or null when the key is neither declared nor in the file.
    const Entry *find(const QString &key) const;
    QStringList declaredKeys() const;

    // Checks `text` as the program would and stores it in the copy, typed like the key's default. ExitInvalid
    // when the key is unknown, the value fails the key's validator or would not read back as written.
    int set(const QString &key, const QString &text);
    // Takes the key out of the copy; the program writes its default at its next start.
    int unset(const QString &key);
    // Replaces the file by the changed copy in one rename, keeping its permissions and owner.
    int write();

    QString error() const { return m_error; }
    QString path() const { return m_path; }
    bool exists() const { return m_exists; }
    // Undecryptable values of keys other than `except`: a file written under another store key or damaged.
    QStringList undecryptableKeys(const QString &except = QString()) const;

private:
    int fail(int code, const QString &error);
    CSetting *storeOf(const QString &key) const;
    void collectEntries();

    QString m_path;   // as given
    QString m_target; // the file a write replaces: `m_path` with symbolic links resolved
    bool m_encrypted;
    StoreFactory m_factory;
    QTemporaryDir m_work;
    QString m_copy;
    QByteArray m_written; // the changed copy, as write() puts it in place
    bool m_exists = false;
    Stores m_stores;
    QList<Entry> m_entries;
    QString m_error;
};
