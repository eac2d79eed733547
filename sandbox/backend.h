#pragma once

#include "store.h"

#include <optional>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}
struct Sandbox;
class Values;

// The service backend: accounts, devices, the VPN service requests
// ("portableapi/"), the device options and the update check under
// "v3/nv/", and the downloads.
class Backend final
{
public:
    explicit Backend(Sandbox &sandbox) : sandbox(sandbox) { }
    void install(httplib::Server &server);

private:
    using Request = httplib::Request;
    using Response = httplib::Response;

    void getUser(const Request &request, Response &response);
    void addUser(const Request &request, Response &response);
    void checkUserAccount(const Request &request, Response &response);
    void addDevice(const Request &request, Response &response);
    void getDevice(const Request &request, Response &response);
    void changeDevice(const Request &request, Response &response);
    void deviceOption(const Request &request, Response &response);
    void portableApi(const Request &request, Response &response);
    void checkUpdates(const Request &request, Response &response);
    void downloadUpdate(const Request &request, Response &response);
    void downloadInstaller(const Request &request, Response &response);

    void usage(const Values &values, Response &response);
    void dialError(const Values &values, Response &response);
    void token(Response &response);
    void certificate(const Values &values, Response &response);
    void regenerate(const Values &values, Response &response);
    void servers(const Values &values, Response &response);
    void selectServer(const Values &values, Response &response);

    // The form of a device request and the device it names, when the API id
    // is right and the device is known; otherwise the reply is the error.
    std::optional<Store::Device> formDevice(const Request &request, Response &response, Values *values);

    bool isServerHost(const std::string &host) const;

    Sandbox &sandbox;
};

// The query of a request, or its URL-encoded form body; false (and a 400
// reply) when it cannot be decoded.
bool queryValues(const httplib::Request &request, Values *values, httplib::Response &response);
bool formValues(const httplib::Request &request, Values *values, httplib::Response &response);
