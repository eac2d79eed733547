/*
 * Serves the HTTP routes through which the holder of the control key inspects and changes the
 * sandbox: tickets, dial errors, advice, accounts, devices, update settings and the VPN responder.
 * install() binds the routes and puts the key check in front of each one under /control/; the page
 * under /site needs no key. A handler decodes its query or form where it takes one, checks the
 * values, works on the store or the VPN server of the shared Sandbox and answers in JSON. A failed
 * check writes its own error reply, and the handler returns at once.
 */
#include "control.h"

#include "backend.h"
#include "crypto.h"
#include "replies.h"
#include "sandbox.h"
#include "values.h"
#include "vpnnetwork.h"
#include "vpnserver.h"

#include <httplib.h>

#include <QJsonArray>

namespace {

// The answer of handlers that change something and have no new state to show: {"result":"ok"}.
void done(httplib::Response &response)
{
    reply::json(response, 200, {{QStringLiteral("result"), QStringLiteral("ok")}});
}

// Turns (code, action) pairs into objects, in the order of the table. Numbers in Qt's JSON are
// made from doubles here, which hold integers exactly up to 2^53.
QJsonArray adviceJson(const std::vector<std::pair<std::int64_t, std::string>> &table)
{
    QJsonArray list;
    for (const auto &row : table)
        list.append(QJsonObject{{QStringLiteral("code"), double(row.first)},
                                {QStringLiteral("action"), reply::text(row.second)}});
    return list;
}

} // namespace

void Control::install(httplib::Server &server)
{
    // Wraps a handler so that it runs only after authorized() agrees; otherwise the 401 is already
    // in the response. The handler is copied into the returned lambda, because the server calls it
    // long after install() has returned. The lambda also keeps this, so the Control must outlive
    // the server's use of its routes.
    auto guarded = [this](auto handler) {
        return [this, handler](const Request &request, Response &response) {
            if (authorized(request, response))
                handler(request, response);
        };
    };
    server.Get("/control/tickets", guarded([this](const Request &, Response &r) { tickets(r); }));
    server.Get("/control/dial-errors", guarded([this](const Request &, Response &r) { dialErrors(r); }));
    server.Get("/control/advice", guarded([this](const Request &, Response &r) { advice(r); }));
    server.Post("/control/advice", guarded([this](const Request &q, Response &r) { setAdvice(q, r); }));
    server.Get("/control/account", guarded([this](const Request &q, Response &r) { account(q, r); }));
    server.Post("/control/regenerate", guarded([this](const Request &q, Response &r) { setRegenerate(q, r); }));
    server.Post("/control/update", guarded([this](const Request &q, Response &r) { setUpdate(q, r); }));
    server.Post("/control/delete-user", guarded([this](const Request &q, Response &r) { deleteUser(q, r); }));
    server.Post("/control/delete-device", guarded([this](const Request &q, Response &r) { deleteDevice(q, r); }));
    server.Get("/control/vpn", guarded([this](const Request &, Response &r) { vpn(r); }));
    server.Post("/control/vpn", guarded([this](const Request &q, Response &r) { setVpn(q, r); }));

    // The optional group matches "/site" itself and paths below it such as "/site/help", but not
    // "/sites".
    server.Get("/site(/.*)?", [](const Request &, Response &response) {
        response.set_content("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Norvane sandbox</title>"
                             "</head><body><h1>Norvane sandbox</h1><p>This page stands in for the service's web "
                             "site.</p></body></html>",
                             "text/html; charset=utf-8");
    });
}

// Returns true without touching the response, or writes the 401 and returns false, so a caller has
// nothing to add on failure.
bool Control::authorized(const Request &request, Response &response) const
{
    const std::string header = request.get_header_value("Authorization");
    const std::string scheme = "Bearer ";
    // rfind with position 0 tests the prefix alone. It has to come before substr, which throws
    // when the header is shorter than the 7 characters of the scheme; a missing header is an empty
    // string and fails here. For "Bearer abc" the part compared is "abc".
    if (header.rfind(scheme, 0) == 0 && crypto::equalSecrets(header.substr(scheme.size()), sandbox.settings.controlKey))
        return true;
    reply::httpError(response, 401, "the control key is missing or wrong");
    return false;
}

void Control::tickets(Response &response)
{
    QJsonArray list;
    for (const Store::Ticket &ticket : sandbox.store.tickets()) {
        QJsonArray attachments;
        // The content can be any bytes, which a JSON string cannot carry, so it goes out as
        // base64. The size is that of the content before encoding.
        for (const Store::Upload &upload : ticket.attachments)
            attachments.append(QJsonObject{{QStringLiteral("file_name"), reply::text(upload.fileName)},
                                           {QStringLiteral("size"), double(upload.content.size())},
                                           {QStringLiteral("content_base64"), reply::text(crypto::toBase64(upload.content))}});
        list.append(QJsonObject{
            {QStringLiteral("id"), double(ticket.id)},
            {QStringLiteral("subject"), reply::text(ticket.subject)},
            {QStringLiteral("body"), reply::text(ticket.body)},
            {QStringLiteral("requester"),
             QJsonObject{{QStringLiteral("name"), reply::text(ticket.requesterName)},
                         {QStringLiteral("email"), reply::text(ticket.requesterEmail)},
                         {QStringLiteral("locale_id"), double(ticket.localeId)}}},
            {QStringLiteral("attachments"), attachments},
        });
    }
    reply::json(response, 200, {{QStringLiteral("tickets"), list}});
}

void Control::dialErrors(Response &response)
{
    QJsonArray list;
    for (const Store::DialError &error : sandbox.store.dialErrors())
        list.append(QJsonObject{{QStringLiteral("udid"), reply::text(error.udid)},
                                {QStringLiteral("code"), double(error.code)},
                                {QStringLiteral("action"), reply::text(error.action)}});
    reply::json(response, 200, {{QStringLiteral("dial_errors"), list}});
}

// Also the reply to setAdvice(), so reading and changing the table give the same shape.
void Control::advice(Response &response)
{
    reply::json(response, 200, {{QStringLiteral("advice"), adviceJson(sandbox.store.adviceTable())}});
}

// Sets the action for a code, or removes the code's row when the action is empty.
void Control::setAdvice(const Request &request, Response &response)
{
    Values values;
    // On failure formValues() has already written the 400, so returning is enough. The other form
    // handlers rely on this too.
    if (!formValues(request, &values, response))
        return;
    const std::string &code = values["code"];
    const std::string &action = values["action"];
    // Must come before std::stoll, which throws on text that is not a number or does not fit.
    if (!text::isDecimal(code, 9) || !text::isPlain(action, 100))
        return reply::httpError(response, 400, "a decimal code and an action of up to 100 characters expected");
    if (action.empty())
        sandbox.store.removeAdvice(std::stoll(code));
    else
        sandbox.store.setAdvice(std::stoll(code), action);
    // Replies with the whole table as it stands after the change, which spares the client a second
    // request.
    advice(response);
}

void Control::account(const Request &request, Response &response)
{
    Values values;
    if (!queryValues(request, &values, response))
        return;
    const auto account = sandbox.store.account(values["user"]);
    if (!account)
        return reply::httpError(response, 404, "no such account");
    QJsonArray devices;
    // The devices are looked up by the user of the account found, not by the text of the query.
    // The id is sent as a string, so it keeps all its digits whatever its size.
    for (const Store::Device &device : sandbox.store.devices(account->user))
        devices.append(QJsonObject{{QStringLiteral("id"), QString::number(device.id)},
                                   {QStringLiteral("udid"), reply::text(device.udid)},
                                   {QStringLiteral("apn"), reply::text(device.apn)},
                                   {QStringLiteral("proxyServer"), reply::text(device.proxyServer)},
                                   {QStringLiteral("imageProfile"), reply::text(device.imageProfile)},
                                   {QStringLiteral("videoProfile"), reply::text(device.videoProfile)},
                                   {QStringLiteral("regenerate"), device.regenerate}});
    reply::json(response, 200,
                {{QStringLiteral("user"), reply::text(account->user)},
                 {QStringLiteral("name"), reply::text(account->name)},
                 {QStringLiteral("email"), reply::text(account->email)},
                 {QStringLiteral("phoneNumber"), reply::text(account->phoneNumber)},
                 {QStringLiteral("company"), reply::text(account->company)},
                 {QStringLiteral("devices"), devices}});
}

// Switches the regenerate flag of the device named by udid. The device is looked up first, so an
// unknown udid gets a 404 even when the value is wrong as well.
void Control::setRegenerate(const Request &request, Response &response)
{
    Values values;
    if (!formValues(request, &values, response))
        return;
    const auto device = sandbox.store.device(values["udid"]);
    if (!device)
        return reply::httpError(response, 404, "no such device");
    // Anything but the two exact words is refused, so a misspelt value is not taken for false.
    if (values["value"] != "true" && values["value"] != "false")
        return reply::httpError(response, 400, "value must be true or false");
    // The lookup above and this change are separate calls on the store, so the device may be gone
    // by now; that gets the same 404.
    if (!sandbox.store.setRegenerate(device->id, values["value"] == "true"))
        return reply::httpError(response, 404, "no such device");
    done(response);
}

// Stores the two update settings together. Both are checked before either is written, so a refused
// request leaves the old pair in place.
void Control::setUpdate(const Request &request, Response &response)
{
    Values values;
    if (!formValues(request, &values, response))
        return;
    const std::string &version = values["version"];
    // Checks the length and the characters, not the shape: "1.2.3" passes and "1.2-beta" does not.
    // An empty version passes as well, since the loop has nothing to reject.
    bool wellFormed = version.size() <= 20;
    for (char c : version)
        wellFormed = wellFormed && ((c >= '0' && c <= '9') || c == '.');
    // tampered may be left out, but when it is there it must be one of the two words.
    if (!wellFormed || (values.has("tampered") && values["tampered"] != "true" && values["tampered"] != "false"))
        return reply::httpError(response, 400, "a version of digits and dots and tampered true or false expected");
    sandbox.store.setSetting("update-version", version);
    // Written on each accepted request: one that leaves tampered out sets it back to false and
    // does not keep the earlier value.
    sandbox.store.setSetting("update-tampered", values["tampered"] == "true" ? "true" : "false");
    done(response);
}

void Control::deleteUser(const Request &request, Response &response)
{
    Values values;
    if (!formValues(request, &values, response))
        return;
    // The result tells whether there was an account to delete; when there was none, the hook below
    // is not called.
    if (!sandbox.store.deleteAccount(values["user"]))
        return reply::httpError(response, 404, "no such account");
    // The hook may be unset, and calling an empty one would fail. It runs after the deletion, so
    // that whatever it reads from the store no longer includes the account.
    if (sandbox.certificatesChanged)
        sandbox.certificatesChanged();
    done(response);
}

void Control::deleteDevice(const Request &request, Response &response)
{
    Values values;
    if (!formValues(request, &values, response))
        return;
    if (!sandbox.store.deleteDevice(values["udid"]))
        return reply::httpError(response, 404, "no such device");
    // As in deleteUser(): after the deletion, and only when a device was really removed.
    if (sandbox.certificatesChanged)
        sandbox.certificatesChanged();
    done(response);
}

// Describes the VPN side: whether the responder runs, the servers as name and server pairs, and
// the network's fixed addresses. It is the reply to GET and also the last step of setVpn().
void Control::vpn(Response &response)
{
    // The pointer is null when the sandbox was started without the VPN, so this test must precede
    // any use of it.
    if (!sandbox.vpn)
        return reply::httpError(response, 404, "the sandbox runs without --vpn");
    QJsonArray servers;
    for (const auto &server : sandbox.vpn->servers())
        servers.append(QJsonObject{{QStringLiteral("name"), reply::text(server.first)},
                                   {QStringLiteral("server"), reply::text(server.second)}});
    reply::json(response, 200,
                {{QStringLiteral("responder"),
                  sandbox.vpn->responderRunning() ? QStringLiteral("running") : QStringLiteral("stopped")},
                 {QStringLiteral("servers"), servers},
                 {QStringLiteral("pool"), QLatin1String(VpnNetwork::poolRange)},
                 {QStringLiteral("behind"), QLatin1String(VpnNetwork::behindAddress)},
                 {QStringLiteral("namespace"), reply::text(sandbox.vpn->namespaceName())}});
}

// Brings the responder to the requested state. Asking for the state it is already in changes
// nothing and still succeeds: "running" while it runs passes both conditions below and goes
// straight to the reply.
void Control::setVpn(const Request &request, Response &response)
{
    if (!sandbox.vpn)
        return reply::httpError(response, 404, "the sandbox runs without --vpn");
    Values values;
    if (!formValues(request, &values, response))
        return;
    const std::string &state = values["responder"];
    if (state != "running" && state != "stopped")
        return reply::httpError(response, 400, "responder must be running or stopped");
    std::string error;
    // Read once, so that both conditions judge the same state; otherwise a stop could be followed
    // by a look at the changed state.
    const bool running = sandbox.vpn->responderRunning();
    // stopResponder() is reached only when there is something to stop. If it fails, the text it
    // left in error becomes the body of the 500.
    if (state == "stopped" && running && !sandbox.vpn->stopResponder(&error))
        return reply::httpError(response, 500, error);
    if (state == "running" && !running && !sandbox.vpn->startResponder(&error))
        return reply::httpError(response, 500, error);
    // Asks for the state again instead of echoing the request, so the client sees what the
    // responder is really doing.
    vpn(response);
}
