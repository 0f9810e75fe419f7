#include "station/StationConsole.h"

#include "station/StationServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

StationConsole::StationConsole(StationServer *server, std::FILE *out, QObject *parent)
    : QObject(parent), m_server(server), m_out(out)
{
    connect(m_server, &StationServer::clientChanged, this, [this](const StationClient &client) {
        QJsonObject event = clientObject(client);
        event.insert(QStringLiteral("event"), QStringLiteral("client"));
        print(event);
    });
}

QString StationConsole::helpText()
{
    return QStringLiteral(
        "Invigilator station: finds the Valmora clients of the exam room, switches them to the local\n"
        "emergency page and back, shows their lock and the findings of their checks, and releases a client\n"
        "that a check blocks.\n"
        "\n"
        "With --headless the station opens no window. It reads one JSON command per line on standard input\n"
        "and writes one JSON event per line on standard output; the log goes to standard error. End of input\n"
        "ends the station.\n"
        "\n"
        "Commands:\n"
        "  {\"cmd\":\"emergency\",\"enable\":true}\n"
        "      every connected client, and every client that connects later\n"
        "  {\"cmd\":\"emergency\",\"enable\":false,\"clients\":[\"10.0.0.5\"]}\n"
        "      only the clients listed\n"
        "  {\"cmd\":\"release\",\"clients\":[\"10.0.0.5\"]}\n"
        "      lets the clients listed start the exam that one of their checks blocks\n"
        "  {\"cmd\":\"list\"}\n"
        "      every client known\n"
        "  {\"cmd\":\"quit\"}\n"
        "\n"
        "Events:\n"
        "  {\"event\":\"started\",\"address\":\"10.0.0.2\",\"port\":54233,\"version\":\"...\",\"signed\":false}\n"
        "      \"signed\": commands are signed; then \"stationKey\" is the clients' Neipc/StationKey\n"
        "  {\"event\":\"client\",\"ip\":\"10.0.0.5\",\"version\":\"...\",\"emergency\":false,\"connected\":true,\n"
        "   \"online\":true,\"lastSeen\":1700000000,\"locked\":true,\"hook\":true,\n"
        "   \"checks\":[{\"id\":\"vm\",\"level\":\"flag\",\"title\":\"...\",\"evidence\":\"...\"}]}\n"
        "      a client appeared, connected or went, came online or went silent, or reported another\n"
        "      version, emergency state, lock or findings (\"emergency\" is what the client itself reports;\n"
        "      \"locked\": it runs locked, null until it reports; \"hook\": its keyboard lock holds;\n"
        "      \"checks\": the findings of its checks, \"level\" \"flag\" or \"block\")\n"
        "  {\"event\":\"clients\",\"clients\":[{\"ip\":...},...]}\n"
        "      the answer to list\n"
        "  {\"event\":\"sent\",\"kind\":\"emergency\",\"enable\":true,\"clients\":[\"10.0.0.5\"]}\n"
        "  {\"event\":\"sent\",\"kind\":\"release\",\"clients\":[\"10.0.0.5\"]}\n"
        "      the clients the command was written to\n"
        "  {\"event\":\"error\",\"message\":\"...\"}\n"
        "      a command that could not be read; nothing was done\n"
        "  {\"event\":\"stopped\"}\n"
        "\n"
        "Settings: station.ini beside the station (or --config FILE), written with defaults at the first start and\n"
        "encrypted like the client's Setting.ini: "
        "Neipc/DiscoverKey and Neipc/FrameKey (the same as the\n"
        "clients'), Station/Auth (the text clients show for this station) and Station/Address (the address to\n"
        "announce on), Station/SigningKey (the private key that signs commands, from valmora-admin station-keygen;\n"
        "empty: unsigned). The log goes to log/ beside it.");
}

QJsonObject StationConsole::clientObject(const StationClient &client)
{
    QJsonArray checks;
    for (const neipc::StCheck &c : client.checks)
        checks.append(QJsonObject{{QStringLiteral("id"), c.id},
                                  {QStringLiteral("level"), c.level},
                                  {QStringLiteral("title"), c.title},
                                  {QStringLiteral("evidence"), c.evidence}});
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
    if (line.trimmed().isEmpty())
        return;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
    if (!doc.isObject()) {
        error(parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                           : QStringLiteral("a command is a JSON object"));
        return;
    }
    const QJsonObject command = doc.object();
    const QString cmd = command.value(QStringLiteral("cmd")).toString();

    if (cmd == QLatin1String("emergency")) {
        const QJsonValue enable = command.value(QStringLiteral("enable"));
        if (!enable.isBool()) {
            error(QStringLiteral("emergency needs \"enable\": true or false"));
            return;
        }
        QStringList ips;
        if (command.contains(QStringLiteral("clients"))) {
            QString message;
            ips = clientList(command, &message);
            if (ips.isEmpty()) {
                error(message);
                return;
            }
        }
        const QStringList sent = m_server->sendEmergency(enable.toBool(), ips);
        print(QJsonObject{{QStringLiteral("event"), QStringLiteral("sent")},
                          {QStringLiteral("kind"), QStringLiteral("emergency")},
                          {QStringLiteral("enable"), enable.toBool()},
                          {QStringLiteral("clients"), QJsonArray::fromStringList(sent)}});
    } else if (cmd == QLatin1String("release")) {
        // Always for chosen clients: a release is the invigilator's answer to one computer's findings.
        QString message;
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
        const QList<StationClient> clients = m_server->clients();
        for (const StationClient &c : clients)
            list.append(clientObject(c));
        print(QJsonObject{{QStringLiteral("event"), QStringLiteral("clients")}, {QStringLiteral("clients"), list}});
    } else if (cmd == QLatin1String("quit")) {
        emit quit();
    } else {
        error(QStringLiteral("unknown command: %1").arg(cmd));
    }
}
