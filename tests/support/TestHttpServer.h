#pragma once

// A small HTTP/1.1 server for tests, on 127.0.0.1 with a free port, plain or TLS. Serves fixed responses by path
// (or a handler), records every request, and can trickle a body slowly or omit its length, as real servers do.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

struct TestHttpRequest
{
    QByteArray method;
    QByteArray path;                      // with the query, as sent
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

struct TestHttpResponse
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "text/html; charset=utf-8";
    QList<QPair<QByteArray, QByteArray>> headers;
    bool sendLength = true;  // without a length the body ends when the connection closes
    int chunkSize = 0;       // > 0: the body goes out in pieces of this size ...
    int chunkIntervalMs = 0; // ... this far apart
};

class TestHttpServer : public QTcpServer
{
    Q_OBJECT

public:
    using Handler = std::function<TestHttpResponse(const TestHttpRequest &)>;

    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override;

    // Serves TLS with this certificate and key from now on.
    void setTls(const QSslCertificate &certificate, const QSslKey &key);
    bool start(quint16 port = 0); // listens on 127.0.0.1, a free port unless one is given
    // Listens on `address` instead, a free port: for what a browser treats differently off the loopback interface.
    bool startOn(const QHostAddress &address);

    void route(const QByteArray &path, const TestHttpResponse &response);
    void route(const QByteArray &path, Handler handler);
    // Answers every path that has no route of its own (404 without it).
    void setFallback(Handler handler) { m_fallback = std::move(handler); }

    // http://<address>:<port> or https://…, without a trailing slash.
    QString baseUrl() const;
    QString url(const QString &path) const { return baseUrl() + path; }
    QList<TestHttpRequest> requests() const { return m_requests; }
    int hits(const QByteArray &path) const;

signals:
    void requestReceived(const QByteArray &path);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const TestHttpRequest &request);

    bool m_tls = false;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QHash<QByteArray, Handler> m_routes;
    Handler m_fallback;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<TestHttpRequest> m_requests;
};

// A self-signed certificate for 127.0.0.1 and localhost, made with `openssl req` in `dir`.
struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;
    QString sha256; // lower-case hex of the DER form's SHA-256
    QString certFile;
    QString keyFile;
    bool isNull() const { return certificate.isNull() || key.isNull(); }
};
TestCertificate makeSelfSignedCertificate(const QString &dir, const QString &name = QStringLiteral("server"));
