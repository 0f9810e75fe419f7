/*
 * Implements station-keygen. It reads the station's station.ini and every --client-config
 * Setting.ini, refuses to replace a readable signing key without --force, and checks that every
 * target can be written. Only then does it generate an Ed25519 private key, write its Base64 into
 * the station file and the Base64 public key into each client file, and print the public key.
 * setAndWrite pairs ConfigFile::set with write, so each file is checked, changed and replaced in
 * turn.
 */
#include "admin/ConfigActions.h"
#include "common/crypto/ed25519.h"

#include <QFileInfo>

namespace {

const QString kStationConfig = QStringLiteral("station-config");
const QString kClientConfig = QStringLiteral("client-config");
const QString kForce = QStringLiteral("force");
const QString kSigningKey = QStringLiteral("Station/SigningKey");
const QString kStationKey = QStringLiteral("Neipc/StationKey");

// write() runs only after a successful set(); the first failure is reported with the file's error
// and its code returned.
int setAndWrite(ConfigFile &file, const QString &key, const QString &value, AdminIo &io)
{
    int code = file.set(key, value);
    if (code == ExitOk)
        code = file.write();
    if (code != ExitOk)
        io.err << "valmora-admin: " << file.error() << '\n';
    return code;
}

} // namespace

// station-keygen: the key pair of a signed exam room. The private half stays in the station's station.ini; the
// public half goes into every client's Setting.ini, which then obeys only commands that station signed for it.
AdminCommand stationKeygenCommand()
{
    AdminCommand c;
    c.name = QStringLiteral("station-keygen");
    c.summary = QStringLiteral("Make the signing key of an exam room's station.");
    c.details = QStringLiteral(
        "Writes a new Ed25519 private key into the station's station.ini (Station/SigningKey) and prints the\n"
        "public key, Base64, as the clients' Neipc/StationKey takes it. With --client-config it is also written\n"
        "into those Setting.ini files. Stations of one room may share the key: copy station.ini's value with\n"
        "'station-config'.\n\n"
        "Example:\n"
        "  valmora-admin station-keygen --station-config /opt/valmora/station.ini --client-config Setting.ini\n");
    c.declare = [](QCommandLineParser &p) {
        p.addOption({kStationConfig, QStringLiteral("The station's station.ini to write the private key into."),
                     QStringLiteral("file")});
        p.addOption({kClientConfig,
                     QStringLiteral("A client's Setting.ini to write the public key into (may be repeated)."),
                     QStringLiteral("file")});
        p.addOption({kForce, QStringLiteral("Replace a signing key the station already has.")});
    };
    c.run = [](const QCommandLineParser &p, AdminIo &io) {
        QString stationPath;
        if (!requireValue(p, kStationConfig, &stationPath, io))
            return int(ExitUsage);

        // Every file is read before any is written: a client file that cannot be changed must not leave a
        // station with a key that no client knows.
        const ConfigKind station = stationKind();
        ConfigFile stationFile(stationPath, station.encrypted, station.stores);
        if (const int code = stationFile.read(false); code != ExitOk) {
            io.err << "valmora-admin: " << stationFile.error() << '\n';
            return code;
        }
        const ConfigFile::Entry *existing = stationFile.find(kSigningKey);
        // Only a readable, non-empty value counts as a key: an empty, missing or undecryptable one
        // is replaced without --force.
        if (existing && existing->stored == CSetting::Stored::Readable && !existing->storedValue.toString().isEmpty() &&
            !p.isSet(kForce)) {
            io.err << "valmora-admin: " << stationPath
                   << " already has a signing key; --force replaces it (and every client then needs the new "
                      "public key)\n";
            return int(ExitInvalid);
        }
        std::vector<std::unique_ptr<ConfigFile>> clients;
        const ConfigKind client = settingKind();
        // Any client file that cannot be read, or is not an INI file, stops the command before a
        // key is generated.
        for (const QString &path : p.values(kClientConfig)) {
            clients.push_back(std::make_unique<ConfigFile>(path, client.encrypted, client.stores));
            if (const int code = clients.back()->read(false); code != ExitOk) {
                io.err << "valmora-admin: " << clients.back()->error() << '\n';
                return code;
            }
        }

        // Reading a file that is not there yet works; writing it may not. Find out before anything is written.
        QStringList paths{stationPath};
        paths << p.values(kClientConfig);
        for (const QString &path : qAsConst(paths)) {
            const QFileInfo file(path);
            const QFileInfo dir(file.absolutePath());
            // A path whose directory is missing or read-only, or whose file exists read-only, is
            // refused; write() replaces a file through a new file in the same directory, so the
            // directory must be writable too.
            if (!dir.isDir() || !dir.isWritable() || (file.exists() && !file.isWritable())) {
                io.err << "valmora-admin: cannot write " << path << "; nothing was written\n";
                return int(ExitIo);
            }
        }

        // The Signer both checks the new private key and derives its public half.
        const QByteArray privateKey = ed25519::generatePrivateKey();
        const ed25519::Signer signer(privateKey);
        if (!signer.isValid()) {
            io.err << "valmora-admin: key generation failed\n";
            return int(ExitIo);
        }
        const QString publicText = QString::fromLatin1(signer.publicKey().toBase64());
        // The station is written first and the clients after; the first failed write stops the
        // rest and leaves files already written as they are.
        if (const int code = setAndWrite(stationFile, kSigningKey, QString::fromLatin1(privateKey.toBase64()), io);
            code != ExitOk)
            return code;
        for (const auto &file : clients) {
            if (const int code = setAndWrite(*file, kStationKey, publicText, io); code != ExitOk)
                return code;
        }
        // The public key is printed only when every file was written.
        io.out << publicText << '\n';
        return int(ExitOk);
    };
    return c;
}
