#include "vpnnetwork.h"

#include "commands.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *netnsFolder = "/var/run/netns";
// Shortened by the kernel to 15 characters, which this name has exactly.
constexpr const char *sandboxCommand = "norvane-sandbox";

// The pid in a name made of prefix and decimal digits; 0 when it is not one.
pid_t pidIn(const std::string &name, const std::string &prefix)
{
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    pid_t pid = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid;
}

// Whether pid is a running sandbox: a pid that came back as another program
// does not count, nor a killed one that nobody has reaped yet.
bool sandboxRuns(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line))
        return false;
    // "pid (command) state ...", where the command may hold spaces and
    // parentheses of its own.
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= line.size())
        return false;
    const char state = line[close + 2];
    return line.substr(open + 1, close - open - 1) == sandboxCommand && state != 'Z' && state != 'X';
}

std::vector<std::string> folderEntries(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *folder = ::opendir(path.c_str())) {
        while (const dirent *entry = ::readdir(folder)) {
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        }
        ::closedir(folder);
    }
    return names;
}

// Ends every process whose network namespace is the one mounted at path.
void killProcessesIn(const std::string &path)
{
    struct stat target;
    if (::stat(path.c_str(), &target) != 0)
        return;
    for (const std::string &entry : folderEntries("/proc")) {
        if (entry.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat status;
        if (::stat(("/proc/" + entry + "/ns/net").c_str(), &status) == 0 && status.st_ino == target.st_ino
            && status.st_dev == target.st_dev)
            ::kill(pid_t(std::stol(entry)), SIGKILL);
    }
}

// The interface names of "ip -o link" lines ("5: nvvpn12@if4: <...").
std::vector<std::string> linkNames(const std::string &output)
{
    std::vector<std::string> names;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t start = line.find(": ");
        if (start == std::string::npos)
            continue;
        const std::size_t end = line.find_first_of("@:", start + 2);
        if (end != std::string::npos)
            names.push_back(line.substr(start + 2, end - start - 2));
    }
    return names;
}

// The lines of an "ip" listing that mention an address of the block.
std::vector<std::string> linesInBlock(const std::string &output)
{
    std::vector<std::string> found;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            if (word.compare(0, 6, "10.77.") == 0) {
                found.push_back(line);
                break;
            }
        }
    }
    return found;
}

} // namespace

VpnNetwork::VpnNetwork(const std::string &ip) : ipPath(ip) { }

VpnNetwork::~VpnNetwork()
{
    remove();
}

bool VpnNetwork::ip(const std::vector<std::string> &arguments, std::string *error) const
{
    std::vector<std::string> command{ipPath};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const commands::Result result = commands::run(command);
    if (!result.ok() && error) {
        std::string text;
        for (const std::string &argument : command)
            text += (text.empty() ? "" : " ") + argument;
        *error = text + ": " + commands::firstLine(result.output);
    }
    return result.ok();
}

std::vector<std::string> VpnNetwork::removeStale()
{
    std::vector<std::string> removed;
    for (const std::string &entry : folderEntries(netnsFolder)) {
        const pid_t pid = pidIn(entry, namespacePrefix);
        // One named after this very sandbox was left by an earlier one that
        // had the same process id.
        if (pid == 0 || (pid != ::getpid() && sandboxRuns(pid)))
            continue;
        // A charon of a killed sandbox dies with it; one that did not, or
        // anything else started in there, would keep the namespace alive.
        killProcessesIn(std::string(netnsFolder) + "/" + entry);
        if (ip({"netns", "delete", entry}))
            removed.push_back("network namespace " + entry);
    }
    // The link goes with its namespace; one left on this side alone goes
    // now.
    const commands::Result links = commands::run({ipPath, "-o", "link", "show"});
    bool liveLink = false;
    for (const std::string &linkName : linkNames(links.output)) {
        const pid_t pid = pidIn(linkName, linkPrefix);
        if (pid == 0)
            continue;
        if (sandboxRuns(pid) && pid != ::getpid()) {
            liveLink = true;
            continue;
        }
        if (ip({"link", "delete", linkName}))
            removed.push_back("link " + linkName);
    }
    // The unreachable route belongs to the link of a live sandbox here, if
    // there is one; otherwise to one that was killed.
    if (!liveLink && commands::run({ipPath, "route", "show", "type", "unreachable", block}).output.find("10.77.")
                         != std::string::npos
        && ip({"route", "delete", "unreachable", block}))
        removed.push_back(std::string("route unreachable ") + block);
    return removed;
}

bool VpnNetwork::make(std::string *error)
{
    const std::string pid = std::to_string(::getpid());
    name = namespacePrefix + pid;
    link = linkPrefix + pid;

    // Another sandbox's VPN network on this side, or someone else's use of
    // the addresses, would take the packets meant for this one.
    const std::string addresses = commands::run({ipPath, "-4", "-o", "address", "show"}).output;
    const std::string routes = commands::run({ipPath, "-4", "route", "show", "table", "all"}).output;
    std::vector<std::string> taken = linesInBlock(addresses);
    for (const std::string &line : linesInBlock(routes))
        taken.push_back(line);
    if (!taken.empty()) {
        *error = std::string("the addresses ") + block + " are in use in this network namespace (another "
                 "norvane-sandbox --vpn?): " + taken.front();
        return false;
    }

    if (!ip({"netns", "add", name}, error)) {
        *error = "cannot make a network namespace: " + *error;
        return false;
    }
    madeNamespace = true;
    const std::vector<std::string> servers = serverAddresses();
    const std::vector<std::vector<std::string>> steps = {
        {"link", "add", link, "type", "veth", "peer", "name", "vpn0", "netns", name},
        {"address", "add", std::string(hostAddress) + "/24", "dev", link},
        {"link", "set", link, "up"},
        {"-n", name, "link", "set", "lo", "up"},
        {"-n", name, "address", "add", servers[0] + "/24", "dev", "vpn0"},
        {"-n", name, "address", "add", servers[1] + "/24", "dev", "vpn0"},
        {"-n", name, "link", "set", "vpn0", "up"},
        {"-n", name, "address", "add", std::string(behindAddress) + "/32", "dev", "lo"},
    };
    for (const auto &step : steps) {
        if (!ip(step, error)) {
            remove();
            return false;
        }
    }
    if (!ip({"route", "add", "unreachable", block}, error)) {
        remove();
        return false;
    }
    madeRoute = true;

    // A kernel without ESP refuses such a state; charon then does ESP in
    // user space. Tried inside the new namespace, so nothing else sees it.
    esp = ip({"-n", name, "xfrm", "state", "add", "src", servers[0], "dst", hostAddress, "proto", "esp", "spi",
              "0x100", "mode", "tunnel", "aead", "rfc4106(gcm(aes))", "0x0102030405060708090a0b0c0d0e0f1011121314",
              "128"});
    if (esp)
        ip({"-n", name, "xfrm", "state", "flush"});
    return true;
}

void VpnNetwork::remove()
{
    if (madeRoute)
        ip({"route", "delete", "unreachable", block});
    madeRoute = false;
    if (madeNamespace) {
        killProcessesIn(namespacePath());
        // The link's end on this side goes with its peer.
        ip({"netns", "delete", name});
    }
    madeNamespace = false;
}
