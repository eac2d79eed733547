/*
 * Builds the JSON replies of the request handlers. success and failure both answer with HTTP 200
 * and tell the outcome in a "status" object, so a client has to read that object and not the HTTP
 * code. Only httpError and direct calls of json carry a status chosen by the caller. Every reply
 * ends up in json, which sets the status and the body.
 */
#include "replies.h"

#include <httplib.h>

#include <QJsonDocument>

namespace {

// The switch has no default, so a compiler can warn when a new enumerator lacks its name. "error"
// is left for numbers outside the enumeration.
const char *errorName(BackendError error)
{
    switch (error) {
    case BackendError::InvalidCheck:
        return "invalidCheck";
    case BackendError::UnknownUser:
        return "unknownUser";
    case BackendError::InvalidPassword:
        return "invalidPassword";
    case BackendError::UnknownDevice:
        return "unknownDevice";
    case BackendError::InvalidValue:
        return "invalidValue";
    case BackendError::UserExists:
        return "userExists";
    case BackendError::DeviceExists:
        return "deviceExists";
    case BackendError::UnknownCompany:
        return "unknownCompany";
    case BackendError::InvalidApiId:
        return "invalidApiId";
    case BackendError::UnknownServer:
        return "unknownServer";
    case BackendError::NoUpdate:
        return "noUpdate";
    }
    return "error";
}

} // namespace

namespace reply {

QString text(const std::string &utf8)
{
    return QString::fromUtf8(utf8.data(), int(utf8.size()));
}

void json(httplib::Response &response, int status, const QJsonObject &body)
{
    response.status = status;
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    response.set_content(bytes.constData(), std::size_t(bytes.size()), "application/json; charset=utf-8");
}

void success(httplib::Response &response, QJsonObject payload)
{
    // Inserted last, so it replaces a "status" member that the payload may already have. The
    // payload is a copy; the caller's object stays unchanged.
    payload.insert(QStringLiteral("status"),
                   QJsonObject{{QStringLiteral("error"), false}, {QStringLiteral("code"), 0},
                               {QStringLiteral("name"), QString()}});
    json(response, 200, payload);
}

void failure(httplib::Response &response, BackendError error, const std::string &message)
{
    // The number and the name come from the same enumerator: NoUpdate gives code 11 and
    // "noUpdate".
    json(response, 200,
         QJsonObject{{QStringLiteral("status"),
                      QJsonObject{{QStringLiteral("error"), true},
                                  {QStringLiteral("code"), int(error)},
                                  {QStringLiteral("name"), QString::fromLatin1(errorName(error))},
                                  {QStringLiteral("message"), text(message)}}}});
}

void httpError(httplib::Response &response, int status, const std::string &message)
{
    json(response, status, QJsonObject{{QStringLiteral("error"), text(message)}});
}

} // namespace reply
