/*
 * A test HTTP/1.1 server: incomingConnection wraps each accepted socket (TLS or plain),
 * onReadyRead gathers bytes per socket until one whole request has arrived, and respond picks a
 * route, fallback or 404 and writes the answer before closing. Requests are kept in m_requests for
 * hits() and requests(), and m_buffers holds each socket's partial input until it disconnects.
 * makeSelfSignedCertificate runs openssl to make the key and certificate that setTls takes.
 */
#include "support/TestHttpServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslSocket>
#include <QTimer>

namespace {

// Gives the reason phrase for the status line; any status not listed still gets a phrase,
// "Status", so the line stays well formed.
QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

TestHttpServer::TestHttpServer(QObject *parent) : QTcpServer(parent) {}

TestHttpServer::~TestHttpServer()
{
    close();
}

void TestHttpServer::setTls(const QSslCertificate &certificate, const QSslKey &key)
{
    m_tls = true;
    m_certificate = certificate;
    m_key = key;
}

bool TestHttpServer::start(quint16 port)
{
    return listen(QHostAddress::LocalHost, port);
}

bool TestHttpServer::startOn(const QHostAddress &address)
{
    return listen(address, 0);
}

void TestHttpServer::route(const QByteArray &path, const TestHttpResponse &response)
{
    // The response is captured by value, so every request to this path gets the same copy.
    m_routes.insert(path, [response](const TestHttpRequest &) { return response; });
}

void TestHttpServer::route(const QByteArray &path, Handler handler)
{
    m_routes.insert(path, std::move(handler));
}

QString TestHttpServer::baseUrl() const
{
    return QStringLiteral("%1://%2:%3")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"), serverAddress().toString())
        .arg(serverPort());
}

// Compares the path as sent, query included: a request for "/a?x=1" does not count as a hit on
// "/a".
int TestHttpServer::hits(const QByteArray &path) const
{
    int n = 0;
    for (const TestHttpRequest &r : m_requests)
        n += r.path == path ? 1 : 0;
    return n;
}

void TestHttpServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = nullptr;
    if (m_tls) {
        auto *ssl = new QSslSocket(this);
        ssl->setSocketDescriptor(descriptor);
        ssl->setLocalCertificate(m_certificate);
        ssl->setPrivateKey(m_key);
        // The server asks for no client certificate, so nothing about the peer is checked.
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        // A client that refuses the certificate just drops the connection; nothing to report.
        connect(ssl, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), ssl, [] {});
        ssl->startServerEncryption();
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        // Drops the socket's partial input so m_buffers does not keep entries for sockets that
        // have been deleted.
        m_buffers.remove(socket);
        socket->deleteLater();
    });
}

void TestHttpServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    // Lines are split on '\n' alone; the trimmed() calls below strip the '\r' that ends each of
    // them.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    TestHttpRequest request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    // A request without Content-Length counts as having no body.
    const int length = request.headers.value("content-length").toInt();
    // Waits for the whole body: with headerEnd 40 and a length of 10, the buffer needs at least 54
    // bytes.
    if (buffer.size() < headerEnd + 4 + length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    // Only one request is taken per connection, since every response closes it.
    buffer.clear();
    m_requests << request;
    emit requestReceived(request.path);
    respond(socket, request);
}

void TestHttpServer::respond(QTcpSocket *socket, const TestHttpRequest &request)
{
    QByteArray path = request.path;
    auto handler = m_routes.constFind(path);
    if (handler == m_routes.cend()) {
        // When the path has no route as sent, the query is cut off and the lookup is repeated, so
        // "/a?x=1" is served by the route for "/a".
        path = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
        handler = m_routes.constFind(path);
    }
    TestHttpResponse response;
    if (handler != m_routes.cend()) {
        response = (*handler)(request);
    } else if (m_fallback) {
        response = m_fallback(request);
    } else {
        response.status = 404;
        response.body = "not found";
    }

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    head += "Content-Type: " + response.contentType + "\r\n";
    // For HEAD the length is still that of the body that a GET would have received.
    if (response.sendLength)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto &h : qAsConst(response.headers))
        head += h.first + ": " + h.second + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);

    if (response.chunkSize <= 0 || request.method == "HEAD") {
        if (request.method != "HEAD")
            socket->write(response.body);
        socket->disconnectFromHost();
        return;
    }
    // Trickle the body so that clients see progress and can cancel half-way.
    auto *timer = new QTimer(socket);
    // The offset is shared by every tick: a body of 10 bytes in chunks of 4 goes out as 4, 4 and
    // 2, and the connection closes once the offset reaches 12.
    auto offset = std::make_shared<int>(0);
    QPointer<QTcpSocket> guard(socket);
    connect(timer, &QTimer::timeout, socket, [guard, timer, offset, response] {
        if (!guard)
            return;
        guard->write(response.body.mid(*offset, response.chunkSize));
        *offset += response.chunkSize;
        if (*offset >= response.body.size()) {
            timer->stop();
            guard->disconnectFromHost();
        }
    });
    timer->start(response.chunkIntervalMs);
}

TestCertificate makeSelfSignedCertificate(const QString &dir, const QString &name)
{
    TestCertificate result;
    result.certFile = QDir(dir).filePath(name + QStringLiteral(".crt"));
    result.keyFile = QDir(dir).filePath(name + QStringLiteral(".key"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), result.keyFile,
                   QStringLiteral("-out"), result.certFile, QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
    // On any failure the result keeps its file paths but has a null certificate and key, so
    // isNull() is true.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return result;
    QFile cert(result.certFile);
    QFile key(result.keyFile);
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return result;
    result.certificate = QSslCertificate(cert.readAll(), QSsl::Pem);
    result.key = QSslKey(key.readAll(), QSsl::Rsa, QSsl::Pem);
    // The digest is taken over the certificate's encoded form and hex-encoded as the header states
    // for sha256.
    result.sha256 = QString::fromLatin1(result.certificate.digest(QCryptographicHash::Sha256).toHex());
    return result;
}
