#pragma once

#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QString>

// One VPN server of the list the backend offers.
class Server : public QObject
{
    Q_OBJECT

public:
    explicit Server(QObject *parent = nullptr);

    QString name;
    QString server;
    QString label;
    QString icon;
};

// The servers under "Servers", in reply order. They have no parent: the
// receiver owns them.
QList<Server *> parseServerList(const QJsonDocument &document);

Q_DECLARE_METATYPE(QList<Server *>)
