#pragma once

#include "authority.h"
#include "publisher.h"
#include "settings.h"
#include "store.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class VpnServer;

// Everything the request handlers share. Set up before the server listens;
// afterwards only the store changes, behind its own lock.
struct Sandbox
{
    Store store;
    Authority authority;
    Publisher publisher;
    Settings settings;
    std::string dataFolder;
    // "https://127.0.0.1:PORT/"
    std::string baseUrl;
    // Where the updater and installer stand-ins leave their marker files.
    std::string markerFolder;
    // The program served, signed, as the installer instead of the stand-in
    // (a setup program that was built); read at every download.
    std::string installerFile;
    // Seconds a certificate token stays valid.
    std::int64_t tokenLifetime = 300;
    // The VPN servers offered, (name, host); the first is assigned to new
    // devices.
    std::vector<std::pair<std::string, std::string>> servers = Settings::defaultServers();
    // Called after a device certificate was issued or withdrawn (when the
    // sandbox runs a VPN server, which then refuses the old ones).
    std::function<void()> certificatesChanged;
    // The sandbox's own VPN server (--vpn), else null.
    VpnServer *vpn = nullptr;
};
