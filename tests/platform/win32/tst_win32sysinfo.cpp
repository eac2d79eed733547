/*
 * Checks the computer name, system version and processor architecture from platform::Win32SysInfo
 * against the environment, lower bounds and the architecture of the build.
 */
#include "platform/win32/win32sysinfo.h"

#include <QtTest>

// What the programs learn about the computer.
class tst_Win32SysInfo : public QObject
{
    Q_OBJECT

private slots:
    void computerNameIsTheSystemOne();
    void versionIsAWindowsVersion();
    void nativeArchitectureIsAtLeastTheBuildOne();
};

void tst_Win32SysInfo::computerNameIsTheSystemOne()
{
    const QString name = platform::Win32SysInfo().computerName();
    QVERIFY(!name.isEmpty());
    // 15 characters is the limit of a NetBIOS computer name.
    QVERIFY(name.size() <= 15);
    QCOMPARE(name, qEnvironmentVariable("COMPUTERNAME"));
}

void tst_Win32SysInfo::versionIsAWindowsVersion()
{
    const platform::OsVersion version = platform::Win32SysInfo().osVersion();
    QVERIFY(version.major >= 6);
    QVERIFY(version.build > 0);
}

void tst_Win32SysInfo::nativeArchitectureIsAtLeastTheBuildOne()
{
    const platform::Architecture architecture = platform::Win32SysInfo().nativeArchitecture();
    // A 64-bit x86 build is expected to report Amd64. Another build, such as a 32-bit one, can run
    // on either kind of system, so both answers pass.
    if (QSysInfo::buildCpuArchitecture() == QLatin1String("x86_64"))
        QCOMPARE(architecture, platform::Architecture::Amd64);
    else
        QVERIFY(architecture == platform::Architecture::X86 || architecture == platform::Architecture::Amd64);
}

QTEST_GUILESS_MAIN(tst_Win32SysInfo)
#include "tst_win32sysinfo.moc"
