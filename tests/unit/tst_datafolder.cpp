/*
 * Tests datafolder::userDataDirIn, which picks the folder an account writes to from a data home, a
 * home folder and a shared users folder, and datafolder::seed, which gives an account's own file a
 * first copy from an ordered list of earlier files. Every case builds its folders inside a
 * QTemporaryDir and passes their paths in, so nothing of the real account is read. The
 * users-folder rows first put something at users/<effective uid> (nothing, the account's own
 * folder, another account's folder, a link, a world-writable folder) and check which of these the
 * call accepts, that the folder it returns is 0700 and owned by the caller, and that nothing was
 * written through a link.
 */
#include "common/Setting/DataFolder.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Where an account writes its own files when the program folder is root's: its data home, or for an account
// without one, a folder of its own in a folder that every account may add to, where another account may have
// been first.
class TestDataFolder : public QObject
{
    Q_OBJECT

private slots:
    void accountsOwnFolder_data()
    {
        QTest::addColumn<QString>("xdg");    // relative to the test folder; "/" prefix kept absolute
        QTest::addColumn<QString>("home");   // likewise; "missing" names a home that does not exist
        QTest::addColumn<QString>("before"); // what is at users/<uid> already: "", "other", "link", "open"
        QTest::addColumn<QString>("chosen"); // relative to the test folder, "" for none
        // The per-account folder under users is named by the effective uid in decimal.
        const QString own = QString::number(::geteuid());
        // An absolute data home wins over the home: the chosen folder is the subfolder named after
        // the program inside it.
        QTest::newRow("data home named") << "xdg"
                                         << "home"
                                         << ""
                                         << "xdg/valmora";
        // With no data home, the path below the home is used; the test made only home itself, so
        // the checks after the call show that the whole path is created, with mode 0700.
        QTest::newRow("data home under the home") << ""
                                                  << "home"
                                                  << ""
                                                  << "home/.local/share/valmora";
        // "relative" reaches the call unchanged (see place), so the data home is not absolute and
        // the call falls back to the home.
        QTest::newRow("a relative data home is ignored") << "relative"
                                                         << "home"
                                                         << ""
                                                         << "home/.local/share/valmora";
        // "missing" is turned into a path but never made, so there is no home and users/<uid> is
        // used: made when absent, reused when the earlier start left it as the account's own 0700
        // folder.
        QTest::newRow("no home: a folder of its own") << ""
                                                      << "missing"
                                                      << "" << QStringLiteral("users/") + own;
        QTest::newRow("no home, its folder from an earlier start") << ""
                                                                   << "missing"
                                                                   << "mine" << QStringLiteral("users/") + own;
        // Another owner, a symbolic link or a mode of 0777 at users/<uid> each make the call
        // return an empty string rather than use that name.
        QTest::newRow("no home, another account made the name first") << ""
                                                                      << "missing"
                                                                      << "other"
                                                                      << "";
        QTest::newRow("no home, a link in its place") << ""
                                                      << "missing"
                                                      << "link"
                                                      << "";
        QTest::newRow("no home, a folder others may write") << ""
                                                            << "missing"
                                                            << "open"
                                                            << "";
    }
    void accountsOwnFolder()
    {
        QFETCH(QString, xdg);
        QFETCH(QString, home);
        QFETCH(QString, before);
        QFETCH(QString, chosen);
        // Each row gets a fresh temporary folder, removed with everything in it when dir goes out
        // of scope.
        QTemporaryDir dir;
        const QString users = dir.filePath(QStringLiteral("users"));
        QVERIFY(QDir().mkpath(users) && QDir().mkpath(dir.filePath(QStringLiteral("home"))));
        // elsewhere is the link rows' target; the last check needs it to stay empty.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("elsewhere"))));
        // users/<uid> in the local 8-bit encoding that the POSIX calls below take.
        const QByteArray taken = QFile::encodeName(users + QLatin1Char('/') + QString::number(::geteuid()));
        if (before == QLatin1String("link")) {
            QCOMPARE(
                ::symlink(QFile::encodeName(dir.filePath(QStringLiteral("elsewhere"))).constData(), taken.constData()),
                0);
        } else if (!before.isEmpty()) {
            // mkdir's mode is reduced by the umask, so 0700 is the most it can be; the open row
            // widens it afterwards with chmod, which the umask does not affect.
            QCOMPARE(::mkdir(taken.constData(), 0700), 0);
            if (before == QLatin1String("open"))
                QCOMPARE(::chmod(taken.constData(), 0777), 0);
            if (before == QLatin1String("other")) {
                // Giving a folder to another uid needs root; run as any other account, this row is
                // skipped.
                if (::geteuid() != 0)
                    QSKIP("only root can make a folder that another account owns");
                // uid and gid 65534 differ from root's 0, so the folder belongs to an account
                // other than the caller.
                QCOMPARE(::chown(taken.constData(), 65534, 65534), 0);
            }
        }
        // Turns a row's name into the path passed: empty stays empty (no data home), "relative"
        // stays as it is, anything else becomes a path under the test folder.
        const auto place = [&dir](const QString &name) {
            if (name.isEmpty())
                return QString();
            return name == QLatin1String("relative") ? name : dir.filePath(name);
        };
        const QString found = datafolder::userDataDirIn(place(xdg), place(home), users);
        // chosen is relative to the test folder; an empty chosen expects an empty result, the
        // call's refusal.
        QCOMPARE(found, chosen.isEmpty() ? QString() : dir.filePath(chosen));
        if (!found.isEmpty()) {
            // lstat rather than stat, so a link at the returned path would be examined as the
            // link, not its target; the folder must be exactly 0700 and owned by the effective
            // uid, whether made now or found.
            struct stat st = {};
            QCOMPARE(::lstat(QFile::encodeName(found).constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
            QCOMPARE(st.st_uid, ::geteuid());
        }
        // Nothing is written where a link pointed.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("elsewhere"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
    }

    // An account's first start takes the file that an earlier layout or the administrator left; later starts keep
    // the account's own.
    void seedTakesTheFirstReadableFileOnce_data()
    {
        // legacy is offered to seed before beside, so a row naming both shows which wins.
        QTest::addColumn<QStringList>("sources"); // names that exist, with their text, as "name=text"
        QTest::addColumn<bool>("ownExists");
        QTest::addColumn<QString>("result"); // the own file's text afterwards, "" for none
        // Both candidates exist and the earlier one in the list is copied.
        QTest::newRow("legacy first") << QStringList{QStringLiteral("legacy=old"), QStringLiteral("beside=admin")}
                                      << false << "old";
        QTest::newRow("beside when no legacy") << QStringList{QStringLiteral("beside=admin")} << false << "admin";
        QTest::newRow("nothing to start from") << QStringList{} << false << "";
        // An own file already present is never replaced, even with a candidate to copy from.
        QTest::newRow("the own file is kept") << QStringList{QStringLiteral("legacy=old")} << true << "mine";
    }
    void seedTakesTheFirstReadableFileOnce()
    {
        QFETCH(QStringList, sources);
        QFETCH(bool, ownExists);
        QFETCH(QString, result);
        QTemporaryDir dir;
        for (const QString &source : sources) {
            // The text before the first equals sign names the file; everything after it, further
            // equals signs included, is its content.
            QFile f(dir.filePath(source.section(QLatin1Char('='), 0, 0)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(source.section(QLatin1Char('='), 1).toUtf8());
        }
        const QString own = dir.filePath(QStringLiteral("own"));
        if (ownExists) {
            QFile f(own);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("mine");
        }
        // seed returns whether it copied a file into own.
        const bool copied =
            datafolder::seed(own, {dir.filePath(QStringLiteral("legacy")), dir.filePath(QStringLiteral("beside"))});
        // A copy is expected only when own was absent and some candidate existed.
        QCOMPARE(copied, !ownExists && !result.isEmpty());
        QFile f(own);
        // own opens only when some file ended up there; an empty expected text means no file was
        // made.
        QCOMPARE(f.open(QIODevice::ReadOnly), !result.isEmpty());
        QCOMPARE(QString::fromUtf8(f.readAll()), result);
        // The copy must deny group and others both reading and writing, whatever mode the call
        // creates it with.
        if (copied)
            QCOMPARE(f.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                     QFile::Permissions());
    }
};

// Runs with a core application but no GUI; QTemporaryDir needs nothing more.
QTEST_GUILESS_MAIN(TestDataFolder)
#include "tst_datafolder.moc"
