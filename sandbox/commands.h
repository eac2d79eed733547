#pragma once

#include <string>
#include <vector>

// Programs the VPN server runs (ip, swanctl), started without a shell: every
// argument reaches the program as it is.
namespace commands {

struct Result
{
    // The exit code; -1 when the program could not be started or did not
    // exit by itself.
    int status = -1;
    // Standard output and standard error together.
    std::string output;
    bool ok() const { return status == 0; }
};

// Runs arguments[0] (looked up in PATH) with the rest as its arguments and
// the sandbox's environment plus extraEnvironment ("NAME=value"); waits up
// to timeoutSeconds, then kills it.
Result run(const std::vector<std::string> &arguments, const std::vector<std::string> &extraEnvironment = {},
           int timeoutSeconds = 30);

// The first line of a command's output, for messages.
std::string firstLine(const std::string &output);

// The path of program: itself when it names an executable file, else the
// first executable of that name in PATH or in /usr/sbin and /sbin (where
// the network tools live, often outside a user's PATH). Empty when none.
std::string findProgram(const std::string &program);

} // namespace commands
