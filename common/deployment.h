#pragma once

#include <QByteArray>
#include <QString>

// Everything fixed per deployment, read once at start from "deployment.ini":
// the file named by $NORVANE_DEPLOYMENT, else the one beside the executable.
// Values are never logged; errors name the file and the key only.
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

    // Reads every key of the file at path. On failure returns false and fills
    // error with a message that names the file and, for a missing key, the key.
    bool load(const QString &path, QString *error);

    // The deployment of this process, empty until setCurrent.
    static const Deployment &current();
    static void setCurrent(const Deployment &deployment);
};
