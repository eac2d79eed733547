#pragma once

#include <QString>

// The registry key under which the system records a network-location profile
// for every network it has seen, VPN entries included.
extern const QString networkProfilesKey;

// Deletes the network-location profiles whose "Description" equals
// description exactly, so that a re-created entry starts without the
// location and firewall choices of an earlier one. Fails silently.
void removeNetworkProfiles(const QString &description);
