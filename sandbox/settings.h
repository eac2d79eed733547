#pragma once

#include <string>
#include <utility>
#include <vector>

class Store;

// The values the sandbox and the client share: made at random on the first
// start (in the forms the client's deployment file asks for), kept in the
// store so that a later start writes the same ones, and written out as the
// client's deployment file.
struct Settings
{
    std::string apiId;
    std::string accountCheckCode;
    std::string signUpCheckCode;
    std::string helpDeskCredentials; // e-mail ":" password
    std::string vpnUser;
    std::string vpnPassword;
    std::string vpnPresharedKey;
    std::string userFileKey;
    std::string userFileIv;
    std::string certificatePassword;
    // Bearer key of the control requests ("control.key").
    std::string controlKey;

    static Settings loadOrCreate(Store &store);

    // Fixed values of the sandbox.
    static const std::string &serviceDomain();
    static const std::string &tenantCode();
    static const std::string &alternateVpnServer();
    // The VPN servers offered without a VPN server of the sandbox's own,
    // (name, host), the first one assigned to new devices.
    static const std::vector<std::pair<std::string, std::string>> &defaultServers();

    // The client's deployment file for a sandbox at baseUrl
    // ("https://127.0.0.1:PORT/") whose first server is defaultServer.
    std::string deploymentFile(const std::string &baseUrl, const std::string &defaultServer) const;
};
