/*
 * Implements release. It validates the two versions, the download URL, the private key and the
 * installer, then signs the installer's bytes, computes its SHA-256 and fills an StVersionFile. It
 * then signs the description text made from those fields and writes the result as JSON with an
 * atomic write. Every input is checked before anything is written: missing options end with
 * ExitUsage, bad values mostly with ExitInvalid, unreadable files with ExitIo.
 */
#include "admin/AdminCommand.h"

#include "common/crypto/ed25519.h"
#include "common/release/VersionFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QVersionNumber>

namespace {

// A release version is dotted numbers only: the client reads versions up to the first other character.
// (The suffix index of QVersionNumber::fromString cannot be trusted: the function is declared pure.)
QVersionNumber parseVersion(const QString &text)
{
    // Each part has one to nine digits, so it fits an int: '1.2.1' and '10' pass, while
    // '1.2-beta', '1..2' and '.1' give a null version.
    static const QRegularExpression dotted(QStringLiteral("^\\d{1,9}(\\.\\d{1,9})*$"));
    return dotted.match(text).hasMatch() ? QVersionNumber::fromString(text) : QVersionNumber();
}

// The client saves the installer under the URL's last path segment, so it must have one.
bool isInstallerUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString path = url.path(QUrl::FullyDecoded);
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
           !url.host().isEmpty() && !name.isEmpty() && !name.contains(QLatin1Char('\\'));
}

} // namespace

// release: the version description ("vlm-version.json") for one installer, with its SHA-256, the Ed25519
// signature of the description and that of the installer's bytes, both under the release key.
AdminCommand releaseCommand()
{
    AdminCommand c;
    c.name = QStringLiteral("release");
    c.summary = QStringLiteral("Write the signed version description (vlm-version.json) of an installer.");
    c.declare = [](QCommandLineParser &p) {
        p.addOption(
            {QStringLiteral("installer"), QStringLiteral("The installer file to publish."), QStringLiteral("file")});
        p.addOption({QStringLiteral("version"), QStringLiteral("Its version, dotted numbers (1.2.1)."),
                     QStringLiteral("version")});
        p.addOption({QStringLiteral("low-version"),
                     QStringLiteral("Clients below this version must update; at most --version."),
                     QStringLiteral("version")});
        p.addOption({QStringLiteral("url"), QStringLiteral("Absolute http(s) URL the installer is served from."),
                     QStringLiteral("url")});
        p.addOption({QStringLiteral("key"), QStringLiteral("Private key file from 'valmora-admin keygen'."),
                     QStringLiteral("file")});
        p.addOption({QStringLiteral("out"), QStringLiteral("Output file (default: vlm-version.json)."),
                     QStringLiteral("file"), QStringLiteral("vlm-version.json")});
    };
    c.run = [](const QCommandLineParser &p, AdminIo &io) {
        QString installer, version, lowVersion, url, keyFile;
        // All five options are required, --low-version included, since it has no default.
        if (!requireValue(p, QStringLiteral("installer"), &installer, io) ||
            !requireValue(p, QStringLiteral("version"), &version, io) ||
            !requireValue(p, QStringLiteral("low-version"), &lowVersion, io) ||
            !requireValue(p, QStringLiteral("url"), &url, io) || !requireValue(p, QStringLiteral("key"), &keyFile, io))
            return int(ExitUsage);

        const QVersionNumber v = parseVersion(version);
        const QVersionNumber low = parseVersion(lowVersion);
        if (v.isNull() || low.isNull()) {
            io.err << "valmora-admin: versions are dotted numbers such as 1.2.1\n";
            return int(ExitInvalid);
        }
        // Above the release itself, clients that installed it would be told to update forever.
        if (v < low) {
            io.err << "valmora-admin: --low-version " << lowVersion << " is above --version " << version << '\n';
            return int(ExitInvalid);
        }
        if (!isInstallerUrl(url)) {
            io.err << "valmora-admin: --url must be an absolute http or https URL ending in the file name\n";
            return int(ExitInvalid);
        }

        QFile key(keyFile);
        if (!key.open(QIODevice::ReadOnly)) {
            io.err << "valmora-admin: cannot read " << keyFile << ": " << key.errorString() << '\n';
            return int(ExitIo);
        }
        const QByteArray privatePem = key.readAll();
        // Deriving the public key both shows the file holds a usable private key and gives the key
        // printed at the end.
        const QByteArray publicKey = ed25519::publicKeyOf(privatePem);
        if (publicKey.isEmpty()) {
            io.err << "valmora-admin: " << keyFile << " holds no Ed25519 private key\n";
            return int(ExitInvalid);
        }

        const QFileInfo info(installer);
        if (!info.isFile() || !info.isReadable()) {
            io.err << "valmora-admin: cannot read " << installer << '\n';
            return int(ExitIo);
        }
        if (info.size() == 0) {
            io.err << "valmora-admin: " << installer << " is empty\n";
            return int(ExitInvalid);
        }
        QString error;
        // The signature and the digest each read the installer on their own; an empty result from
        // either counts as a read failure, reported with the signer's error text.
        const QByteArray signature = ed25519::signFile(privatePem, installer, &error);
        const QString sha256 = sha256OfFile(installer);
        if (signature.isEmpty() || sha256.isEmpty()) {
            io.err << "valmora-admin: cannot read " << installer << ": " << error << '\n';
            return int(ExitIo);
        }

        StVersionFile file;
        file.version = version;
        file.fileurl = url;
        file.lowversion = lowVersion;
        file.sha256 = sha256;
        file.signature = QString::fromLatin1(signature.toBase64());
        // Clients with a release key trust the description only under this signature: it binds the installer's
        // digest to this version and this low version.
        const QByteArray text = descriptionText(file);
        // The text is made before descriptionSignature is filled, so what gets signed is the
        // description with the fields set above; an empty text leaves the signature empty and ends
        // with ExitInvalid.
        const QByteArray descriptionSignature = text.isEmpty() ? QByteArray() : ed25519::sign(privatePem, text);
        if (descriptionSignature.isEmpty()) {
            io.err << "valmora-admin: cannot sign the description\n";
            return int(ExitInvalid);
        }
        file.descriptionSignature = QString::fromLatin1(descriptionSignature.toBase64());
        const QString out = p.value(QStringLiteral("out"));
        // The JSON is followed by a newline; --out defaults to vlm-version.json in the working
        // directory.
        if (!writeFileAtomically(out, QByteArray::fromStdString(toJson(file)) + '\n', false, io))
            return int(ExitIo);
        // The signing public key is printed in the same Base64 form keygen prints.
        io.out << "wrote " << out << '\n'
               << "  version " << version << " (clients below " << lowVersion << " must update)\n"
               << "  sha256 " << sha256 << '\n'
               << "  description signature " << file.descriptionSignature << '\n'
               << "  signed by public key " << publicKey.toBase64() << '\n';
        return int(ExitOk);
    };
    return c;
}
