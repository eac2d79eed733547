/*
 * Turns the backend's JSON server list into Server objects, adding a display label and icon chosen
 * from each entry's name.
 */
#include "api/server.h"

#include <QJsonArray>
#include <QJsonObject>

Server::Server(QObject *parent)
    : QObject(parent)
{
}

QList<Server *> parseServerList(const QJsonDocument &document)
{
    QList<Server *> servers;
    // A missing or mistyped "Servers" reads as an empty array, giving an empty list.
    const QJsonArray entries = document.object().value(QLatin1String("Servers")).toArray();
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        auto *server = new Server;
        server->name = entry.value(QLatin1String("name")).toString();
        server->server = entry.value(QLatin1String("server")).toString();
        // The match is exact: "us" or a missing name gets the UK label and icon.
        const bool us = server->name == QLatin1String("US");
        server->label = us ? QStringLiteral("USA Server") : QStringLiteral("UK Server");
        server->icon = us ? QStringLiteral(":/resources/us_icon.png") : QStringLiteral(":/resources/uk_icon.png");
        servers.append(server);
    }
    return servers;
}
