#pragma once

namespace httplib {
class Server;
struct Request;
struct Response;
}
struct Sandbox;

// Requests for tests and demos under "control/", each with the header
// "Authorization: Bearer <the key in control.key>": read the tickets and
// the dial errors received, change the dial-error advice, the regeneration
// flag, the published update, remove accounts and devices, and stop and
// start the VPN server's responder (with --vpn). Also the
// small web site behind the client's links ("site/").
class Control final
{
public:
    explicit Control(Sandbox &sandbox) : sandbox(sandbox) { }
    void install(httplib::Server &server);

private:
    using Request = httplib::Request;
    using Response = httplib::Response;

    bool authorized(const Request &request, Response &response) const;
    void tickets(Response &response);
    void dialErrors(Response &response);
    void advice(Response &response);
    void setAdvice(const Request &request, Response &response);
    void account(const Request &request, Response &response);
    void setRegenerate(const Request &request, Response &response);
    void setUpdate(const Request &request, Response &response);
    void deleteUser(const Request &request, Response &response);
    void deleteDevice(const Request &request, Response &response);
    void vpn(Response &response);
    void setVpn(const Request &request, Response &response);

    Sandbox &sandbox;
};
