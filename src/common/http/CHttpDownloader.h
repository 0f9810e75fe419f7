#pragma once

#include <QFile>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// Downloads one file at a time over HTTP or HTTPS into a local directory, streaming the body to disk as it
// arrives. A failed or cancelled transfer leaves no file behind. Main thread only.
class CHttpDownloader : public QObject
{
    Q_OBJECT

public:
    explicit CHttpDownloader(QObject *parent = nullptr);
    ~CHttpDownloader() override;

    bool isDownloading() const { return m_reply != nullptr; }
    // SHA-256 fingerprints ("Common/TrustedCerts") of self-signed servers accepted for later transfers.
    void setTrustedCerts(const QString &trustedCerts) { m_trustedCerts = trustedCerts; }
    QString defaultDir() const { return m_defaultDir; }

    // The file name a URL is saved under: its last path segment, percent-decoded, never a path of its own.
    static QString fileNameOf(const QString &url);

signals:
    // `byteTotal` is -1 when the server gave no length.
    void progress(qlonglong byteRecv, qlonglong byteTotal);
    // The transfer has ended, successfully or not; a failure is reported through `error` first.
    void finish();
    void error(const QString &msg);

public slots:
    // Starts a transfer into `dirpath` (the user's download folder when empty) and returns the path of the file
    // being written, or an empty text when nothing was started: another transfer runs (no signal), or the file
    // could not be created (`error`, no `finish`).
    QString download(const QString &url, const QString &dirpath = QString());
    // Stops the running transfer and deletes the partial file.
    void cancel();

private slots:
    void onReplyFinish();
    void onReplyReadReady();
    void onReplyProgress(qlonglong byteRecv, qlonglong byteTotal);

private:
    QNetworkAccessManager *m_nam;
    QNetworkReply *m_reply = nullptr;
    QFile *m_file;
    QString m_defaultDir;
    QString m_trustedCerts;
};
