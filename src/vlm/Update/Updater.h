#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QUrl;
struct StVersionFile;

// Asks the update server whether a newer client exists and reports the outcome of each request through
// `finish`. Several checks may run at once; each carries its own "manual" mark.
class Updater : public QObject
{
    Q_OBJECT

public:
    struct StUpdateInfo
    {
        QString version;    // the server's "version", empty when none was read
        QString fileurl;    // the installer's URL
        bool force = false; // newer, and the running client is below the server's "lowversion" (or none was given)
        bool newer = false; // the server's version is newer than the running client
        bool ignored = false;
        bool manual = false;  // the user asked for this check
        QString msg;          // failure text for the user; empty when the check worked
        bool refused = false; // a description was read but is not trusted (`msg` says so); the fields above are
                              // what it claims, and only tell whether the candidate is to hear of the refusal
        QString sha256;       // the installer's expected digest, as the server described it
        QString signature;    // Base64 Ed25519 signature of the installer
        // What the privileged service checks again before it runs the installer: "<descriptionSignature>
        // <Base64 of the signed description text>"; empty unless a release key verified the description.
        QString release;
    };

    explicit Updater(QObject *parent = nullptr);

    // GETs "static/vlm-version.json" from `server` (a host, optionally with a port).
    void check(const QString &server, bool manual);
    // Fingerprints of self-signed update servers to accept ("Common/TrustedCerts"); none by default.
    void setTrustedCerts(const QString &trustedCerts) { m_trustedCerts = trustedCerts; }
    // The release key ("Update/PublicKey"). Set: only a description signed under it is read. Empty: only a
    // description fetched over https is read.
    void setPublicKey(const QString &publicKey) { m_publicKey = publicKey; }
    // Raises the skipped version to `version`; never lowers it.
    void setIgnoreVersion(const QString &version);
    QString ignoreVersion() const { return m_ignoreVersion; }
    // True for a text without a version, and for a version at or below the skipped one.
    bool isIgnored(const QString &version) const;

signals:
    void finish(Updater::StUpdateInfo info);

private slots:
    void onReplyVersion();

private:
    // Fills `info` from a description that arrived from `from`, when it may be trusted.
    void readDescription(const StVersionFile &file, const QUrl &from, StUpdateInfo &info);

    QNetworkAccessManager *m_nam;
    QString m_ignoreVersion;
    QString m_trustedCerts;
    QString m_publicKey;
    bool m_warnedUnsigned = false;
};

Q_DECLARE_METATYPE(Updater::StUpdateInfo)
