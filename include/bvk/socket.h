// Non-blocking TCP sockets whose readiness is reported as window messages of the loop
// (bvk/loop.h). The component runs its connections on them; a host rarely needs them.
//
// BvkAsyncSelect ties a socket to a window of the calling thread; the thread's loop then
// posts `message` to that window with lParam = event | (error << 16):
//   FD_CONNECT once when the connect finishes (with its error, if any);
//   FD_WRITE once after a successful connect, and again only after a send was refused for lack
//            of room and room is available again;
//   FD_READ  when data waits, and again after each receive while data remains (not repeated
//            until the socket has been read);
//   FD_CLOSE once when the peer has closed or the connection failed.
// Errors are Windows Sockets numbers (BVK_WSAE*); the last error is kept per thread.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include "bvk/loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)

#define FD_READ 0x01
#define FD_WRITE 0x02
#define FD_OOB 0x04
#define FD_ACCEPT 0x08
#define FD_CONNECT 0x10
#define FD_CLOSE 0x20

#define BVK_WSAEINTR 10004
#define BVK_WSAEBADF 10009
#define BVK_WSAEACCES 10013
#define BVK_WSAEFAULT 10014
#define BVK_WSAEINVAL 10022
#define BVK_WSAEMFILE 10024
#define BVK_WSAEWOULDBLOCK 10035
#define BVK_WSAEINPROGRESS 10036
#define BVK_WSAEALREADY 10037
#define BVK_WSAENOTSOCK 10038
#define BVK_WSAEMSGSIZE 10040
#define BVK_WSAEAFNOSUPPORT 10047
#define BVK_WSAEADDRINUSE 10048
#define BVK_WSAEADDRNOTAVAIL 10049
#define BVK_WSAENETDOWN 10050
#define BVK_WSAENETUNREACH 10051
#define BVK_WSAENETRESET 10052
#define BVK_WSAECONNABORTED 10053
#define BVK_WSAECONNRESET 10054
#define BVK_WSAENOBUFS 10055
#define BVK_WSAEISCONN 10056
#define BVK_WSAENOTCONN 10057
#define BVK_WSAESHUTDOWN 10058
#define BVK_WSAETIMEDOUT 10060
#define BVK_WSAECONNREFUSED 10061
#define BVK_WSAEHOSTDOWN 10064
#define BVK_WSAEHOSTUNREACH 10065
#define BVK_WSAENAMETOOLONG 10063
#define BVK_WSASYSNOTREADY 10091
#define BVK_WSAVERNOTSUPPORTED 10092
#define BVK_WSANOTINITIALISED 10093
#define BVK_WSAEDISCON 10101
#define BVK_WSAHOST_NOT_FOUND 11001

// socket(family, SOCK_STREAM, 0), close-on-exec; INVALID_SOCKET on failure (last error set).
BVK_API SOCKET BvkSocket(int family);
// Requests notifications for `events` (FD_* bits) and makes the socket non-blocking;
// events 0 cancels. Returns 0 or SOCKET_ERROR.
BVK_API int BvkAsyncSelect(SOCKET socket, BVK_HWND window, UINT message, long events);
// connect(); a connect under way fails with BVK_WSAEWOULDBLOCK as the last error.
BVK_API int BvkConnect(SOCKET socket, const struct sockaddr* address, socklen_t length);
// send() with MSG_NOSIGNAL / recv(): the count, or SOCKET_ERROR with the last error set
// (BVK_WSAEWOULDBLOCK when nothing can be moved now). recv() returns 0 at the peer's close.
BVK_API int BvkSend(SOCKET socket, const void* data, int length);
// BvkSend for a piece the caller follows at once with more: the system may hold it back to
// send both in one segment.
BVK_API int BvkSendFollowed(SOCKET socket, const void* data, int length);
BVK_API int BvkRecv(SOCKET socket, void* data, int length);
// Closes the socket and forgets its notifications; queued notifications stay queued.
BVK_API int BvkCloseSocket(SOCKET socket);

BVK_API int BvkSocketLastError(void);
BVK_API void BvkSetSocketLastError(int code);
// The Windows Sockets number for an errno value (EWOULDBLOCK and EINPROGRESS give 10035).
BVK_API int BvkSocketErrorFromErrno(int errnoValue);
// The errno value a Windows Sockets number maps back to, or 0 when there is none.
BVK_API int BvkErrnoFromSocketError(int code);

// The classic IPv4 lookup (getaddrinfo with AF_INET): a dotted address or a name. Returns 1
// and the first address (network order) or 0 with the last error set to 11001.
BVK_API int BvkResolveIPv4(const char* name, uint32_t* address);
// A dotted IPv4 address only (no lookup): 1 and the address, or 0.
BVK_API int BvkParseDottedIPv4(const char* text, uint32_t* address);
// The address-information lookup: getaddrinfo(name, no service, AF_UNSPEC, AI_CANONNAME).
// Copies the first result's address; returns 1, or 0 on failure.
BVK_API int BvkResolveFirstAddress(const char* name, struct sockaddr_storage* address,
                                   socklen_t* length);

#ifdef __cplusplus
}
#endif
