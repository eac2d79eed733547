/*
 * Finds the deployment file, reads and checks it, and holds the one Deployment the process uses.
 * The path from locate() goes to load(), which fills the object it is called on; setCurrent() then
 * copies that object to where current() reads it. The location override and the current deployment
 * live in function-local statics, created on first use.
 */
#include "common/deployment.h"

#include "platform/deploymentsource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

Deployment &currentDeployment()
{
    static Deployment deployment;
    return deployment;
}

QString &overriddenLocation()
{
    static QString path;
    return path;
}

} // namespace

QString Deployment::locate()
{
    // The override wins over the environment, and the environment over the file beside the
    // executable. A relative path in either of the first two is resolved against the working
    // directory.
    if (!overriddenLocation().isEmpty())
        return QFileInfo(overriddenLocation()).absoluteFilePath();
    if (platform::environmentChoosesDeployment()) {
        const QString fromEnvironment = qEnvironmentVariable("NORVANE_DEPLOYMENT");
        if (!fromEnvironment.isEmpty())
            return QFileInfo(fromEnvironment).absoluteFilePath();
    }
    return QCoreApplication::applicationDirPath() + QStringLiteral("/deployment.ini");
}

void Deployment::setLocationOverride(const QString &path)
{
    overriddenLocation() = path;
}

QString Deployment::locationOverride()
{
    return overriddenLocation();
}

bool Deployment::load(const QString &path, QString *error)
{
    const QFileInfo info(path);
    // QSettings treats a file that does not exist as an empty one without an error, so this has to
    // be checked first to give the right message.
    if (!info.isFile() || !info.isReadable()) {
        // The caller may pass a null error when only the result matters.
        if (error)
            *error = QStringLiteral("deployment file %1 is missing or unreadable").arg(path);
        return false;
    }

    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError) {
        if (error)
            *error = QStringLiteral("deployment file %1 cannot be parsed").arg(path);
        return false;
    }

    // Holds the first required key found empty or absent. Reading goes on after it, and the
    // failure is reported once, below.
    QString missing;
    auto required = [&](const char *group, const char *key) {
        const QString name = QStringLiteral("%1/%2").arg(QLatin1String(group), QLatin1String(key));
        const QVariant value = file.value(name);
        // QSettings splits a value with commas into a list; a value is one text.
        QString text = value.type() == QVariant::StringList ? value.toStringList().join(QLatin1Char(','))
                                                            : value.toString();
        if (text.isEmpty() && missing.isEmpty())
            missing = name;
        return text;
    };
    // An absent key gives an empty path and no error. With the deployment file in /etc/app,
    // "certs/../ca.pem" becomes "/etc/app/ca.pem"; an absolute path is only tidied.
    auto optionalPath = [&](const char *group, const char *key) {
        const QString text = file.value(QStringLiteral("%1/%2").arg(QLatin1String(group), QLatin1String(key))).toString();
        if (text.isEmpty())
            return QString();
        return QDir::cleanPath(info.absoluteDir().absoluteFilePath(text));
    };

    // Everything is read into a local object and copied to this one after the last check, so a
    // failed load leaves the previous values untouched.
    Deployment loaded;
    loaded.BackendBaseUrl = required("service", "BackendBaseUrl");
    loaded.TenantApiBase = required("service", "TenantApiBase");
    loaded.ApiId = required("service", "ApiId");
    loaded.AccountCheckCode = required("service", "AccountCheckCode");
    loaded.SignUpCheckCode = required("service", "SignUpCheckCode");
    loaded.HelpDeskBaseUrl = required("service", "HelpDeskBaseUrl");
    loaded.HelpDeskCredentials = required("service", "HelpDeskCredentials");
    loaded.InstallerUrl = required("service", "InstallerUrl");
    loaded.DefaultVpnServer = required("service", "DefaultVpnServer");
    loaded.AlternateVpnServer = required("service", "AlternateVpnServer");
    loaded.DiagnosticServer = required("service", "DiagnosticServer");
    loaded.ReachabilityHost = required("service", "ReachabilityHost");
    loaded.TrustedCaFile = optionalPath("service", "TrustedCaFile");
    loaded.PublisherKeyFile = optionalPath("service", "PublisherKeyFile");

    loaded.serviceDomain = required("client", "serviceDomain");
    loaded.vpnUser = required("client", "vpnUser");
    loaded.vpnPassword = required("client", "vpnPassword");
    loaded.vpnPresharedKey = required("client", "vpnPresharedKey");
    // The length check below counts bytes of UTF-8, so a character outside ASCII counts as more
    // than one.
    loaded.userFileKey = required("client", "userFileKey").toUtf8();
    loaded.userFileIv = required("client", "userFileIv").toUtf8();
    loaded.certificatePassword = required("client", "certificatePassword");
    loaded.WebSiteUrl = required("client", "WebSiteUrl");

    // Comes before the length check, so that an absent userFileKey is reported as missing and not
    // as having the wrong length.
    if (!missing.isEmpty()) {
        if (error)
            *error = QStringLiteral("deployment file %1 has no value for the key \"%2\"").arg(path, missing);
        return false;
    }
    // The user file is AES-256-CBC: a key of any other length would fail
    // later with nothing to tell why.
    if (loaded.userFileKey.size() != 32 || loaded.userFileIv.size() != 16) {
        if (error)
            *error = QStringLiteral("deployment file %1: \"%2\" must be 32 bytes and \"%3\" 16 bytes")
                         .arg(path, QStringLiteral("client/userFileKey"), QStringLiteral("client/userFileIv"));
        return false;
    }
    *this = loaded;
    return true;
}

const Deployment &Deployment::current()
{
    // The reference stays valid for the life of the static object, but a later setCurrent()
    // changes the values seen through it.
    return currentDeployment();
}

void Deployment::setCurrent(const Deployment &deployment)
{
    // Copies the values, so the caller's object may go away or change afterwards without effect
    // here.
    currentDeployment() = deployment;
}
