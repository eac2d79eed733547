#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

// The account as the backend knows it, with its devices.
class User
{
public:
    class Device
    {
    public:
        enum APN { Desktop = 0, Portable = 1 };
        enum Profile { Low = 0, Medium = 1, High = 2, Excellent = 3, Untouched = 4, Original = 5 };

        // A device record for a new installation: everything but the two
        // arguments takes this computer's and this deployment's defaults.
        Device(const QString &udid = QString(), const QString &user = QString());

        static Device fromJson(const QJsonObject &object);

        QString id;
        QString udid;
        QString macAddress;
        QString user;
        APN apn = Desktop;
        QString nickName;
        QString systemName;
        QString systemVersion;
        QString proxyServer;
        QString proxyPort;
        Profile imageProfile = Medium;
        Profile videoProfile = Medium;
        bool compression = true;
        bool blockAdvert = false;
        bool blockTracking = true;
    };

    static User fromJson(const QJsonObject &object);

    // Position of this computer's device in devices; equal to
    // devices.size() ("none") until the sign-in flow sets it.
    bool hasCurrentDevice() const { return currentDevice >= 0 && currentDevice < devices.size(); }

    QString id;
    QString user;
    QString password;
    QString email;
    QString name;
    QString phoneNumber;
    QList<Device> devices;
    int currentDevice = 0;
    QString company;
};

QString apnToText(User::Device::APN apn);
User::Device::APN apnFromText(const QString &text);
QString profileToText(User::Device::Profile profile);
User::Device::Profile profileFromText(const QString &text);

Q_DECLARE_METATYPE(User)
Q_DECLARE_METATYPE(User::Device)
Q_DECLARE_METATYPE(User::Device::APN)
Q_DECLARE_METATYPE(User::Device::Profile)
