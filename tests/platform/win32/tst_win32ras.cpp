#include "platform/win32/win32ras.h"

#include <QtTest>

// The dialer's refusals that come before any system call: records of the
// wrong size and values that do not fit the system's fields. (The record
// layouts themselves are checked when the backend compiles.)
class tst_Win32Ras : public QObject
{
    Q_OBJECT

private slots:
    void recordsOfAnotherSizeAreRefused();
    void valuesTooLongForTheFieldsAreRefused();

private:
    static void notifier(quintptr, platform::RasConnection, quint32, quint32, quint32) {}
};

void tst_Win32Ras::recordsOfAnotherSizeAreRefused()
{
    platform::Win32Ras ras;
    platform::RasEntry entry;
    entry.dwSize = platform::Ras::EntrySize - 4;
    QCOMPARE(ras.entryProperties(QString(), &entry), platform::Ras::ErrorInvalidSize);
    QCOMPARE(ras.setEntryProperties(QStringLiteral("Norvane Tunnel"), entry), platform::Ras::ErrorInvalidSize);

    QList<platform::RasDevice> devices{platform::RasDevice()};
    QCOMPARE(ras.devices(&devices), platform::Ras::ErrorInvalidSize);
    QList<platform::RasDevice> none;
    QCOMPARE(ras.devices(&none), platform::Ras::ErrorInvalidSize);

    platform::RasCredentials credentials;
    credentials.dwSize = 1;
    QCOMPARE(ras.setCredentials(QStringLiteral("Norvane Tunnel"), credentials, false), platform::Ras::ErrorInvalidSize);

    platform::RasDialParams params;
    params.dwSize = platform::Ras::DialParamsSize + 4;
    std::atomic<platform::RasConnection> connection{0};
    QCOMPARE(ras.dial(params, &notifier, &connection), platform::Ras::ErrorInvalidSize);
    QCOMPARE(connection.load(), platform::RasConnection(0));
}

void tst_Win32Ras::valuesTooLongForTheFieldsAreRefused()
{
    constexpr quint32 invalidParameter = 87;
    platform::Win32Ras ras;
    QCOMPARE(ras.validateEntryName(QString(257, QLatin1Char('n'))), platform::Ras::ErrorInvalidName);

    platform::RasEntry entry;
    entry.dwSize = platform::Ras::EntrySize;
    QCOMPARE(ras.setEntryProperties(QString(257, QLatin1Char('n')), entry), platform::Ras::ErrorInvalidName);

    platform::RasCredentials credentials;
    credentials.dwSize = platform::Ras::CredentialsSize;
    credentials.dwMask = platform::Ras::CredentialsPresharedKey;
    credentials.szPassword = QString(257, QLatin1Char('k'));
    QCOMPARE(ras.setCredentials(QStringLiteral("Norvane Tunnel"), credentials, false), invalidParameter);

    // A server address cut short would dial another host.
    platform::RasDialParams params;
    params.dwSize = platform::Ras::DialParamsSize;
    params.szEntryName = QStringLiteral("Norvane Tunnel");
    params.szPhoneNumber = QString(129, QLatin1Char('h'));
    std::atomic<platform::RasConnection> connection{0};
    QCOMPARE(ras.dial(params, &notifier, &connection), invalidParameter);
    QCOMPARE(ras.dial(params, nullptr, &connection), invalidParameter);
    QCOMPARE(connection.load(), platform::RasConnection(0));
}

QTEST_GUILESS_MAIN(tst_Win32Ras)
#include "tst_win32ras.moc"
