#include "inbound.h"

#include "replies.h"
#include "values.h"

#include <httplib.h>

#include <memory>

namespace {

// Methods whose body the server reads before routing: the HTTP library
// reads one for PRI too.
bool takesBody(const std::string &method)
{
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

bool refuseAndClose(httplib::Response &response, int status, const std::string &message)
{
    reply::httpError(response, status, message);
    inbound::closeAfter(response);
    return true;
}

} // namespace

namespace inbound {

void closeAfter(httplib::Response &response)
{
    // The server reads the next request from the same connection unless
    // writing an answer fails. An answer that writes itself in full and
    // then reports a failure ends the connection right after it.
    auto body = std::make_shared<std::string>();
    body->swap(response.body);
    const std::string type = response.get_header_value("Content-Type");
    response.headers.erase("Content-Type");
    response.set_content_provider(body->size(), type, [body](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
        sink.write(body->data() + offset, length);
        return false;
    });
    response.set_header("Connection", "close");
}

bool refuse(const httplib::Request &request, httplib::Response &response)
{
    if (request.has_header("Transfer-Encoding"))
        return refuseAndClose(response, 411, "a body is taken with a Content-Length and without a transfer coding");
    if (request.has_header("Content-Encoding"))
        return refuseAndClose(response, 415, "a body is taken as it is, without a content coding");
    const std::size_t lengths = request.get_header_value_count("Content-Length");
    if (lengths > 1 || (lengths == 1 && !text::isDecimal(request.get_header_value("Content-Length"), 19)))
        return refuseAndClose(response, 400, "a malformed Content-Length");
    if (lengths == 0 && takesBody(request.method))
        return refuseAndClose(response, 411, "a Content-Length is required");
    return false;
}

std::string logLine(const httplib::Request &request, const httplib::Response &response)
{
    static const char digits[] = "0123456789abcdef";
    std::string line;
    auto append = [&line](const std::string &text) {
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte == '\\') {
                line += "\\\\";
            } else if (byte >= 0x20 && byte < 0x7f) {
                line += c;
            } else {
                line += "\\x";
                line += digits[byte >> 4];
                line += digits[byte & 0x0f];
            }
        }
    };
    append(request.method);
    line += ' ';
    append(request.path);
    line += ' ' + std::to_string(response.status) + '\n';
    return line;
}

} // namespace inbound
