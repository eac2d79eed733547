#pragma once

#include "authority.h"
#include "publisher.h"
#include "settings.h"
#include "store.h"

#include <cstdint>
#include <string>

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
};
