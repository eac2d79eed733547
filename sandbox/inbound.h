#pragma once

#include <string>

namespace httplib {
struct Request;
struct Response;
}

// What every request meets before a handler sees it, and the line it leaves
// in the log.
namespace inbound {

// Refuses, on its head alone, a request whose body the server would read
// without knowing its size first: one in a transfer coding (chunked: the
// size is known only at the end) or a content coding (gzip, brotli: the
// body grows when decoded, by a factor the sender chooses), one with a
// missing or malformed Content-Length where a body is expected, or a
// Content-Length given twice. True when refused; the answer then ends the
// connection, so what follows the head is never read, neither as a body
// nor as a next request.
bool refuse(const httplib::Request &request, httplib::Response &response);

// Makes the answer, which must have a body, the last on its connection:
// the connection is closed once it has been sent.
void closeAfter(httplib::Response &response);

// "METHOD PATH STATUS\n", with every byte of the method and the (decoded)
// path that is not printable ASCII written as \xHH and a backslash as \\, so
// that a client cannot begin a line of its own. Never the query or the
// body, which carry passwords and keys.
std::string logLine(const httplib::Request &request, const httplib::Response &response);

} // namespace inbound
