/*
 * Signs an account up and enrols this computer through the backend client, then writes the two
 * files a later start reads. Requests are started first and await() then runs a local event loop
 * for the answer, so the steps follow one another. The first failure ends the sequence with its
 * reason in *error, and nothing already done is undone.
 */
#include "sandboxaccount.h"

#include "api/serverapi.h"
#include "app/userfile.h"
#include "system/deviceidentity.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTimer>

namespace {

// Runs the loop until one of the signals, or a minute, has passed.
template <class Signal>
bool await(ServerApi &api, Signal answer, QString *error)
{
    // The loop is the context object of the connections below, so they end with it and a late
    // answer cannot touch the dead locals.
    QEventLoop loop;
    bool answered = false;
    QObject::connect(&api, answer, &loop, [&] {
        answered = true;
        loop.quit();
    });
    QObject::connect(&api, &ServerApi::error, &loop, [&](const ServerApi::Error &failure) {
        *error = QStringLiteral("%1 failed: %2").arg(failure.request, failure.message);
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, [&] {
        *error = QStringLiteral("no answer from the backend");
        loop.quit();
    });
    loop.exec();
    return answered;
}

} // namespace

bool prepareSavedAccount(const QString &dataFolder, const QString &email, const QString &password, bool autoConnect,
                         QString *error)
{
    const QStringList addresses = Utility::getDeviceIds();
    if (addresses.isEmpty()) {
        *error = QStringLiteral("this computer has no PCI network adapter for the client to identify it by");
        return false;
    }
    ServerApi api;
    User user;
    // This connection outlives await() and copies the answer, which addDevice() needs afterwards.
    QObject::connect(&api, &ServerApi::userAnswer, [&](const User &answer) { user = answer; });
    api.addUser(QStringLiteral("Saved Account"), email, password, QStringLiteral("5550100"));
    if (!await(api, &ServerApi::userAnswer, error))
        return false;
    api.addDevice(user, Utility::deviceIdentifiers(addresses, email).first());
    if (!await(api, &ServerApi::deviceAnswer, error))
        return false;

    QDir().mkpath(dataFolder);
    QFile data(dataFolder + QStringLiteral("/data"));
    // Truncating drops the rest of a longer earlier file. The plain text is email;password; with
    // nothing after the second semicolon.
    if (!data.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || data.write(aesEncrypt((email + QLatin1Char(';') + password + QLatin1Char(';')).toUtf8())) <= 0) {
        *error = QStringLiteral("cannot write the user file");
        return false;
    }
    QSettings settings(dataFolder + QStringLiteral("/settings.cfg"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("auto_connect"), autoConnect);
    settings.sync();
    return true;
}
