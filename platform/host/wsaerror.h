#pragma once

namespace platform {

// The Winsock code of a POSIX errno value, so that logs read the same on
// every platform; values without a Winsock counterpart pass unchanged.
int wsaErrorFromErrno(int error);

// The Winsock code of a getaddrinfo failure (WSAHOST_NOT_FOUND and so on).
int wsaErrorFromResolver(int error);

} // namespace platform
