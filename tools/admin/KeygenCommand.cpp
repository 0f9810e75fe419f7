/*
 * Implements keygen. It refuses when the private key file or its .pub sibling exists unless
 * --force is given, then generates an Ed25519 pair, writes the PEM private key and then the Base64
 * public key, and prints the public key on standard output.
 */
#include "admin/AdminCommand.h"

#include "common/crypto/ed25519.h"

#include <QFileInfo>

// keygen: a new Ed25519 key pair for signing releases. The private key (PEM) stays with whoever publishes
// releases; the printed public key goes into every client's "Update/PublicKey".
AdminCommand keygenCommand()
{
    AdminCommand c;
    c.name = QStringLiteral("keygen");
    c.summary = QStringLiteral("Make an Ed25519 key pair for signing releases.");
    c.declare = [](QCommandLineParser &p) {
        p.addOption({QStringLiteral("out"),
                     QStringLiteral("Private key file to write (PEM, owner-only). The public key goes to <file>.pub "
                                    "and to standard output, Base64 as \"Update/PublicKey\" takes it."),
                     QStringLiteral("file")});
        p.addOption({QStringLiteral("force"), QStringLiteral("Overwrite existing key files.")});
    };
    c.run = [](const QCommandLineParser &p, AdminIo &io) {
        QString out;
        if (!requireValue(p, QStringLiteral("out"), &out, io))
            return int(ExitUsage);
        const QString pubOut = out + QStringLiteral(".pub");
        if (!p.isSet(QStringLiteral("force"))) {
            // Both paths are checked before anything is generated, so a refusal writes neither
            // file.
            for (const QString &path : {out, pubOut}) {
                if (QFileInfo::exists(path)) {
                    io.err << "valmora-admin: " << path << " exists; --force overwrites it\n";
                    return int(ExitInvalid);
                }
            }
        }
        const ed25519::KeyPair pair = ed25519::generate();
        // An empty PEM is the only sign of failure checked.
        if (pair.privatePem.isEmpty()) {
            io.err << "valmora-admin: key generation failed\n";
            return int(ExitIo);
        }
        const QByteArray publicText = pair.publicKey.toBase64();
        // The private file is written first; when the .pub write then fails, the private key stays
        // on disk and a rerun needs --force.
        if (!writeFileAtomically(out, pair.privatePem, true, io) ||
            !writeFileAtomically(pubOut, publicText + '\n', false, io))
            return int(ExitIo);
        io.out << publicText << '\n';
        return int(ExitOk);
    };
    return c;
}
