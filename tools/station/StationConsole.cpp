/*
 * Reads station commands as JSON lines and writes every answer and change as JSON lines. Each line
 * given to onLine is parsed as one command object, dispatched on "cmd" to the server's
 * sendEmergency, sendRelease or clients, and answered through print as one compact event. The
 * server's clientChanged signal goes out through the same print as a "client" event, so answers to
 * commands and changes from the network share one output stream in the order they happen. quit
 * only emits the signal; stopping, and writing "stopped", are left to whoever connects it.
 */
#include "station/StationConsole.h"

#include "station/StationServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

StationConsole::StationConsole(StationServer *server, std::FILE *out, QObject *parent)
    : QObject(parent), m_server(server), m_out(out)
{
    // The console is the connection's context object, so the forwarding ends when the console is
    // destroyed; each change gives one event carrying the whole client, not only the field that
    // changed.
    connect(m_server, &StationServer::clientChanged, this, [this](const StationClient &client) {
        QJsonObject event = clientObject(client);
        event.insert(QStringLiteral("event"), QStringLiteral("client"));
        print(event);
    });
}

QString StationConsole::helpText()
{
    // In Chinese like every text the invigilator reads; the commands, events and setting names stay as the
    // station takes and writes them.
    return QStringLiteral(
        "Valmora 监考机：找到考场里的 Valmora 考生机，让它们进入或退出本地紧急页面，显示它们的锁定状态\n"
        "和环境检查结果，并可解除被检查阻止的考生机。\n"
        "\n"
        "加 --headless 时监考机不打开窗口：从标准输入每行读一条 JSON 命令，向标准输出每行写一条 JSON 事件，\n"
        "日志写到标准错误。标准输入结束时监考机退出。\n"
        "\n"
        "命令：\n"
        "  {\"cmd\":\"emergency\",\"enable\":true}\n"
        "      所有已连接的考生机，以及之后连接的考生机\n"
        "  {\"cmd\":\"emergency\",\"enable\":false,\"clients\":[\"10.0.0.5\"]}\n"
        "      只发给列出的考生机\n"
        "  {\"cmd\":\"release\",\"clients\":[\"10.0.0.5\"]}\n"
        "      让列出的考生机开始被某项检查阻止的考试\n"
        "  {\"cmd\":\"list\"}\n"
        "      列出已知的全部考生机\n"
        "  {\"cmd\":\"quit\"}\n"
        "      退出\n"
        "\n"
        "事件：\n"
        "  {\"event\":\"started\",\"address\":\"10.0.0.2\",\"port\":54233,\"version\":\"...\",\"signed\":false}\n"
        "      \"signed\"：命令带签名；此时 \"stationKey\" 是考生机的 Neipc/StationKey\n"
        "  {\"event\":\"client\",\"ip\":\"10.0.0.5\",\"version\":\"...\",\"emergency\":false,\"connected\":true,\n"
        "   \"online\":true,\"lastSeen\":1700000000,\"locked\":true,\"hook\":true,\"session\":\"kiosk\",\n"
        "   \"checks\":[{\"id\":\"vm\",\"level\":\"flag\",\"title\":\"...\",\"evidence\":\"...\"}],\n"
        "   "
        "\"incidents\":[{\"id\":\"windows\",\"at\":\"2026-06-01T08:30:00.000Z\",\"text\":\"...\"}],\"connections\":1}\n"
        "      考生机出现、连接或断开、上线或不再应答，或报告了新的版本、紧急模式状态、锁定状态、检查结果或\n"
        "      锁定事件。\"emergency\"：考生机自己报告的状态；\"locked\"：以锁定方式运行，报告之前为 null；\n"
        "      \"hook\"：键盘锁有效；\"checks\"：检查结果，\"level\" 为 \"flag\"（提示）或 \"block\"（阻止）；\n"
        "      \"incidents\"：破坏锁定的事件，\"at\" 为发生时间（UTC，旧版客户端报告的没有时间）；\n"
        "      \"connections\"：这个地址最近几秒内有应答的连接数，大于 1 表示同一地址有两个以上的程序连接，\n"
        "      此时锁定状态和检查结果取其中较坏的\n"
        "  {\"event\":\"clients\",\"clients\":[{\"ip\":...},...]}\n"
        "      对 list 的回答\n"
        "  {\"event\":\"sent\",\"kind\":\"emergency\",\"enable\":true,\"clients\":[\"10.0.0.5\"]}\n"
        "  {\"event\":\"sent\",\"kind\":\"release\",\"clients\":[\"10.0.0.5\"]}\n"
        "      命令实际发到的考生机\n"
        "  {\"event\":\"error\",\"message\":\"...\"}\n"
        "      无法读懂的命令；什么也没有做\n"
        "  {\"event\":\"stopped\"}\n"
        "\n"
        "设置：监考机旁边的 station.ini（该文件夹不可写时为本账户数据文件夹中的 station.ini，或 --config\n"
        "指定的文件），首次启动时写入默认值，并像考生机的\n"
        "Setting.ini 一样加密保存。Neipc/DiscoverKey 和 Neipc/FrameKey：与考生机相同；Station/Auth：考生机\n"
        "显示的监考机名称；Station/Address：发布通告所用的地址；Station/SigningKey：给命令签名的私钥，\n"
        "由 valmora-admin station-keygen 生成，为空时命令不签名。日志写到它旁边的 log/ 目录。");
}

// Keys are always present: a client with no checks or incidents gives empty arrays, and an unset
// locked gives JSON null, so a listener can tell "not reported yet" from false.
QJsonObject StationConsole::clientObject(const StationClient &client)
{
    QJsonArray checks;
    for (const neipc::StCheck &c : client.checks)
        checks.append(QJsonObject{{QStringLiteral("id"), c.id},
                                  {QStringLiteral("level"), c.level},
                                  {QStringLiteral("title"), c.title},
                                  {QStringLiteral("evidence"), c.evidence}});
    QJsonArray incidents;
    for (const neipc::StIncident &i : client.incidents)
        incidents.append(
            QJsonObject{{QStringLiteral("id"), i.id}, {QStringLiteral("at"), i.at}, {QStringLiteral("text"), i.text}});
    return QJsonObject{{QStringLiteral("ip"), client.ip},
                       {QStringLiteral("version"), client.version},
                       {QStringLiteral("emergency"), client.emergency},
                       {QStringLiteral("connected"), client.connected},
                       {QStringLiteral("online"), client.online},
                       {QStringLiteral("lastSeen"), client.lastSeen},
                       {QStringLiteral("locked"), client.locked ? QJsonValue(*client.locked) : QJsonValue()},
                       {QStringLiteral("hook"), client.hook},
                       {QStringLiteral("session"), client.session},
                       {QStringLiteral("checks"), checks},
                       {QStringLiteral("incidents"), incidents},
                       {QStringLiteral("connections"), client.connections}};
}

QStringList StationConsole::clientList(const QJsonObject &command, QString *error)
{
    QStringList ips;
    const QJsonArray list = command.value(QStringLiteral("clients")).toArray();
    for (const QJsonValue &v : list) {
        if (v.isString())
            ips << v.toString();
    }
    // An empty or unreadable list must not turn into "every client".
    if (ips.isEmpty())
        *error = QStringLiteral("\"clients\" must list client addresses");
    return ips;
}

void StationConsole::started()
{
    QJsonObject event{{QStringLiteral("event"), QStringLiteral("started")},
                      {QStringLiteral("address"), m_server->address().toString()},
                      {QStringLiteral("port"), m_server->channelPort()},
                      {QStringLiteral("version"), QCoreApplication::applicationVersion()},
                      {QStringLiteral("signed"), m_server->isSigning()}};
    // The key field is written only when the station signs, so an unsigned station never sends an
    // empty "stationKey".
    if (m_server->isSigning())
        event.insert(QStringLiteral("stationKey"), QString::fromLatin1(m_server->stationKey()));
    print(event);
}

void StationConsole::stopped()
{
    print(QJsonObject{{QStringLiteral("event"), QStringLiteral("stopped")}});
}

void StationConsole::print(const QJsonObject &event)
{
    // Compact JSON holds no line breaks, so one event is exactly one output line; the flush after
    // each write lets a reader on a pipe see the event at once instead of when the buffer fills.
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), m_out);
    std::fflush(m_out);
}

void StationConsole::error(const QString &message)
{
    print(QJsonObject{{QStringLiteral("event"), QStringLiteral("error")}, {QStringLiteral("message"), message}});
}

void StationConsole::onLine(const QByteArray &line)
{
    // Blank lines, including one holding only spaces, are skipped without an error event.
    if (line.trimmed().isEmpty())
        return;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
    // Valid JSON that is not an object, such as [1,2], parses with NoError and so gets the second
    // message instead of a parser message.
    if (!doc.isObject()) {
        error(parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                           : QStringLiteral("a command is a JSON object"));
        return;
    }
    const QJsonObject command = doc.object();
    // A missing or non-string "cmd" reads as an empty string and ends in "unknown command: " with
    // nothing after it.
    const QString cmd = command.value(QStringLiteral("cmd")).toString();

    if (cmd == QLatin1String("emergency")) {
        const QJsonValue enable = command.value(QStringLiteral("enable"));
        if (!enable.isBool()) {
            error(QStringLiteral("emergency needs \"enable\": true or false"));
            return;
        }
        QStringList ips;
        // Without "clients" the list stays empty, which the server takes as the whole room and
        // remembers for clients that join later; a "clients" key that lists nothing is an error
        // instead, so it never widens to the room.
        if (command.contains(QStringLiteral("clients"))) {
            QString message;
            ips = clientList(command, &message);
            if (ips.isEmpty()) {
                error(message);
                return;
            }
        }
        // The reply lists only addresses where at least one open connection took the command, so
        // it can be shorter than the addresses asked for, or empty.
        const QStringList sent = m_server->sendEmergency(enable.toBool(), ips);
        print(QJsonObject{{QStringLiteral("event"), QStringLiteral("sent")},
                          {QStringLiteral("kind"), QStringLiteral("emergency")},
                          {QStringLiteral("enable"), enable.toBool()},
                          {QStringLiteral("clients"), QJsonArray::fromStringList(sent)}});
    } else if (cmd == QLatin1String("release")) {
        // Always for chosen clients: a release is the invigilator's answer to one computer's findings.
        QString message;
        // Unlike emergency, release has no room-wide form: a missing "clients" key is the same
        // error as an empty list.
        const QStringList ips = clientList(command, &message);
        if (ips.isEmpty()) {
            error(message);
            return;
        }
        const QStringList sent = m_server->sendRelease(ips);
        print(QJsonObject{{QStringLiteral("event"), QStringLiteral("sent")},
                          {QStringLiteral("kind"), QStringLiteral("release")},
                          {QStringLiteral("clients"), QJsonArray::fromStringList(sent)}});
    } else if (cmd == QLatin1String("list")) {
        QJsonArray list;
        // The list is copied from the server, and each entry is shaped exactly as in a "client"
        // event.
        const QList<StationClient> clients = m_server->clients();
        for (const StationClient &c : clients)
            list.append(clientObject(c));
        print(QJsonObject{{QStringLiteral("event"), QStringLiteral("clients")}, {QStringLiteral("clients"), list}});
    } else if (cmd == QLatin1String("quit")) {
        // Nothing is printed here; the reply to quit is whatever the connected receiver does.
        emit quit();
    } else {
        // For example, {"cmd":"stop"} gives the message "unknown command: stop".
        error(QStringLiteral("unknown command: %1").arg(cmd));
    }
}
