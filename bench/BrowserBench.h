#pragma once

// What the start-up and memory benchmarks share: a local server with one exam-like page that reports its own
// load, and runs of the client (unlocked) or of Chromium in kiosk mode on that page, each with a fresh profile,
// stopped with every process they started.

#include "ExamPage.h"
#include "support/ClientProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

namespace bench {

using Clock = std::chrono::steady_clock;

// Serves the page on 127.0.0.1 and notes when the page reports its load event.
class PageServer
{
public:
    PageServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onRequest(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/exam").arg(m_server.serverPort())); }
    void reset() { m_loaded = false; }
    bool loaded() const { return m_loaded; }
    Clock::time_point loadedAt() const { return m_loadedAt; }

private:
    void onRequest(QTcpSocket *socket)
    {
        if (socket->property("answered").toBool() || !socket->canReadLine())
            return;
        const QList<QByteArray> request = socket->readLine().split(' ');
        const QByteArray path = request.value(1);
        QByteArray status = "404 Not Found";
        QByteArray body;
        if (path == "/loaded") {
            if (!m_loaded)
                m_loadedAt = Clock::now();
            m_loaded = true;
            status = "204 No Content";
        } else if (path == "/exam") {
            status = "200 OK";
            body = examPage();
        }
        socket->setProperty("answered", true);
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store" +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                      body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    bool m_loaded = false;
    Clock::time_point m_loadedAt;
};

// Every process below `root`, `root` included, from the parent links in /proc.
inline QList<qint64> processTree(qint64 root)
{
    QHash<qint64, QList<qint64>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The command name may hold spaces and parentheses; the fields after the last ")" do not.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        children[fields.value(1).toLongLong()] << pid;
    }
    QList<qint64> tree{root};
    for (int i = 0; i < tree.size(); ++i)
        tree += children.value(tree.at(i));
    return tree;
}

// Proportional set size of one process in KiB: its private memory plus its share of what it shares.
inline qint64 pssKiB(qint64 pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0;
    // Files in /proc report no size, so they are read whole rather than line by line up to "the end".
    const QList<QByteArray> lines = rollup.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("Pss:"))
            return line.mid(4).simplified().split(' ').first().toLongLong();
    }
    return 0;
}

// The program's name and, for a browser's helper, its --type (renderer, zygote, gpu-process, utility).
inline QString processName(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!comm.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
        return QString();
    QString name = QString::fromLocal8Bit(comm.readAll().trimmed());
    // Chromium's helpers rewrite their command line into one string, so the type is looked for in the text.
    // QtWebEngine's renderers are forked from its zygote without a new command line and show as zygotes.
    const QByteArray args = cmdline.readAll().replace('\0', ' ');
    const int type = args.indexOf("--type=");
    if (type >= 0)
        name += QLatin1Char(' ') + QString::fromLatin1(args.mid(type, args.indexOf(' ', type) - type));
    return name;
}

inline void waitEvents(const std::function<bool()> &done, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done() && Clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

enum class Browser
{
    Client,
    Chromium
};

inline const char *name(Browser browser)
{
    return browser == Browser::Client ? "client" : "chromium";
}

inline QString chromiumPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

// One start of one browser on the page, with a profile of its own. Each runs in a session of its own (setsid),
// so that the whole tree it starts can be found and stopped.
class Run
{
public:
    Run(Browser browser, const QUrl &url)
    {
        const bool root = ::geteuid() == 0;
        if (browser == Browser::Client) {
            m_client = std::make_unique<ClientProcess>();
            m_client->setLauncher({QStringLiteral("setsid")});
            m_client->env().insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
            if (root)
                m_client->env().insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
            m_startedAt = Clock::now();
            m_process = m_client->start({QStringLiteral("--nohook"), QStringLiteral("--main=") + url.toString()});
        } else {
            m_chromium = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), m_profile.path());
            m_chromium->setProcessEnvironment(env);
            m_chromium->setProcessChannelMode(QProcess::MergedChannels);
            QStringList args{chromiumPath(),
                             QStringLiteral("--kiosk"),
                             QStringLiteral("--user-data-dir=") + m_profile.filePath(QStringLiteral("profile")),
                             QStringLiteral("--no-first-run"),
                             QStringLiteral("--no-default-browser-check"),
                             QStringLiteral("--password-store=basic"),
                             QStringLiteral("--disable-gpu")};
            // The same as the client's QTWEBENGINE_DISABLE_SANDBOX: Chromium's sandbox refuses to run as root.
            if (root)
                args << QStringLiteral("--no-sandbox");
            args << url.toString();
            m_startedAt = Clock::now();
            m_chromium->start(QStringLiteral("setsid"), args);
            m_process = m_chromium.get();
        }
    }

    ~Run() { stop(); }

    qint64 pid() const { return m_process->processId(); }
    Clock::time_point startedAt() const { return m_startedAt; }

    void stop()
    {
        if (m_process->state() == QProcess::NotRunning)
            return;
        const QList<qint64> tree = processTree(pid());
        ::kill(-pid_t(pid()), SIGTERM);
        for (qint64 p : tree)
            ::kill(pid_t(p), SIGTERM);
        waitEvents(
            [&] { return std::none_of(tree.begin(), tree.end(), [](qint64 p) { return ::kill(pid_t(p), 0) == 0; }); },
            5000);
        for (qint64 p : tree)
            ::kill(pid_t(p), SIGKILL);
        m_process->waitForFinished(5000);
    }

private:
    std::unique_ptr<ClientProcess> m_client;
    QTemporaryDir m_profile;
    std::unique_ptr<QProcess> m_chromium;
    QProcess *m_process = nullptr;
    Clock::time_point m_startedAt;
};

// Checks what every browser benchmark needs; false, with the reason printed, when something is missing.
inline bool ready(const char *benchmark)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "%s: needs a display; run it through bench/run-browser-benchmarks\n", benchmark);
        return false;
    }
    if (chromiumPath().isEmpty()) {
        std::fprintf(stderr, "%s: chromium is not installed (apt-get install chromium)\n", benchmark);
        return false;
    }
    return true;
}

} // namespace bench
