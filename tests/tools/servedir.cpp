// servedir DIR PORT [CERT KEY]: serves the files under DIR on 127.0.0.1:PORT, over HTTPS when given a certificate
// and its key (PEM files), until it is ended; one line per request on standard output. The exam site and update
// server of scripts/walkthrough.
#include "support/TestHttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <cstdio>

namespace {
QByteArray contentType(const QString &path)
{
    if (path.endsWith(QLatin1String(".html")))
        return "text/html; charset=utf-8";
    if (path.endsWith(QLatin1String(".json")))
        return "application/json";
    if (path.endsWith(QLatin1String(".md")))
        return "text/markdown; charset=utf-8";
    return "application/octet-stream";
}

QByteArray readFile(const QString &path, bool *ok)
{
    QFile f(path);
    *ok = f.open(QIODevice::ReadOnly);
    return *ok ? f.readAll() : QByteArray();
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3 && args.size() != 5) {
        std::fputs("usage: servedir DIR PORT [CERT KEY]\n", stderr);
        return 2;
    }
    const QDir root(args.at(1));
    TestHttpServer server;
    if (args.size() == 5) {
        bool certOk = false;
        bool keyOk = false;
        const QSslCertificate certificate(readFile(args.at(3), &certOk));
        const QSslKey key(readFile(args.at(4), &keyOk), QSsl::Ec);
        const QSslKey rsaKey(readFile(args.at(4), &keyOk), QSsl::Rsa);
        if (!certOk || !keyOk || certificate.isNull() || (key.isNull() && rsaKey.isNull())) {
            std::fputs("servedir: cannot read the certificate or key\n", stderr);
            return 1;
        }
        server.setTls(certificate, key.isNull() ? rsaKey : key);
    }
    server.setFallback([&root](const TestHttpRequest &request) {
        const QString path = QUrl(QString::fromUtf8(request.path)).path();
        TestHttpResponse response;
        bool ok = false;
        // Only files below the served folder.
        const QString clean = QDir::cleanPath(path);
        if (!clean.startsWith(QLatin1String("/..")))
            response.body = readFile(root.filePath(clean.mid(1)), &ok);
        response.status = ok ? 200 : 404;
        response.contentType = ok ? contentType(clean) : QByteArray("text/plain");
        std::printf("%s %s %d\n", request.method.constData(), request.path.constData(), response.status);
        std::fflush(stdout);
        return response;
    });
    if (!server.start(quint16(args.at(2).toUInt()))) {
        std::fprintf(stderr, "servedir: cannot listen on 127.0.0.1:%s\n", qPrintable(args.at(2)));
        return 1;
    }
    std::printf("serving %s on %s\n", qPrintable(root.absolutePath()), qPrintable(server.baseUrl()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
