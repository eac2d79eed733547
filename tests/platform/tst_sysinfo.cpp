// System information on the host, and replacing a service for one scope.

#include "platform/host/hostsysinfo.h"
#include "platform/sysinfo.h"

#include "fakesysinfo.h"

#include <QtTest>

#include <sys/utsname.h>
#include <unistd.h>

// Checks the mapping from kernel machine names to architecture numbers, the host's own answers,
// and the scoped replacement of the service behind platform::sysInfo().
class TestSysInfo : public QObject
{
    Q_OBJECT

private slots:
    void architecture_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<int>("architecture");
        QTest::newRow("x86_64") << QStringLiteral("x86_64") << 9;
        QTest::newRow("i686") << QStringLiteral("i686") << 0;
        QTest::newRow("i386") << QStringLiteral("i386") << 0;
        QTest::newRow("aarch64") << QStringLiteral("aarch64") << 12;
        QTest::newRow("armv7l") << QStringLiteral("armv7l") << 5;
        // A machine name without a mapping of its own gives 0xffff rather than an error.
        QTest::newRow("riscv64") << QStringLiteral("riscv64") << 0xffff;
    }
    void architecture()
    {
        QFETCH(QString, machine);
        QFETCH(int, architecture);
        // The cast makes both sides int, as QCOMPARE wants operands of the same type.
        QCOMPARE(int(platform::HostSysInfo::architectureFromMachine(machine)), architecture);
    }

    // The host answers what the kernel says about this machine, except for
    // the version: that is the Windows it stands in for, whatever the kernel.
    void realHost()
    {
        utsname info{};
        QCOMPARE(uname(&info), 0);
        char name[256] = {};
        // One byte is held back so that the zeroed buffer still ends in a terminator if the name
        // is cut short.
        QCOMPARE(gethostname(name, sizeof name - 1), 0);
        platform::SysInfo &host = platform::sysInfo();
        QCOMPARE(host.computerName(), QString::fromLocal8Bit(name));
        QVERIFY(!host.computerName().isEmpty());
        QCOMPARE(host.osVersion().major, 10u);
        QCOMPARE(host.osVersion().minor, 0u);
        // Compared with the constant itself, so a change of the build number needs no change here.
        QCOMPARE(host.osVersion().build, platform::HostSysInfo::windowsVersion.build);
        QCOMPARE(host.nativeArchitecture(), platform::HostSysInfo::architectureFromMachine(QString::fromLatin1(info.machine)));
    }

    void overridesNestAndRestore()
    {
        // Kept to compare addresses at the end.
        platform::SysInfo &host = platform::sysInfo();
        FakeSysInfo outer({5, 1, 2600});
        outer.name = QStringLiteral("OUTER");
        {
            // The replacement lasts as long as this object. The fake is declared outside the block
            // and so outlives it.
            platform::Override<platform::SysInfo> first(outer);
            QCOMPARE(platform::sysInfo().computerName(), QStringLiteral("OUTER"));
            FakeSysInfo inner({5, 1, 2600});
            inner.name = QStringLiteral("INNER");
            {
                platform::Override<platform::SysInfo> second(inner);
                QCOMPARE(platform::sysInfo().computerName(), QStringLiteral("INNER"));
                QCOMPARE(platform::sysInfo().osVersion().build, 2600u);
            }
            // Leaving the inner scope brings back the outer fake, not the host.
            QCOMPARE(platform::sysInfo().computerName(), QStringLiteral("OUTER"));
        }
        // Comparing addresses shows that the very same object is back, not just one with equal
        // answers.
        QCOMPARE(&platform::sysInfo(), &host);
    }
};

QTEST_GUILESS_MAIN(TestSysInfo)
#include "tst_sysinfo.moc"
