#pragma once

#include <QByteArray>
#include <QString>

// Everything fixed per deployment, read once at start from "deployment.ini"
// beside the executable. Where the platform lets the environment choose (not
// on Windows, where the client runs elevated), $NORVANE_DEPLOYMENT names
// another file. Values are never logged; errors name the file and the key
// only.
class Deployment final
{
public:
    // [service]
    QString BackendBaseUrl;
    QString TenantApiBase;
    QString ApiId;
    QString AccountCheckCode;
    QString SignUpCheckCode;
    QString HelpDeskBaseUrl;
    QString HelpDeskCredentials;
    QString InstallerUrl;
    QString DefaultVpnServer;
    QString AlternateVpnServer;
    QString DiagnosticServer;
    QString ReachabilityHost;
    // Optional: absolute paths (relative ones are resolved against the
    // deployment file's folder), empty when not configured.
    QString TrustedCaFile;
    QString PublisherKeyFile;

    // [client]
    QString serviceDomain;
    QString vpnUser;
    QString vpnPassword;
    QString vpnPresharedKey;
    QByteArray userFileKey;
    QByteArray userFileIv;
    QString certificatePassword;
    QString WebSiteUrl;

    // Where the deployment file is looked for.
    static QString locate();

    // Names the file from inside the process, before anything else; empty
    // ends it. Tests use it: unlike the environment, nothing outside the
    // process reaches it.
    static void setLocationOverride(const QString &path);
    static QString locationOverride();

    // Reads every key of the file at path. On failure returns false and fills
    // error with a message that names the file and, for a missing key, the key.
    bool load(const QString &path, QString *error);

    // The deployment of this process, empty until setCurrent.
    static const Deployment &current();
    static void setCurrent(const Deployment &deployment);
};
