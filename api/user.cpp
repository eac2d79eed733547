/*
 * Turns the backend's JSON account record into a User with its devices, and converts the
 * connection type and the quality profiles between enum and text. Parsing runs from the account
 * down to each device, which in turn uses the text converters. Nothing here reports an error:
 * absent or mistyped values become empty strings, false or a fallback enum value, so callers must
 * check the fields they depend on.
 */
#include "api/user.h"

#include "common/deployment.h"
#include "system/deviceidentity.h"

#include <QJsonArray>

// Fields not listed here keep the initial values from the class. Device::fromJson starts from this
// constructor too, then overwrites most of what it sets.
User::Device::Device(const QString &udid, const QString &user)
    : udid(udid)
    , user(user)
    , nickName(Utility::getComputerName())
    , systemName(QStringLiteral("Windows"))
    , systemVersion(Utility::getWindowsVersion().toString())
    , proxyServer(Deployment::current().DefaultVpnServer)
    , proxyPort(QStringLiteral("iKev2"))
{
}

User::Device User::Device::fromJson(const QJsonObject &object)
{
    // Built with the defaults so that a null proxyServer or proxyPort below has a value to fall
    // back on.
    Device device{QString(), QString()};
    device.id = object.value(QLatin1String("id")).toString();
    // Spaces are dropped, so "AB 12" is stored as "AB12"; App::certificateName builds the
    // certificate's name from this value.
    device.udid = object.value(QLatin1String("udid")).toString().remove(QLatin1Char(' '));
    device.user = object.value(QLatin1String("user")).toString();
    device.systemName = object.value(QLatin1String("systemName")).toString();
    device.nickName = object.value(QLatin1String("nickName")).toString();
    device.systemVersion = object.value(QLatin1String("systemVersion")).toString();
    device.apn = apnFromText(object.value(QLatin1String("apn")).toString());
    // Null keeps the default server; a missing key does not.
    const QJsonValue proxyServer = object.value(QLatin1String("proxyServer"));
    if (!proxyServer.isNull())
        device.proxyServer = proxyServer.toString();
    const QJsonValue proxyPort = object.value(QLatin1String("proxyPort"));
    // A JSON number needs its own conversion, as toString() would give an empty string for it:
    // 4500 becomes "4500". Null keeps the constructor's value, while a missing key leaves the port
    // empty.
    if (!proxyPort.isNull())
        device.proxyPort = proxyPort.isDouble() ? QString::number(proxyPort.toDouble()) : proxyPort.toString();
    device.imageProfile = profileFromText(object.value(QLatin1String("imageProfile")).toString());
    device.videoProfile = profileFromText(object.value(QLatin1String("videoProfile")).toString());
    // For these three switches a missing or non-boolean value means false, even where the class
    // starts with true.
    device.compression = object.value(QLatin1String("compression")).toBool(false);
    device.blockAdvert = object.value(QLatin1String("blockAdvert")).toBool(false);
    device.blockTracking = object.value(QLatin1String("blockTracking")).toBool(false);
    return device;
}

User User::fromJson(const QJsonObject &object)
{
    User user;
    user.id = object.value(QLatin1String("id")).toString();
    user.user = object.value(QLatin1String("user")).toString();
    user.password = object.value(QLatin1String("password")).toString();
    user.email = object.value(QLatin1String("email")).toString();
    user.name = object.value(QLatin1String("name")).toString();
    user.phoneNumber = object.value(QLatin1String("phoneNumber")).toString();
    const QJsonArray devices = object.value(QLatin1String("devices")).toArray();
    // An entry that is not an object still adds a device, with empty texts, so positions match the
    // JSON array.
    for (const QJsonValue &device : devices)
        user.devices.append(User::Device::fromJson(device.toObject()));
    // Must follow the loop: with three devices this is 3, one past the last, so hasCurrentDevice()
    // is false. The initial 0 would select the first device.
    user.currentDevice = user.devices.size();
    user.company = object.value(QLatin1String("company")).toString();
    return user;
}

QString apnToText(User::Device::APN apn)
{
    return apn == User::Device::Portable ? QStringLiteral("portable") : QStringLiteral("desktop");
}

User::Device::APN apnFromText(const QString &text)
{
    // Case is ignored, and any text other than "portable" counts as Desktop.
    return text.toLower() == QLatin1String("portable") ? User::Device::Portable : User::Device::Desktop;
}

namespace {

// One table serves both directions, so each listed profile survives a round trip through text.
struct ProfileText
{
    User::Device::Profile profile;
    const char *text;
};

// In the order in which texts are recognised.
const ProfileText profileTexts[] = {
    {User::Device::Original, "original"}, {User::Device::Untouched, "untouched"},
    {User::Device::Excellent, "excellent"}, {User::Device::High, "high"},
    {User::Device::Medium, "medium"}, {User::Device::Low, "low"},
};

} // namespace

QString profileToText(User::Device::Profile profile)
{
    for (const ProfileText &entry : profileTexts) {
        if (entry.profile == profile)
            return QString::fromLatin1(entry.text);
    }
    // A value outside the table gives a null string.
    return QString();
}

User::Device::Profile profileFromText(const QString &text)
{
    for (const ProfileText &entry : profileTexts) {
        if (text == QLatin1String(entry.text))
            return entry.profile;
    }
    // Matching is case-sensitive, unlike apnFromText: "high" gives High, but "High", an empty text
    // or an unknown one ends here.
    return User::Device::Original;
}
