#pragma once

#include <string>
#include <vector>

// The network of the sandbox's VPN server: a network namespace of its own,
// joined to the namespace the sandbox runs in (the "host side") by a veth
// pair, with the server's addresses on its end and one more address behind
// it that is reachable only through the tunnel.
//
//   host side    10.77.0.1        the link's other end, where clients come from
//   servers      10.77.0.2, .3    one per server of the list ("US", "UK")
//   pool         10.77.100.0/24   the clients' virtual addresses
//   behind       10.77.200.1      answers ping, inside 10.77.200.0/24
//
// On the host side the whole 10.77.0.0/16 is marked unreachable, so that
// nothing meant for the tunnel leaves by the default route while the tunnel
// is down (the link's /24 and a tunnel's own routes are more specific).
//
// Everything is named after the sandbox's process id ("norvane-vpn-<pid>",
// the link "nvvpn<pid>"), so that what a killed sandbox left is found and
// removed at the next start.
class VpnNetwork final
{
public:
    static constexpr const char *namespacePrefix = "norvane-vpn-";
    static constexpr const char *linkPrefix = "nvvpn";
    static constexpr const char *hostAddress = "10.77.0.1";
    static constexpr const char *block = "10.77.0.0/16";
    static constexpr const char *poolRange = "10.77.100.0/24";
    static constexpr const char *behindAddress = "10.77.200.1";
    static constexpr const char *behindNetwork = "10.77.200.0/24";
    static std::vector<std::string> serverAddresses() { return {"10.77.0.2", "10.77.0.3"}; }

    // ip is the path of iproute2's "ip".
    explicit VpnNetwork(const std::string &ip);
    ~VpnNetwork();
    VpnNetwork(const VpnNetwork &) = delete;
    VpnNetwork &operator=(const VpnNetwork &) = delete;

    // Removes what sandboxes that are gone left behind: their namespaces
    // (and whatever still runs in one), their links and the unreachable
    // route on this side. Returns a line per thing removed.
    std::vector<std::string> removeStale();
    // Makes the namespace, the link, the addresses and the route; on failure
    // removes what it made and says why.
    bool make(std::string *error);
    // Removes all of it; does nothing when nothing was made.
    void remove();

    std::string namespaceName() const { return name; }
    std::string namespacePath() const { return "/var/run/netns/" + name; }
    // Whether the kernel does ESP itself; otherwise charon has to.
    bool kernelEsp() const { return esp; }

private:
    bool ip(const std::vector<std::string> &arguments, std::string *error = nullptr) const;

    std::string ipPath;
    std::string name;
    std::string link;
    bool madeNamespace = false;
    bool madeRoute = false;
    bool esp = false;
};
