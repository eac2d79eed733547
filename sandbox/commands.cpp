/*
 * Starts a program straight from an argument list, gathers everything it prints through one pipe
 * and reports how it ended. run() builds the arguments, the environment and the file actions,
 * reads the pipe until end of file or the deadline, and then reaps the child, which it kills first
 * when the time ran out. firstLine() shortens such output for a message, and findProgram() tells
 * beforehand where a program would be found.
 */
#include "commands.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace commands {

Result run(const std::vector<std::string> &arguments, const std::vector<std::string> &extraEnvironment,
           int timeoutSeconds)
{
    Result result;
    if (arguments.empty())
        return result;
    int pipeEnds[2];
    // The flag keeps both ends out of other programs started meanwhile; a stray copy of the write
    // end would hold back the end of file. The copies made by dup2 below do not carry it.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        result.output = std::strerror(errno);
        return result;
    }
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char **variable = environ; *variable; ++variable)
        environment.emplace_back(*variable);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    // Taken only when environment is complete: a later insertion could move the strings and leave
    // these pointers dangling.
    std::vector<char *> envp;
    for (const std::string &variable : environment)
        envp.push_back(const_cast<char *>(variable.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads its input gets end of file at once instead of waiting on the sandbox's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    // The stop signals are blocked in every thread of the sandbox; the
    // program gets the default mask.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t child = -1;
    // The error number is the return value; errno is not used for it.
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    // The write end is closed here as well: while the sandbox held it, the loop below would never
    // see end of file.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        result.output = arguments[0] + ": " + std::strerror(spawned);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool timedOut = false;
    for (;;) {
        // Worked out anew each round, so output does not extend the limit: after 29 of 30 seconds,
        // poll waits one more at most.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd readable{pipeEnds[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[4096];
        // Reading goes on when the output is full, or the program would block on a full pipe. The
        // size is tested before appending, so the output can pass 1 MiB by up to 4095 bytes.
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // A chatty program is cut, not allowed to fill the memory.
        if (result.output.size() < 1024 * 1024)
            result.output.append(buffer, std::size_t(got));
    }
    ::close(pipeEnds[0]);
    if (timedOut)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit code 3 gives 3; death by a signal or a timeout gives -1.
    result.status = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string firstLine(const std::string &output)
{
    const std::size_t end = output.find('\n');
    return end == std::string::npos ? output : output.substr(0, end);
}

std::string findProgram(const std::string &program)
{
    auto executable = [](const std::string &path) {
        struct stat status;
        // Directories can pass the X_OK test too, hence the check for a regular file.
        return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (program.find('/') != std::string::npos)
        return executable(program) ? program : std::string();
    const char *path = std::getenv("PATH");
    const std::string folders = std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
    std::size_t start = 0;
    // With "/a:/b" (size 5) start goes 0, 3, 6 and the loop ends; min() turns the missing last
    // colon into the size.
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        // Empty and relative entries are skipped, so the result does not depend on the current
        // directory.
        if (!folder.empty() && folder[0] == '/' && executable(folder + "/" + program))
            return folder + "/" + program;
        start = end + 1;
    }
    return {};
}

} // namespace commands
