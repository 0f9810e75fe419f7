/*
 * Carries out the actions list, get, set, unset, set-password and exam-key on one settings file.
 * runConfigAction checks the action against the count of positional arguments and the flags, asks
 * the caller's kindOf which kind the file is, and takes any value from the command line or
 * standard input. It then opens a ConfigFile with that kind's encryption and stores, reads it and
 * dispatches to a helper. The helpers that change the file refuse when other values do not
 * decrypt, call set or unset, then write, and report ConfigFile's error text with its exit code.
 */
#include "admin/ConfigActions.h"

#include "common/crypto/password.h"

#include <QFile>
#include <QRandomGenerator>

#include <cstdio>

namespace {

const QString kStdin = QStringLiteral("stdin");
const QString kGenerate = QStringLiteral("generate");

// An empty value prints as "" so that a list line does not end bare after the equals sign.
QString shown(const QVariant &value)
{
    const QString text = value.toString();
    return text.isEmpty() ? QStringLiteral("\"\"") : text;
}

QString unknownKey(const ConfigFile &file, const QString &key)
{
    return QStringLiteral("%1 is not a key of %2; its keys are %3")
        .arg(key, file.path(), file.declaredKeys().join(QStringLiteral(", ")));
}

// Values that do not decrypt belong to another store key: a change now would leave a file that no build reads
// whole. Removing such a value is the way out, so the key being changed is not counted.
bool refuseDamaged(const ConfigFile &file, const QString &key, AdminIo &io)
{
    const QStringList damaged = file.undecryptableKeys(key);
    if (damaged.isEmpty())
        return false;
    io.err << "valmora-admin: " << file.path() << " holds values that do not decrypt under this build's store key ("
           << damaged.join(QStringLiteral(", "))
           << "): it was written by a build with another key, or it is damaged. Nothing was written; 'unset' "
              "removes such a value.\n";
    return true;
}

// Checks undeclared keys first, then how the value is stored, then validity; a readable, valid,
// non-hidden value gets an empty note, which list and get leave out.
QString noteOf(const ConfigFile::Entry &e)
{
    if (!e.declared)
        return QStringLiteral("not read by the program");
    switch (e.stored) {
    case CSetting::Stored::Undecryptable:
        return QStringLiteral("does not decrypt under this build's store key: written by a build with another key, "
                              "or damaged");
    case CSetting::Stored::Missing:
        return QStringLiteral("not in the file: the default");
    case CSetting::Stored::Readable:
        break;
    }
    if (!e.valid) {
        // A hidden value is never printed, even when it is invalid.
        return e.decl.hidden
                   ? QStringLiteral("the stored value is invalid: the default is used")
                   : QStringLiteral("stored value %1 is invalid: the default is used").arg(shown(e.storedValue));
    }
    // A shared key left at the value every build knows protects nothing.
    if (e.decl.hidden && e.effective == e.decl.defaultValue)
        return QStringLiteral("the built-in default");
    return QString();
}

void list(const ConfigFile &file, AdminIo &io)
{
    const QList<ConfigFile::Entry> entries = file.entries();
    for (const ConfigFile::Entry &e : entries) {
        // Undecryptable values show "?" and hidden ones "(hidden)". Declared keys show the
        // effective value and undeclared ones what the file holds, so a declared key missing from
        // the file shows its default with the note "not in the file: the default".
        QString value;
        if (e.stored == CSetting::Stored::Undecryptable)
            value = QStringLiteral("?");
        else if (e.decl.hidden)
            value = QStringLiteral("(hidden)");
        else
            value = shown(e.declared ? e.effective : e.storedValue);
        io.out << e.decl.key << " = " << value;
        const QString note = noteOf(e);
        if (!note.isEmpty())
            io.out << "  (" << note << ')';
        io.out << '\n';
    }
}

int get(const ConfigFile &file, const QString &key, AdminIo &io)
{
    const ConfigFile::Entry *e = file.find(key);
    if (!e) {
        io.err << "valmora-admin: " << unknownKey(file, key) << '\n';
        return ExitInvalid;
    }
    // An undecryptable value has nothing to print, so get fails with ExitInvalid instead.
    if (e->stored == CSetting::Stored::Undecryptable) {
        io.err << "valmora-admin: " << key << " in " << file.path() << ' ' << noteOf(*e) << '\n';
        return ExitInvalid;
    }
    // Only the value goes to standard output, so a script can capture it; a missing or invalid
    // stored value still prints the effective value and exits 0, with the note on standard error.
    io.out << (e->declared ? e->effective : e->storedValue).toString() << '\n';
    if (e->stored == CSetting::Stored::Missing || !e->valid)
        io.err << "valmora-admin: " << key << ": " << noteOf(*e) << '\n';
    return ExitOk;
}

bool readValueFromStdin(QString *value, AdminIo &io)
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) {
        io.err << "valmora-admin: cannot read standard input\n";
        return false;
    }
    // readLine returns nothing only at end of input; an empty line still holds its newline and
    // yields an empty value after the trim below.
    QByteArray line = in.readLine();
    if (line.isEmpty()) {
        io.err << "valmora-admin: no value on standard input\n";
        return false;
    }
    // Drops both LF and CR, so a line typed as "abc\r\n" gives "abc".
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // The same decoding as the command line's.
    *value = QString::fromLocal8Bit(line);
    return true;
}

int set(ConfigFile &file, const QString &key, const QString &value, AdminIo &io)
{
    const ConfigFile::Entry *known = file.find(key);
    // set accepts only declared keys, while get and unset also take keys the file holds that the
    // program does not read.
    if (!known || !known->declared) {
        io.err << "valmora-admin: " << unknownKey(file, key) << '\n';
        return ExitInvalid;
    }
    if (refuseDamaged(file, key, io))
        return ExitInvalid;
    // The file is written only when set accepted the value, so a refused value leaves the file on
    // disk as it was and returns set's own code.
    int code = file.set(key, value);
    if (code == ExitOk)
        code = file.write();
    if (code != ExitOk) {
        io.err << "valmora-admin: " << file.error() << '\n';
        return code;
    }
    const ConfigFile::Entry *e = file.find(key);
    // A hidden key is never echoed: setting a shared key prints "KEY = (hidden) written to PATH".
    io.out << key << " = " << (e->decl.hidden ? QStringLiteral("(hidden)") : shown(value)) << " written to "
           << file.path() << '\n';
    return ExitOk;
}

// The exam key is for the exam server too: it is printed, alone on the last line, so that a script can take it.
int examKey(ConfigFile &file, bool generate, AdminIo &io)
{
    const QString key = QStringLiteral("Common/ExamKey");
    if (generate) {
        // 32 bytes from the system generator, hex-encoded to 64 characters; the key is printed
        // only after set has written it, so a failed write prints no key.
        QByteArray bytes(32, Qt::Uninitialized);
        QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
        const QString value = QString::fromLatin1(bytes.toHex());
        const int code = set(file, key, value, io);
        if (code == ExitOk)
            io.out << value << '\n';
        return code;
    }
    const ConfigFile::Entry *e = file.find(key);
    if (!e || !e->declared) {
        io.err << "valmora-admin: " << unknownKey(file, key) << '\n';
        return ExitInvalid;
    }
    const QString value = e->effective.toString();
    // An empty effective value counts as no key, and the reader is pointed to --generate.
    if (value.isEmpty()) {
        io.err << "valmora-admin: " << file.path() << " has no exam key; --generate makes one\n";
        return ExitInvalid;
    }
    io.out << value << '\n';
    return ExitOk;
}

int unset(ConfigFile &file, const QString &key, AdminIo &io)
{
    const ConfigFile::Entry *e = file.find(key);
    if (!e) {
        io.err << "valmora-admin: " << unknownKey(file, key) << '\n';
        return ExitInvalid;
    }
    // A key already absent is a success with nothing written, so running unset twice exits 0 both
    // times.
    if (e->stored == CSetting::Stored::Missing) {
        io.out << key << " is not in " << file.path() << "; nothing to do\n";
        return ExitOk;
    }
    if (refuseDamaged(file, key, io))
        return ExitInvalid;
    // The default and the hidden flag are taken from e before the file is changed, and e is not
    // read after file.unset and file.write.
    const bool declared = e->declared;
    const QVariant defaultValue = e->decl.defaultValue;
    const bool hidden = e->decl.hidden;
    int code = file.unset(key);
    if (code == ExitOk)
        code = file.write();
    if (code != ExitOk) {
        io.err << "valmora-admin: " << file.error() << '\n';
        return code;
    }
    io.out << key << " removed from " << file.path();
    // Only a declared key has a default that the program writes back; an undeclared key is simply
    // gone.
    if (declared)
        io.out << "; the program writes its default " << (hidden ? QStringLiteral("(hidden)") : shown(defaultValue))
               << " at its next start";
    io.out << '\n';
    return ExitOk;
}

} // namespace

void declareConfigArguments(QCommandLineParser &parser)
{
    // The arguments are declared for the help text; KEY and VALUE are optional here because
    // runConfigAction checks the count for each action.
    parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("list, get, set or unset."));
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The settings file."));
    parser.addPositionalArgument(QStringLiteral("key"),
                                 QStringLiteral("A key such as Common/MainPage (get, set, unset)."),
                                 QStringLiteral("[key]"));
    parser.addPositionalArgument(QStringLiteral("value"), QStringLiteral("The new value (set)."),
                                 QStringLiteral("[value]"));
    parser.addOption({kStdin, QStringLiteral("set: read the value from the first line of standard input, so that a "
                                             "shared key stays out of the shell's history.")});
    parser.addOption({kGenerate, QStringLiteral("exam-key: make a new random key and write it.")});
}

QString configActionsHelp()
{
    return QStringLiteral(
        "Actions:\n"
        "  list FILE            every key with the value the program uses; notes say which are defaults or\n"
        "                       invalid; shared keys show as (hidden)\n"
        "  get FILE KEY         the value the program uses for KEY\n"
        "  set FILE KEY VALUE   checks VALUE as the program does and writes it; other keys stay as they are;\n"
        "                       a missing FILE is created\n"
        "  unset FILE KEY       removes KEY; the program writes its default at its next start\n"
        "  set-password FILE    reads the quit password from the first line of standard input and writes its\n"
        "                       salted hash as Common/QuitPassword (a Setting.ini); the password is not stored\n"
        "  exam-key FILE        prints Common/ExamKey, the key of the request hash, for the exam server;\n"
        "                       with --generate first writes a new random one (32 bytes, hex)\n"
        "A VALUE that starts with a dash follows --: set FILE KEY -- -VALUE\n"
        "\n"
        "The file is changed through a private copy and replaced in one rename, keeping its permissions and owner:\n"
        "a refused or failed change leaves it as it was. Stop the program that uses the file first: it writes its\n"
        "settings back when it ends.\n"
        "Exit codes: 0 success, 1 usage error, 2 invalid key or value (or a file that is not a settings file, or\n"
        "whose values do not decrypt under this build's key), 3 the file cannot be read or written.");
}

int runConfigAction(const QCommandLineParser &parser, AdminIo &io,
                    const std::function<bool(const QString &, ConfigKind *, AdminIo &)> &kindOf)
{
    const QStringList args = parser.positionalArguments();
    const QString action = args.value(0);
    const bool fromStdin = parser.isSet(kStdin);
    // Arguments after the action: FILE, then KEY, then VALUE.
    int wanted = -1;
    if (action == QLatin1String("list"))
        wanted = 1;
    else if (action == QLatin1String("get") || action == QLatin1String("unset"))
        wanted = 2;
    else if (action == QLatin1String("set"))
        wanted = fromStdin ? 2 : 3;
    else if (action == QLatin1String("set-password") || action == QLatin1String("exam-key"))
        wanted = 1;
    if (wanted < 0) {
        io.err << "valmora-admin: "
               << (action.isEmpty() ? QStringLiteral("missing action")
                                    : QStringLiteral("unknown action '%1'").arg(action))
               << "; one of list, get, set, unset, set-password, exam-key\n";
        return ExitUsage;
    }
    // Also rejects flags used outside their action: --stdin goes only with set and --generate only
    // with exam-key; set-password reads standard input without --stdin.
    if (args.size() - 1 != wanted || (fromStdin && action != QLatin1String("set")) ||
        (parser.isSet(kGenerate) && action != QLatin1String("exam-key"))) {
        io.err << "valmora-admin: " << action << " takes "
               << (wanted == 1   ? "FILE"
                   : wanted == 2 ? "FILE KEY"
                                 : "FILE KEY VALUE")
               << (action == QLatin1String("set") ? " (or FILE KEY with --stdin)" : "") << '\n';
        return ExitUsage;
    }

    const QString path = args.at(1);
    ConfigKind kind;
    // kindOf prints its own reason, and its refusal counts as a usage error.
    if (!kindOf(path, &kind, io))
        return ExitUsage;
    QString value;
    if (action == QLatin1String("set-password")) {
        // The password comes on standard input only: on the command line it would stay in the shell's history
        // and show in the process list.
        if (!readValueFromStdin(&value, io))
            return ExitUsage;
        if (value.isEmpty()) {
            io.err << "valmora-admin: the password is empty; 'unset FILE Common/QuitPassword' removes it\n";
            return ExitInvalid;
        }
        // An empty hash is reported as having no randomness for the salt and exits with ExitIo.
        value = password::hash(value);
        if (value.isEmpty()) {
            io.err << "valmora-admin: no randomness for the password's salt\n";
            return ExitIo;
        }
    } else if (action == QLatin1String("set")) {
        if (fromStdin && !readValueFromStdin(&value, io))
            return ExitUsage;
        if (!fromStdin)
            value = args.at(3);
    }

    ConfigFile file(path, kind.encrypted, kind.stores);
    // The argument is false only for set, the one action whose help says that a missing FILE is
    // created.
    const int code = file.read(action != QLatin1String("set"));
    if (code != ExitOk) {
        io.err << "valmora-admin: " << file.error() << '\n';
        return code;
    }
    if (action == QLatin1String("list")) {
        list(file, io);
        return ExitOk;
    }
    if (action == QLatin1String("set-password"))
        return set(file, QStringLiteral("Common/QuitPassword"), value, io);
    if (action == QLatin1String("exam-key"))
        return examKey(file, parser.isSet(kGenerate), io);
    // Only get, set and unset reach this point, and each was counted to have KEY at index 2.
    const QString key = args.at(2);
    if (action == QLatin1String("get"))
        return get(file, key, io);
    if (action == QLatin1String("set"))
        return set(file, key, value, io);
    // unset is the only action left.
    return unset(file, key, io);
}
