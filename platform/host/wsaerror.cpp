/*
 * Maps error numbers through two switch tables, the resolver's handing system failures on to the
 * errno one.
 */
#include "platform/host/wsaerror.h"

#include <cerrno>
#include <netdb.h>

namespace platform {

int wsaErrorFromErrno(int error)
{
    switch (error) {
    case EINTR: return 10004;        // WSAEINTR
    case EBADF: return 10038;        // WSAENOTSOCK
    case EPERM:
    case EACCES: return 10013;       // WSAEACCES
    case EFAULT: return 10014;       // WSAEFAULT
    case EINVAL: return 10022;       // WSAEINVAL
    case EMFILE:
    case ENFILE: return 10024;       // WSAEMFILE
    case EAGAIN: return 10060;       // WSAETIMEDOUT: what a receive time-out reports there
    case EMSGSIZE: return 10040;     // WSAEMSGSIZE
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EAFNOSUPPORT: return 10047;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENOBUFS:
    case ENOMEM: return 10055;       // WSAENOBUFS
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    // Zero lands here too and stays zero.
    default: return error;
    }
}

// Call this right after getaddrinfo fails: for EAI_SYSTEM the cause is in errno, which a later
// library call may overwrite. Pass failures only, since 0, the success result, would fall to the
// default and come out as 11003.
int wsaErrorFromResolver(int error)
{
    switch (error) {
    case EAI_NONAME: return 11001;   // WSAHOST_NOT_FOUND
    case EAI_AGAIN: return 11002;    // WSATRY_AGAIN
#ifdef EAI_NODATA
    // Guarded, like the next code, because not every netdb.h defines it.
    case EAI_NODATA: return 11004;   // WSANO_DATA
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return 11004;
#endif
    case EAI_MEMORY: return 10055;   // WSAENOBUFS
    case EAI_SYSTEM: return wsaErrorFromErrno(errno);
    default: return 11003;           // WSANO_RECOVERY
    }
}

} // namespace platform
