/*
 * Runs a strongSwan charon as a child process with its files under one folder. start() writes the
 * configuration from the current settings, launches the daemon through unshare, inside a named
 * network namespace if one was given, and polls the control socket until a request is answered.
 * swanctl() then runs the command-line tool against that same socket. Setters therefore have to be
 * called before start(). kill() ends the daemon, and the destructor calls it too.
 */
#include "charondaemon.h"

#include "platform/host/viciclient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

CharonDaemon::CharonDaemon(const QString &folder, const QString &netns)
    : dir(folder)
    , namespaceName(netns)
{
    // Creates the folders up front; swanctl() later names the swanctl one as SWANCTL_DIR. mkpath
    // also succeeds for a folder that exists, so the same folder can be used again.
    QDir().mkpath(dir);
    QDir().mkpath(dir + QStringLiteral("/run"));
    for (const char *sub : {"x509", "x509ca", "x509ocsp", "x509aa", "x509ac", "x509crl", "pubkey", "rsa", "ecdsa",
                            "bliss", "pkcs8", "pkcs12", "private"})
        QDir().mkpath(dir + QStringLiteral("/swanctl/") + QLatin1String(sub));
}

CharonDaemon::~CharonDaemon()
{
    kill();
}

// Gives the first obstacle found, so a test can skip with that text.
QString CharonDaemon::unavailableReason()
{
    if (::geteuid() != 0)
        return QStringLiteral("charon needs root (network namespaces, its own /run)");
    if (!QFile::exists(QLatin1String(binary)))
        return QStringLiteral("strongSwan's charon is not installed (") + QLatin1String(binary) + QLatin1Char(')');
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        return QStringLiteral("unshare is not installed");
    return {};
}

void CharonDaemon::writeConfig() const
{
    // The first kernel interface loaded handles the SAs: the user-space one
    // has to come before the netlink one.
    const QByteArray plugins = QByteArray("random nonce x509 revocation constraints pubkey pkcs1 pkcs7 pkcs8 pkcs12 pem "
                                          "openssl gmp curve25519 hmac kdf gcm aes sha1 sha2 ")
        + (userSpaceEsp ? "kernel-libipsec " : "") + "kernel-netlink socket-default vici attr";
    QFile file(configPath());
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write("charon {\n  load = " + plugins + "\n  install_routes = yes\n" + extra
               + "\n  plugins {\n    vici {\n      socket = unix://" + QFile::encodeName(socketPath())
               + "\n    }\n  }\n  filelog {\n    main {\n      path = " + QFile::encodeName(logPath())
               + "\n      flush_line = yes\n      default = 1\n    }\n  }\n  syslog {\n    daemon {\n"
                 "      default = -1\n    }\n  }\n}\n");
}

bool CharonDaemon::start(int timeoutMs)
{
    why.clear();
    // A running daemon is left alone, and its configuration is not rewritten.
    if (isRunning())
        return true;
    writeConfig();
    // A killed daemon leaves its socket file behind. Removing it keeps the existence test below
    // from seeing the old one.
    QFile::remove(socketPath());
    // The private /run keeps the daemon's pid file and default socket away
    // from any charon of the machine.
    const QString script = QStringLiteral("mount -t tmpfs tmpfs /run && exec %1").arg(QLatin1String(binary));
    // unshare, "ip netns exec" and the script's exec each replace their own process, so the child
    // that kill() signals is charon itself and not a shell around it. Private propagation keeps
    // the tmpfs on /run from showing up in the host's mounts. Only the unnamed case passes --net,
    // as a named namespace has been entered already.
    QStringList arguments;
    QString program;
    if (namespaceName.isEmpty()) {
        program = QStringLiteral("unshare");
        arguments << QStringLiteral("--net") << QStringLiteral("--mount") << QStringLiteral("--propagation")
                  << QStringLiteral("private") << QStringLiteral("sh") << QStringLiteral("-c") << script;
    } else {
        program = QStringLiteral("ip");
        arguments << QStringLiteral("netns") << QStringLiteral("exec") << namespaceName << QStringLiteral("unshare")
                  << QStringLiteral("--mount") << QStringLiteral("--propagation") << QStringLiteral("private")
                  << QStringLiteral("sh") << QStringLiteral("-c") << script;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("STRONGSWAN_CONF"), configPath());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(dir + QStringLiteral("/charon.out"), QIODevice::Append);
    process.start(program, arguments);
    // This shows only that unshare or ip was launched; a failing mount comes later and lands in
    // charon.out.
    if (!process.waitForStarted(5000)) {
        why = QStringLiteral("charon did not start: ") + process.errorString();
        return false;
    }
    // The daemon has no way to say it is ready but its socket: poll it.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (process.state() == QProcess::NotRunning) {
            why = QStringLiteral("charon exited; see ") + dir + QStringLiteral("/charon.out");
            return false;
        }
        // A socket file alone does not count as ready: the daemon must also answer a version
        // request. Each round tries with a new client.
        platform::ViciClient client(socketPath());
        platform::ViciMessage reply;
        if (QFile::exists(socketPath()) && client.open(500) && client.request("version", {}, &reply, 1000))
            return true;
        QThread::msleep(20);
    }
    why = QStringLiteral("charon's socket did not answer in time");
    // A daemon that is too slow is ended, so a false result leaves none running in the background.
    kill();
    return false;
}

void CharonDaemon::kill()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    // Waiting also lets QProcess notice the end, which isRunning() and the next start() rely on.
    process.waitForFinished(5000);
}

bool CharonDaemon::swanctl(const QStringList &arguments, QByteArray *output) const
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("STRONGSWAN_CONF"), configPath());
    environment.insert(QStringLiteral("SWANCTL_DIR"), dir + QStringLiteral("/swanctl"));
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("swanctl"),
               QStringList(arguments) << QStringLiteral("--uri") << QStringLiteral("unix://") + socketPath());
    // A tool that cannot start or runs longer than 30 seconds gives false here. Output is read
    // before the verdict, so the caller gets the error text as well, with stderr merged in.
    const bool finished = tool.waitForFinished(30000);
    if (output)
        *output = tool.readAll();
    return finished && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}
