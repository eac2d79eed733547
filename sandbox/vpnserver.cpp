/*
 * Runs strongSwan's charon as a child process in a network namespace of its own and drives it
 * through swanctl. start removes stale leftovers, makes the network, writes the configuration and
 * launches charon, in that order because the later steps use what the earlier ones made; stop ends
 * charon before its namespace goes. The public calls that change the responder take one mutex that
 * is not recursive, and the private helpers expect it to be held, so a helper must not call them.
 * Forking happens on a long-lived thread fed through a queue with its own lock. The field charon
 * holds the child's process id, or -1 when there is none to reap.
 */
#include "vpnserver.h"

#include "authority.h"
#include "commands.h"
#include "files.h"
#include "store.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <future>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

namespace {

const std::vector<std::string> serverNames{"US", "UK"};

// How long charon may take to open its control socket.
constexpr auto startTime = std::chrono::seconds(20);

// Connects instead of looking for the file, because connect succeeds only once a process is
// listening on the socket.
bool socketAnswers(const std::string &path)
{
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the last byte is left out of the copy, so the path stays
    // terminated. start has refused any path that would be cut here: with the 108 bytes Linux
    // gives sun_path, at most 107 characters.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool connected = ::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(socket);
    return connected;
}

// Keeps the end of a log for an error message, since the reason for a failure tends to be in its
// last lines. With a limit of 2000, a file of 5000 bytes is returned from offset 3000 and a
// shorter one whole.
std::string tail(const std::string &path, std::size_t bytes)
{
    std::string content;
    files::read(path, &content);
    return content.size() > bytes ? content.substr(content.size() - bytes) : content;
}

// Gives the body of one connection block, which writeFiles wraps in a serverN section. The pool
// name and the two .pem names must match what writeFiles writes. The address is also the server's
// identity, so the certificate has to cover it. With strict revocation a client is refused when
// its status cannot be established, so charon needs a current revocation list at all times.
std::string connection(const std::string &address)
{
    // The client asks for all traffic; the responder narrows it to the
    // network behind it. A client that comes again replaces its old session.
    return "    version = 2\n"
           "    local_addrs = " + address + "\n"
           "    pools = clients\n"
           "    unique = replace\n"
           "    dpd_delay = 30s\n"
           "    send_cert = always\n"
           "    local {\n"
           "      auth = pubkey\n"
           "      certs = server.pem\n"
           "      id = " + address + "\n"
           "    }\n"
           "    remote {\n"
           "      auth = pubkey\n"
           "      cacerts = ca.pem\n"
           "      revocation = strict\n"
           "    }\n"
           "    children {\n"
           "      behind {\n"
           "        local_ts = " + VpnNetwork::behindNetwork + "\n"
           "        dpd_action = clear\n"
           "      }\n"
           "    }\n";
}

} // namespace

// network is built from ipPath, so ipPath has to stay declared before it. The thread is started in
// the body and not in the initializer list, because the lock, condition and queue it uses are
// declared after launcher and would not exist yet.
VpnServer::VpnServer(Store &store, const Authority &authority)
    : store(store)
    , authority(authority)
    , ipPath(commands::findProgram("ip"))
    , swanctlPath(commands::findProgram("swanctl"))
    , network(ipPath)
{
    launcher = std::thread([this] {
        std::unique_lock<std::mutex> guard(tasksLock);
        for (;;) {
            // The predicate is checked before sleeping, so a task queued before the thread gets
            // here is not missed.
            tasksChanged.wait(guard, [this] { return quitting || !tasks.empty(); });
            // An empty queue here means quitting is set; tasks still queued at that moment are run
            // first.
            if (tasks.empty())
                return;
            const std::function<void()> task = std::move(tasks.front());
            tasks.pop_front();
            // The lock is released while the task runs, so that other threads can queue theirs in
            // the meantime.
            guard.unlock();
            task();
            guard.lock();
        }
    });
}

VpnServer::~VpnServer()
{
    // Has to come while the launcher thread still lives: charon gets SIGKILL when that thread
    // ends, and would then have no chance to take leave of its clients.
    stop();
    {
        std::lock_guard<std::mutex> guard(tasksLock);
        // Set under the lock, so that the change cannot fall between the launcher's check of its
        // predicate and its going to sleep, which would lose the wake-up.
        quitting = true;
    }
    tasksChanged.notify_all();
    launcher.join();
}

// Reports the first obstacle only. start asks again before it touches the network, so a machine
// that cannot run the server is left as it was.
std::string VpnServer::unavailableReason()
{
    if (::geteuid() != 0)
        return "it needs root (network namespaces, a veth pair, charon)";
    if (::access(charonPath, X_OK) != 0)
        return std::string("strongSwan's charon is not installed (") + charonPath
               + "; Debian: strongswan-charon libstrongswan-standard-plugins libcharon-extra-plugins)";
    if (commands::findProgram("swanctl").empty())
        return "swanctl is not installed (Debian: strongswan-swanctl)";
    if (commands::findProgram("ip").empty())
        return "ip is not installed (Debian: iproute2)";
    return {};
}

// The queued lambda refers to this call's locals, so the call must not return before the task has
// run. Calling it from the launcher thread would wait forever, and a task must not throw, as
// nothing on that thread catches it.
void VpnServer::onLauncher(const std::function<void()> &task)
{
    std::promise<void> done;
    {
        std::lock_guard<std::mutex> guard(tasksLock);
        tasks.push_back([&task, &done] {
            task();
            done.set_value();
        });
    }
    tasksChanged.notify_all();
    done.get_future().wait();
}

bool VpnServer::start(const std::string &dataFolder, std::string *error, std::vector<std::string> *removed)
{
    std::lock_guard<std::mutex> guard(lock);
    // Set before anything else because socketPath() and logPath() are derived from it.
    folder = dataFolder;
    const std::string reason = unavailableReason();
    if (!reason.empty()) {
        *error = reason;
        return false;
    }
    // charon's control socket path must fit a socket address.
    if (socketPath().size() >= sizeof(sockaddr_un::sun_path)) {
        *error = "the data folder's path is too long for charon's control socket: " + socketPath();
        return false;
    }
    *removed = network.removeStale();
    if (!files::prepareFolder(folder, error) || !network.make(error))
        return false;
    if (!writeFiles(error) || !launch(error)) {
        // When launch failed it has already ended charon, and this call then does nothing.
        endResponder(false);
        network.remove();
        return false;
    }
    return true;
}

// May be called twice or without a start, which the destructor relies on: both steps do nothing
// when there is nothing to end or remove.
void VpnServer::stop()
{
    std::lock_guard<std::mutex> guard(lock);
    // Told to go, charon says goodbye to its clients first.
    endResponder(true);
    network.remove();
}

// Only the process goes. The namespace, the link and the files stay, so that startResponder can
// launch a new charon on the same addresses.
bool VpnServer::stopResponder(std::string *error)
{
    std::lock_guard<std::mutex> guard(lock);
    if (charon <= 0) {
        *error = "the responder is not running";
        return false;
    }
    endResponder(false);
    return true;
}

// Reuses the configuration and the server certificate that start wrote; launch itself renews only
// the revocation list.
bool VpnServer::startResponder(std::string *error)
{
    std::lock_guard<std::mutex> guard(lock);
    if (network.namespaceName().empty()) {
        *error = "the VPN server was not started";
        return false;
    }
    if (charon > 0) {
        *error = "the responder is running";
        return false;
    }
    return launch(error);
}

// Also collects a charon that ended by itself: waitpid returns its id once, and charon becomes -1,
// after which startResponder no longer takes it for running.
bool VpnServer::responderRunning()
{
    std::lock_guard<std::mutex> guard(lock);
    if (charon > 0 && ::waitpid(charon, nullptr, WNOHANG) == charon)
        charon = -1;
    return charon > 0;
}

std::vector<std::pair<std::string, std::string>> VpnServer::servers() const
{
    std::vector<std::pair<std::string, std::string>> list;
    const std::vector<std::string> addresses = VpnNetwork::serverAddresses();
    for (std::size_t i = 0; i < addresses.size(); ++i)
        list.emplace_back(serverNames.at(i), addresses[i]);
    return list;
}

// Writes everything charon and swanctl read. Both servers share one certificate, issued for all
// the addresses together, and the same address pool.
bool VpnServer::writeFiles(std::string *error)
{
    const std::string swanctlFolder = folder + "/swanctl";
    // swanctl looks into each of these and complains of any that is missing.
    for (const char *sub : {"", "/x509", "/x509ca", "/x509ocsp", "/x509aa", "/x509ac", "/x509crl", "/pubkey", "/rsa",
                            "/ecdsa", "/bliss", "/pkcs8", "/pkcs12", "/private"}) {
        // The empty name comes first in the list, so the swanctl folder itself exists before its
        // subfolders are made.
        if (!files::prepareFolder(swanctlFolder + sub, error))
            return false;
    }
    std::string certificate;
    std::string key;
    std::string ca;
    if (!authority.issueVpnServer(VpnNetwork::serverAddresses(), &certificate, &key)) {
        *error = "unable to issue the VPN server's certificate";
        return false;
    }
    if (!files::read(authority.caPath(), &ca)) {
        *error = "unable to read " + authority.caPath();
        return false;
    }

    // The first kernel interface loaded handles the SAs: the user-space one
    // has to come before the netlink one.
    const std::string plugins = std::string("random nonce x509 revocation constraints pubkey pkcs1 pkcs7 pkcs8 pkcs12 "
                                            "pem openssl gmp curve25519 hmac kdf gcm aes sha1 sha2 ")
        + (network.kernelEsp() ? "" : "kernel-libipsec ") + "kernel-netlink socket-default vici attr";
    const std::string configuration = "# Written by norvane-sandbox at every start.\n"
                                      "charon {\n"
                                      "  load = " + plugins + "\n"
                                      "  install_routes = yes\n"
                                      "  plugins {\n"
                                      "    vici {\n"
                                      "      socket = unix://" + socketPath() + "\n"
                                      "    }\n"
                                      "  }\n"
                                      "  filelog {\n"
                                      "    main {\n"
                                      "      path = " + logPath() + "\n"
                                      "      flush_line = yes\n"
                                      "      default = 1\n"
                                      "    }\n"
                                      "  }\n"
                                      "  syslog {\n"
                                      "    daemon {\n"
                                      "      default = -1\n"
                                      "    }\n"
                                      "  }\n"
                                      "}\n";
    const std::vector<std::string> addresses = VpnNetwork::serverAddresses();
    std::string connections = "# Written by norvane-sandbox at every start.\nconnections {\n";
    for (std::size_t i = 0; i < addresses.size(); ++i)
        connections += "  server" + std::to_string(i + 1) + " {\n" + connection(addresses[i]) + "  }\n";
    connections += std::string("}\npools {\n  clients {\n    addrs = ") + VpnNetwork::poolRange + "\n  }\n}\n";

    // The chain stops at the first write that fails, so *error describes that one.
    return files::writeAtomically(folder + "/strongswan.conf", configuration, error)
        && files::writeAtomically(swanctlFolder + "/swanctl.conf", connections, error)
        && files::writeAtomically(swanctlFolder + "/x509ca/ca.pem", ca, error)
        && files::writeAtomically(swanctlFolder + "/x509/server.pem", certificate, error)
        && files::writeAtomically(swanctlFolder + "/private/server.pem", key, error) && writeRevocations(error);
}

// List numbers follow the clock in thousands and climb by one within a second. At Unix time
// 1700000000 the first list gets 1700000000000, a second one in that same second 1700000000001,
// and one made a second later 1700000001000. If the clock is set back while the sandbox runs, the
// number still grows by one each time.
bool VpnServer::writeRevocations(std::string *error)
{
    std::vector<Authority::Revocation> revoked;
    for (const Store::Revocation &entry : store.revokedCertificates())
        revoked.push_back({entry.serial, entry.time, entry.replaced});
    // A newer list must carry a higher number, also across restarts.
    crlNumber = std::max<std::int64_t>(crlNumber + 1, std::int64_t(std::time(nullptr)) * 1000);
    const std::string list = authority.revocationList(revoked, crlNumber);
    // A list without any entries is still a signed document, so an empty string means that it
    // could not be made.
    if (list.empty()) {
        *error = "unable to make the revocation list";
        return false;
    }
    return files::writeAtomically(folder + "/swanctl/x509crl/sandbox.crl", list, error);
}

bool VpnServer::refreshRevocations(std::string *error)
{
    std::lock_guard<std::mutex> guard(lock);
    // Success without work: launch writes the list itself before charon is given its credentials.
    if (folder.empty() || network.namespaceName().empty())
        return true;
    if (!writeRevocations(error))
        return false;
    // A responder that is down reads the file when it starts. charon keeps
    // every list whose signature it has checked in a cache, and takes the
    // first valid one it finds there, which may be an older one: the cache
    // goes, so that the new list is the one consulted.
    return charon <= 0
        || (swanctl({"--load-creds", "--noprompt"}, error) && swanctl({"--flush-certs", "--type", "x509crl"}, error));
}

// The two variables and --uri point swanctl at this sandbox's files and socket instead of the
// machine's own strongSwan. arguments must not be empty, because the error message quotes its
// first element.
bool VpnServer::swanctl(const std::vector<std::string> &arguments, std::string *error)
{
    std::vector<std::string> command{swanctlPath};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back("--uri");
    command.push_back("unix://" + socketPath());
    const commands::Result result = commands::run(
        command, {"STRONGSWAN_CONF=" + folder + "/strongswan.conf", "SWANCTL_DIR=" + folder + "/swanctl"});
    if (!result.ok()) {
        *error = "swanctl " + arguments.front() + " failed: " + result.output;
        return false;
    }
    return true;
}

// Returns true only once charon answers and has its configuration loaded; on failure no charon is
// left running. The caller makes sure that none runs before, since the stored process id is
// overwritten.
bool VpnServer::launch(std::string *error)
{
    // Everything the child needs is made before it forks: between fork and
    // exec a threaded program may only make system calls.
    const int netns = ::open(network.namespacePath().c_str(), O_RDONLY | O_CLOEXEC);
    const std::string outputPath = folder + "/charon.out";
    // Takes what charon prints before its own log is open. Appending keeps the output of earlier
    // launches.
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (netns < 0 || output < 0) {
        *error = std::string("unable to prepare charon's start: ") + std::strerror(errno);
        if (netns >= 0)
            ::close(netns);
        if (output >= 0)
            ::close(output);
        return false;
    }
    ::unlink(socketPath().c_str());
    const std::string configuration = "STRONGSWAN_CONF=" + folder + "/strongswan.conf";
    const std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    // These arrays point into the strings above, which must stay alive until the child has called
    // execve.
    char *const argv[] = {const_cast<char *>("charon"), nullptr};
    char *const envp[] = {const_cast<char *>(configuration.c_str()), const_cast<char *>(path.c_str()), nullptr};
    // Lets the child notice that the sandbox died between the fork and the prctl call, in which
    // case no death signal would come.
    const pid_t parent = ::getpid();

    pid_t child = -1;
    int forkError = 0;
    // The lambda goes on in two processes. The parent's side returns at once; the child never
    // returns and ends in execve or in _exit, whose code names the failed step: 126 the death
    // signal, 125 the namespaces and mounts, 124 the standard streams, 127 the exec. The mounts
    // are made private before /run is covered, so that the new /run does not spread to the host.
    onLauncher([&] {
        child = ::fork();
        if (child < 0)
            forkError = errno;
        if (child != 0)
            return;
        // Dies with the thread that started it, which lives as long as the
        // sandbox: a killed sandbox leaves no charon behind.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(126);
        // Blocked and ignored signals survive an exec, so both are reset; otherwise charon would
        // inherit the sandbox's settings.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // A /run of its own keeps its pid file and default socket away from
        // any other charon of the machine.
        if (::setns(netns, CLONE_NEWNET) != 0 || ::unshare(CLONE_NEWNS) != 0
            || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            ::_exit(125);
        // The copies dup2 makes do not carry close-on-exec, so the output file survives as
        // descriptors 1 and 2. Everything from 3 up is closed afterwards, including what other
        // threads had open at the fork.
        const int input = ::open("/dev/null", O_RDONLY);
        if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0)
            ::_exit(124);
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
        ::execve(VpnServer::charonPath, argv, envp);
        ::_exit(127);
    });
    ::close(netns);
    ::close(output);
    if (child < 0) {
        *error = std::string("unable to start charon: ") + std::strerror(forkError);
        return false;
    }
    // Stored before the waiting starts, so that endResponder can reach the process if a later step
    // fails.
    charon = child;

    const auto deadline = std::chrono::steady_clock::now() + startTime;
    while (!socketAnswers(socketPath())) {
        int status = 0;
        // The number reported is the raw wait status, not the exit code: a child that left with
        // 125 shows as 125 * 256 = 32000, one killed by SIGKILL as 9.
        if (::waitpid(charon, &status, WNOHANG) == charon) {
            charon = -1;
            *error = "charon ended at its start (status " + std::to_string(status) + "): " + tail(outputPath, 2000)
                     + tail(logPath(), 2000);
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            *error = "charon's control socket did not answer in time: " + tail(logPath(), 2000);
            endResponder(false);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A fresh charon knows no connections, pools or credentials, so they are loaded after every
    // launch. The list is written first because --load-all reads it along with the certificates.
    if (!writeRevocations(error) || !swanctl({"--load-all", "--noprompt"}, error)) {
        endResponder(false);
        return false;
    }
    return true;
}

// Leaves charon at -1 with the process reaped. Until it is reaped its id cannot pass to another
// process, so the signals sent here reach charon only.
void VpnServer::endResponder(bool graceful)
{
    if (charon <= 0)
        return;
    ::kill(charon, graceful ? SIGTERM : SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // Zero means still running. Both the child's id and -1, for no such child, end the loop.
    while (::waitpid(charon, &status, WNOHANG) == 0) {
        // After five seconds SIGKILL follows, which cannot be ignored, so the wait after it may
        // block.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(charon, SIGKILL);
            ::waitpid(charon, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    charon = -1;
}
