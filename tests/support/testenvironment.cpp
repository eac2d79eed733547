/*
 * Points the folders, the temporary directory and the deployment settings of the test process at a
 * private directory, and puts the environment and the deployment override back on destruction. The
 * constructor saves the old values, redirects them and then asks Qt where application data goes;
 * where Qt does not follow the environment, it falls back to Qt's test mode. writeDeployment()
 * then adds a settings file and makes it the current deployment. These settings are process-wide,
 * so code under test must look up its paths after the constructor has run.
 */
#include "testenvironment.h"

#include "common/deployment.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QSettings>
#include <QStandardPaths>

namespace {

// A variable that the constructor or writeDeployment() changes has to be listed here, because the
// destructor restores just these.
const char *const variables[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                 "NORVANE_SYSTEM_ROOT", "TMPDIR", "TMP", "TEMP",
                                 "NORVANE_DEPLOYMENT", "NORVANE_VICI_SOCKET"};

// The application-data folder of both programs as Qt names it now.
QString programDataFolder()
{
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    // Qt builds the folder from the organization and application names, which are process-wide, so
    // the test's own names are put back after the lookup.
    QCoreApplication::setOrganizationName(QStringLiteral("Norvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Norvane"));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QCoreApplication::setOrganizationName(organization);
    QCoreApplication::setApplicationName(application);
    return folder;
}

// Empties one of Qt's test-mode folders; anything not named so is left
// alone, whatever went wrong in finding it.
void emptyTestModeFolder(const QString &folder)
{
    // The removal is recursive, so the last path part must be exactly qttest: ".../Local/qttest"
    // is deleted, ".../Local" is not.
    if (QFileInfo(folder).fileName() == QLatin1String("qttest"))
        QDir(folder).removeRecursively();
}

} // namespace

TestEnvironment::TestEnvironment()
{
    // An unset variable is saved as a null array, which tells the destructor to unset it again
    // instead of setting it empty.
    for (const char *name : variables)
        saved.insert(name, qgetenv(name));
    const QString root = dir.path();
    for (const char *sub : {"data", "config", "cache", "system", "tmp"})
        QDir(root).mkpath(QLatin1String(sub));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + QStringLiteral("/cache")));
    qputenv("NORVANE_SYSTEM_ROOT", QFile::encodeName(root + QStringLiteral("/system")));
    // The single-instance key file of QSharedMemory lives in the temporary
    // folder: a private one keeps tests apart from a running client.
    qputenv("TMPDIR", QFile::encodeName(root + QStringLiteral("/tmp")));
    qputenv("TMP", QFile::encodeName(QDir::toNativeSeparators(root + QStringLiteral("/tmp"))));
    qputenv("TEMP", QFile::encodeName(QDir::toNativeSeparators(root + QStringLiteral("/tmp"))));
    // A deployment named in the caller's environment or by an earlier override must not leak into
    // the test.
    qunsetenv("NORVANE_DEPLOYMENT");
    savedDeploymentOverride = Deployment::locationOverride();
    Deployment::setLocationOverride(QString());
    // No test dials through a charon of the machine: the dialer finds no
    // socket here and uses the stand-in, unless a test points it elsewhere.
    qputenv("NORVANE_VICI_SOCKET", QFile::encodeName(root + QStringLiteral("/no-charon.vici")));

    programData = programDataFolder();
    if (programData != root + QStringLiteral("/data/Norvane/Norvane")) {
        // The system does not take the user's folders from the environment
        // (Windows asks for its known folders): Qt's test mode moves them to
        // "qttest" folders of their own, emptied before and after each use.
        QStandardPaths::setTestModeEnabled(true);
        // Test mode changes the answer, so the folder is looked up again. Cutting the last two
        // parts turns ".../Roaming/qttest/Norvane/Norvane" into ".../Roaming/qttest", the folder
        // to empty. The generic data folder can be a different one, so it is listed too.
        programData = programDataFolder();
        testModeFolders << programData.section(QLatin1Char('/'), 0, -3)
                        << QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        for (const QString &folder : qAsConst(testModeFolders))
            emptyTestModeFolder(folder);
    }
}

TestEnvironment::~TestEnvironment()
{
    for (const QString &folder : qAsConst(testModeFolders))
        emptyTestModeFolder(folder);
    Deployment::setLocationOverride(savedDeploymentOverride);
    for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
        if (it.value().isNull())
            qunsetenv(it.key().constData());
        else
            qputenv(it.key().constData(), it.value());
    }
}

QString TestEnvironment::dataFolder() const
{
    return programData;
}

QString TestEnvironment::stateFolder() const
{
    return dir.path() + QStringLiteral("/system");
}

// The URLs in the service group lead to port 1 of the local host, so a test that overrides none of
// them sends nothing to another machine through them.
QMap<QString, QString> TestEnvironment::defaultDeployment()
{
    return {
        {QStringLiteral("service/BackendBaseUrl"), QStringLiteral("https://127.0.0.1:1/")},
        {QStringLiteral("service/TenantApiBase"), QStringLiteral("https://127.0.0.1:1/v3/nv/")},
        {QStringLiteral("service/ApiId"), QStringLiteral("0123456789abcdefghijklmnopqrstuv")},
        {QStringLiteral("service/AccountCheckCode"), QStringLiteral("Ch3ck-01")},
        {QStringLiteral("service/SignUpCheckCode"), QStringLiteral("SIGN01")},
        {QStringLiteral("service/HelpDeskBaseUrl"), QStringLiteral("https://127.0.0.1:1/helpdesk/")},
        {QStringLiteral("service/HelpDeskCredentials"), QStringLiteral("support@example.org:help-desk-password")},
        {QStringLiteral("service/InstallerUrl"), QStringLiteral("https://127.0.0.1:1/download/NorvaneSetup.exe")},
        {QStringLiteral("service/DefaultVpnServer"), QStringLiteral("vpn1.example.org")},
        {QStringLiteral("service/AlternateVpnServer"), QStringLiteral("vpn2.example.org")},
        {QStringLiteral("service/DiagnosticServer"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("service/ReachabilityHost"), QStringLiteral("localhost")},
        {QStringLiteral("client/serviceDomain"), QStringLiteral("vpn.example.org")},
        {QStringLiteral("client/vpnUser"), QStringLiteral("norvane")},
        {QStringLiteral("client/vpnPassword"), QStringLiteral("Example-pw1")},
        {QStringLiteral("client/vpnPresharedKey"), QStringLiteral("sharedk")},
        {QStringLiteral("client/userFileKey"), QStringLiteral("0123456789ABCDEF0123456789ABCDEF")},
        {QStringLiteral("client/userFileIv"), QStringLiteral("FEDCBA9876543210")},
        {QStringLiteral("client/certificatePassword"), QStringLiteral("certpw")},
        {QStringLiteral("client/WebSiteUrl"), QStringLiteral("https://www.example.org")},
    };
}

QString TestEnvironment::writeDeployment(const QMap<QString, QString> &overrides) const
{
    QMap<QString, QString> values = defaultDeployment();
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) {
        // An empty override drops the key: "client/vpnUser" with "" gives a file without that
        // entry. An empty value therefore cannot be written.
        if (it.value().isEmpty())
            values.remove(it.key());
        else
            values.insert(it.key(), it.value());
    }
    const QString path = dir.path() + QStringLiteral("/deployment.ini");
    // QSettings merges into an existing file, so without the removal a key from an earlier call
    // would survive being dropped in this one.
    QFile::remove(path);
    {
        // The inner block ends the QSettings object, whose destructor writes the file; load()
        // below needs it on disk.
        QSettings file(path, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            file.setValue(it.key(), it.value());
    }
    qputenv("NORVANE_DEPLOYMENT", QFile::encodeName(path));
    Deployment::setLocationOverride(path);
    Deployment deployment;
    // When loading fails, the current deployment stays as it was, yet the environment and the
    // override already name the new file and its path is returned all the same.
    if (deployment.load(path, nullptr))
        Deployment::setCurrent(deployment);
    return path;
}

// The lookup runs once per process. Where no ntdll can be loaded, resolve() gives null and the
// answer is false.
bool TestEnvironment::underWine()
{
    // Wine's system library exports its version; Windows' does not.
    static const bool wine = QLibrary::resolve(QStringLiteral("ntdll"), "wine_get_version") != nullptr;
    return wine;
}
