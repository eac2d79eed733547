#pragma once

#include <QJsonObject>

#include <string>

namespace httplib {
struct Response;
}

// Failure numbers and names of the backend's "status" envelope.
enum class BackendError {
    InvalidCheck = 1,
    UnknownUser = 2,
    InvalidPassword = 3,
    UnknownDevice = 4,
    InvalidValue = 5,
    UserExists = 6,
    DeviceExists = 7,
    UnknownCompany = 8,
    InvalidApiId = 9,
    UnknownServer = 10,
    NoUpdate = 11,
};

namespace reply {

QString text(const std::string &utf8);
void json(httplib::Response &response, int status, const QJsonObject &body);
// 200 with "status" {"error": false} and the payload's members.
void success(httplib::Response &response, QJsonObject payload = {});
// 200 with "status" {"error": true, "code", "name", "message"}.
void failure(httplib::Response &response, BackendError error, const std::string &message);
// An HTTP failure with {"error": message}.
void httpError(httplib::Response &response, int status, const std::string &message);

} // namespace reply
