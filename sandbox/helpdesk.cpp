/*
 * Serves two POST routes of a help desk, one for attachments and one for tickets. Each checks the
 * Basic credentials first, then validates its input, and hands the result to the sandbox's store.
 * An upload is answered with a random token, and a later ticket names such tokens to claim its
 * attachments, so uploads come before the ticket that uses them.
 */
#include "helpdesk.h"

#include "backend.h"
#include "crypto.h"
#include "replies.h"
#include "sandbox.h"
#include "values.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// For requests that can be read but whose values are not acceptable; ones that cannot be read at
// all get a 400 or 415 through reply::httpError instead.
void unprocessable(httplib::Response &response, const std::string &description)
{
    reply::json(response, 422,
                {{QStringLiteral("error"), QStringLiteral("RecordInvalid")},
                 {QStringLiteral("description"), reply::text(description)}});
}

} // namespace

void HelpDesk::install(httplib::Server &server)
{
    // The handlers keep a pointer to this object, so it must live as long as the server may call
    // them.
    server.Post("/helpdesk/api/v2/uploads.json",
                [this](const Request &request, Response &response) { upload(request, response); });
    server.Post("/helpdesk/api/v2/tickets.json",
                [this](const Request &request, Response &response) { ticket(request, response); });
}

bool HelpDesk::authorized(const Request &request, Response &response) const
{
    const std::string header = request.get_header_value("Authorization");
    const std::string scheme = "Basic ";
    std::string credentials;
    // The credentials are compared as one decoded text, with no split into name and password. A
    // missing header, another scheme, bad Base64 and wrong credentials all end in the same 401.
    // The scheme is matched with exactly this case.
    if (header.rfind(scheme, 0) == 0 && crypto::fromBase64(header.substr(scheme.size()), &credentials)
        && crypto::equalSecrets(credentials, sandbox.settings.helpDeskCredentials))
        return true;
    response.set_header("WWW-Authenticate", "Basic realm=\"Help desk\"");
    reply::httpError(response, 401, "Couldn't authenticate you");
    return false;
}

void HelpDesk::upload(const Request &request, Response &response)
{
    if (!authorized(request, response))
        return;
    Values values;
    if (!queryValues(request, &values, response))
        return;
    Store::Upload upload;
    upload.fileName = values["filename"];
    if (upload.fileName.empty() || !text::isPlain(upload.fileName, 255))
        return unprocessable(response, "filename is required");
    // 16 random bytes give a token of 32 hexadecimal digits. It is how a ticket refers to this
    // upload.
    upload.token = crypto::randomHex(16);
    // The raw body is the file's content; its name comes separately, from the query values.
    upload.content = request.body;
    sandbox.store.addUpload(upload);
    // One description serves twice in the reply: as the attachment and as the only element of the
    // attachments array. The size becomes a double because JSON numbers in Qt are built from one,
    // exact for whole numbers up to 2^53.
    const QJsonObject attachment{{QStringLiteral("file_name"), reply::text(upload.fileName)},
                                 {QStringLiteral("size"), double(upload.content.size())}};
    reply::json(response, 201,
                {{QStringLiteral("upload"),
                  QJsonObject{{QStringLiteral("token"), reply::text(upload.token)},
                              {QStringLiteral("attachment"), attachment},
                              {QStringLiteral("attachments"), QJsonArray{attachment}}}}});
}

void HelpDesk::ticket(const Request &request, Response &response)
{
    if (!authorized(request, response))
        return;
    // Only the beginning is compared, so "application/json; charset=utf-8" passes as well.
    if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0)
        return reply::httpError(response, 415, "a JSON body is expected");
    QJsonParseError error;
    // fromRawData does not copy the body. That holds here because the request outlives the
    // parsing.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(request.body.data(), int(request.body.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return reply::httpError(response, 400, "the body is not a JSON object");
    // toObject gives an empty object for a missing value or one of another type, so a broken level
    // needs no check of its own: its fields then fail the isString tests below. Those tests ask
    // for the type only; empty strings pass.
    const QJsonObject ticket = document.object().value(QStringLiteral("ticket")).toObject();
    const QJsonObject comment = ticket.value(QStringLiteral("comment")).toObject();
    const QJsonObject requester = ticket.value(QStringLiteral("requester")).toObject();
    if (!ticket.value(QStringLiteral("subject")).isString() || !comment.value(QStringLiteral("body")).isString()
        || !requester.value(QStringLiteral("name")).isString() || !requester.value(QStringLiteral("email")).isString())
        return unprocessable(response, "subject, comment body and requester name and email are required");
    // The field may be left out, but an explicit null is not undefined and is refused.
    const QJsonValue locale = requester.value(QStringLiteral("locale_id"));
    if (!locale.isUndefined() && !locale.isDouble())
        return unprocessable(response, "locale_id must be a number");
    std::vector<std::string> tokens;
    const QJsonValue uploads = comment.value(QStringLiteral("uploads"));
    if (!uploads.isUndefined() && !uploads.isArray())
        return unprocessable(response, "uploads must be an array of tokens");
    // Without an uploads field toArray gives an empty array, and the ticket is stored with no
    // tokens. One element that is not a string refuses the whole ticket, before anything is
    // stored.
    for (const QJsonValue &token : uploads.toArray()) {
        if (!token.isString())
            return unprocessable(response, "uploads must be an array of tokens");
        tokens.push_back(token.toString().toStdString());
    }

    Store::Ticket stored;
    stored.subject = ticket.value(QStringLiteral("subject")).toString().toStdString();
    stored.body = comment.value(QStringLiteral("body")).toString().toStdString();
    stored.requesterName = requester.value(QStringLiteral("name")).toString().toStdString();
    stored.requesterEmail = requester.value(QStringLiteral("email")).toString().toStdString();
    // An absent locale becomes 0, and so does a number that is not whole, such as 1.5.
    stored.localeId = locale.toInt();
    // The store assigns the id and looks up the tokens. A negative id means that a token was not
    // accepted, and is answered with a 422 instead of a ticket.
    stored.id = sandbox.store.addTicket(stored, tokens);
    if (stored.id < 0)
        return unprocessable(response, "an upload token is unknown");
    reply::json(response, 201,
                {{QStringLiteral("ticket"),
                  QJsonObject{{QStringLiteral("id"), double(stored.id)},
                              {QStringLiteral("subject"), reply::text(stored.subject)},
                              {QStringLiteral("status"), QStringLiteral("new")}}}});
}
