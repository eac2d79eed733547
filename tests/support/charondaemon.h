#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// One charon of strongSwan for a test: its own configuration, log and
// control socket in folder, its own /run (so several daemons do not meet
// over the pid file), inside the named network namespace or, without one,
// in a fresh private namespace that only it uses.
//
//     CharonDaemon charon(dir + "/charon");
//     QVERIFY2(charon.start(), qPrintable(charon.error()));
//     ViciClient client(charon.socketPath());
class CharonDaemon final
{
public:
    static constexpr const char *binary = "/usr/lib/ipsec/charon";

    explicit CharonDaemon(const QString &folder, const QString &netns = {});
    ~CharonDaemon();
    Q_DISABLE_COPY_MOVE(CharonDaemon)

    // Empty when this machine can run a charon for tests (root, the binary
    // and unshare present), else the reason why not.
    static QString unavailableReason();

    // The user-space ESP of kernel-libipsec, for kernels without ESP.
    void setUserSpaceEsp(bool on) { userSpaceEsp = on; }
    // Lines added inside "charon { }" of strongswan.conf.
    void setExtraSettings(const QByteArray &settings) { extra = settings; }

    // Starts the daemon and waits until its socket answers.
    bool start(int timeoutMs = 15000);
    // SIGKILL, as a crash or a power cut would end it; waits for the end.
    void kill();
    bool isRunning() const { return process.state() != QProcess::NotRunning; }

    QString folder() const { return dir; }
    QString socketPath() const { return dir + QStringLiteral("/charon.vici"); }
    QString logPath() const { return dir + QStringLiteral("/charon.log"); }
    QString configPath() const { return dir + QStringLiteral("/strongswan.conf"); }
    QString error() const { return why; }

    // Runs swanctl against this daemon with SWANCTL_DIR=folder/swanctl;
    // false when it fails, with its output in *output.
    bool swanctl(const QStringList &arguments, QByteArray *output = nullptr) const;

private:
    void writeConfig() const;

    QString dir;
    QString namespaceName;
    bool userSpaceEsp = false;
    QByteArray extra;
    QProcess process;
    QString why;
};
