#pragma once

#include <QString>
#include <QStringList>

// What identifies this computer to the service.
namespace Utility {

struct WindowsVersion
{
    quint32 major = 0;
    quint32 minor = 0;
    quint32 build = 0;

    // "6.2": major and minor.
    QString toString() const;
};

// The hardware addresses of the adapters on the PCI bus, in the system's
// order, duplicates kept. A failure is logged and ends the list early.
QStringList getDeviceIds();

QString getComputerName();

WindowsVersion getWindowsVersion();

// The candidate device identifiers of an account on this computer, one per
// address and in the same order: MD5 of "<address>@<user>" in lower-case hex.
QStringList deviceIdentifiers(const QStringList &addresses, const QString &user);

} // namespace Utility
