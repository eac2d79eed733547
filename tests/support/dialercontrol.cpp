/*
 * Keeps test settings in an INI file whose path is published in an environment variable from
 * construction to destruction; set() and value() each open the file anew, so nothing is cached
 * here.
 */
#include "dialercontrol.h"

#include <QDir>
#include <QSettings>

namespace {

const char environmentName[] = "NORVANE_TEST_RAS_CONTROL";

} // namespace

DialerControl::DialerControl()
{
    qputenv(environmentName, QDir::toNativeSeparators(path()).toLocal8Bit());
}

DialerControl::~DialerControl()
{
    qunsetenv(environmentName);
}

QString DialerControl::path() const
{
    return folder.filePath(QStringLiteral("dialer-control.ini"));
}

void DialerControl::set(const QString &key, const QVariant &value)
{
    QSettings settings(path(), QSettings::IniFormat);
    if (value.isValid())
        settings.setValue(key, value);
    else
        settings.remove(key);
    // Writes the change to disk before set() returns, so another reader sees it.
    settings.sync();
}

QVariant DialerControl::value(const QString &key) const
{
    // The library removes one-time keys itself: read the file afresh.
    return QSettings(path(), QSettings::IniFormat).value(key);
}
