#include "platform/win32/win32adapters.h"

#include <QRegularExpression>
#include <QtTest>

// The adapter list through WMI, as the device identity reads it.
class tst_Win32Adapters : public QObject
{
    Q_OBJECT

private slots:
    void enumeratesToTheEnd();
    void enumeratesAgainTheSame();
};

void tst_Win32Adapters::enumeratesToTheEnd()
{
    const platform::AdapterEnumeration enumeration = platform::Win32Adapters().enumerate();
    QCOMPARE(enumeration.failedStep, QString());
    QVERIFY(!enumeration.adapters.isEmpty());
    // WMI's own form of an address: hexadecimal pairs with colons, passed on
    // as WMI wrote them (Windows writes upper case, Wine lower case).
    static const QRegularExpression address(QStringLiteral("^([0-9A-F]{2}:){5}[0-9A-F]{2}$"),
                                            QRegularExpression::CaseInsensitiveOption);
    int withAddress = 0;
    for (const platform::NetworkAdapter &adapter : enumeration.adapters) {
        QVERIFY2(!adapter.pnpDeviceId.isEmpty(), "every adapter has a device id");
        if (!adapter.macAddress.isEmpty()) {
            QVERIFY2(address.match(adapter.macAddress).hasMatch(), qPrintable(adapter.macAddress));
            ++withAddress;
        }
    }
    QVERIFY(withAddress > 0);
}

void tst_Win32Adapters::enumeratesAgainTheSame()
{
    // The device identity depends on the order staying the same.
    const auto first = platform::Win32Adapters().enumerate().adapters;
    const auto second = platform::Win32Adapters().enumerate().adapters;
    QCOMPARE(first.size(), second.size());
    for (int i = 0; i < first.size(); ++i) {
        QCOMPARE(second.at(i).pnpDeviceId, first.at(i).pnpDeviceId);
        QCOMPARE(second.at(i).macAddress, first.at(i).macAddress);
    }
}

QTEST_GUILESS_MAIN(tst_Win32Adapters)
#include "tst_win32adapters.moc"
