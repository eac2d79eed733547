#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QVariant>

// The control file through which a test steers the Windows test run's
// remote-access library (the next dial's failure, a drop, the hang-up's
// pace; see tests/support/rasapi32/rasapi32.cpp). It lives in a temporary
// folder and is named to the library through the environment while the
// object exists.
class DialerControl final
{
public:
    DialerControl();
    ~DialerControl();
    Q_DISABLE_COPY_MOVE(DialerControl)

    // Sets "section/key" (e.g. "next/error"); an invalid value removes it.
    void set(const QString &key, const QVariant &value);
    QVariant value(const QString &key) const;
    QString path() const;

private:
    QTemporaryDir folder;
};
