#pragma once

namespace httplib {
class Server;
struct Request;
struct Response;
}
struct Sandbox;

// The help desk: attachment uploads and tickets under "helpdesk/api/v2/",
// with HTTP Basic authorization. Tickets are stored with their attachments.
class HelpDesk final
{
public:
    explicit HelpDesk(Sandbox &sandbox) : sandbox(sandbox) { }
    void install(httplib::Server &server);

private:
    using Request = httplib::Request;
    using Response = httplib::Response;

    // False (and a 401 reply) unless the request carries the credentials.
    bool authorized(const Request &request, Response &response) const;
    void upload(const Request &request, Response &response);
    void ticket(const Request &request, Response &response);

    Sandbox &sandbox;
};
