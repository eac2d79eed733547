/*
 * Creates a network namespace named after the process id, moves the calling thread into it and
 * takes it down again on destruction. The constructor notes a failure in skip when no namespace
 * could be had, and in failure when a later step broke. All ip commands go through run, which
 * forks and waits. The destructor acts only if the namespace was created: it returns to the old
 * one, kills what still runs inside and deletes the name.
 */
#include "testnamespace.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Returns -1 when the fork or the wait fails or a signal ended the child. A program that cannot be
// started gives 127, so callers see it as a failed command.
int TestNamespace::run(const std::vector<std::string> &arguments, int mountNamespace, int netNamespace)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (mountNamespace >= 0)
            ::setns(mountNamespace, CLONE_NEWNS);
        if (netNamespace >= 0)
            ::setns(netNamespace, CLONE_NEWNET);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        std::vector<char *> argv;
        for (const std::string &a : arguments)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TestNamespace::TestNamespace(const QString &namePrefix, const QString &program)
    : prefix(namePrefix.toStdString())
{
    name = prefix + std::to_string(::getpid());
    if (::geteuid() != 0) {
        skip = QStringLiteral("network namespaces need root");
        return;
    }
    removeStale(program.toStdString());
    if (run({"ip", "netns", "add", name}) != 0) {
        skip = QStringLiteral("cannot create network namespaces (ip netns add failed)");
        return;
    }
    // Set before the remaining steps, so that the destructor deletes the namespace even when one
    // of them fails.
    made = true;
    if (run({"ip", "-n", name, "link", "set", "lo", "up"}) != 0) {
        failure = QStringLiteral("cannot bring up the loopback interface of ") + namespaceName();
        return;
    }
    // A kernel without ESP refuses such a state.
    kernelEsp = run({"ip", "-n", name, "xfrm", "state", "add", "src", "10.0.0.1", "dst", "10.0.0.2", "proto", "esp", "spi",
                     "0x100", "mode", "tunnel", "aead", "rfc4106(gcm(aes))", "0x0102030405060708090a0b0c0d0e0f1011121314",
                     "128"})
        == 0;
    run({"ip", "-n", name, "xfrm", "state", "flush"});
    // Has to be opened before the switch below; afterwards the same path would name the new
    // namespace.
    rootNet = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int lab = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (lab < 0 || ::setns(lab, CLONE_NEWNET) != 0)
        failure = QStringLiteral("cannot join the namespace: ") + QString::fromLocal8Bit(std::strerror(errno));
    if (lab >= 0)
        ::close(lab);
}

TestNamespace::~TestNamespace()
{
    if (!made)
        return;
    if (rootNet >= 0)
        ::setns(rootNet, CLONE_NEWNET);
    // A process left inside would keep the namespace alive after its name is gone.
    killProcessesIn("/var/run/netns/" + name);
    run({"ip", "netns", "del", name});
}

void TestNamespace::removeStale(const std::string &program) const
{
    DIR *folder = ::opendir("/var/run/netns");
    if (!folder)
        return;
    // Collected first and deleted after the folder is closed, so that it does not change while it
    // is being read.
    std::vector<std::string> stale;
    while (const dirent *entry = ::readdir(folder)) {
        const std::string entryName = entry->d_name;
        if (entryName.rfind(prefix, 0) != 0)
            continue;
        const std::string pid = entryName.substr(prefix.size());
        // With the prefix "norvane-x-", "norvane-x-4242" yields 4242, while "norvane-x-lab" is
        // left alone.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The entry is kept only while that process runs an executable whose path contains
        // program; a vanished process or a reused id makes it stale. readlink writes no
        // terminator, hence the cut to size.
        std::string exe(4096, '\0');
        const ssize_t size = ::readlink(("/proc/" + pid + "/exe").c_str(), &exe[0], exe.size());
        if (size > 0 && exe.substr(0, std::size_t(size)).find(program) != std::string::npos)
            continue;
        stale.push_back(entryName);
    }
    ::closedir(folder);
    for (const std::string &entryName : stale) {
        std::fprintf(stderr, "removing %s, left by a killed run\n", entryName.c_str());
        killProcessesIn("/var/run/netns/" + entryName);
        run({"ip", "netns", "del", entryName});
    }
}

void TestNamespace::killProcessesIn(const std::string &path)
{
    struct stat target;
    if (::stat(path.c_str(), &target) != 0)
        return;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return;
    while (const dirent *entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || std::stol(pid) == ::getpid())
            continue;
        struct stat status;
        // Device and inode together identify a namespace. A process that ended meanwhile fails the
        // stat and is passed over.
        if (::stat(("/proc/" + pid + "/ns/net").c_str(), &status) == 0 && status.st_ino == target.st_ino
            && status.st_dev == target.st_dev)
            ::kill(pid_t(std::stol(pid)), SIGKILL);
    }
    ::closedir(proc);
}
