// Winsock-style sockets over BSD sockets. A socket handle is its descriptor, so it may be
// given to select and poll directly. Failures set Winsock codes through the last error.
#pragma once

#include <sys/select.h>
#include <sys/socket.h>

#include "wapi.h"

// Gives callers a Winsock-shaped API whose functions take plain descriptors, with wrappers that
// keep the BSD types sockaddr, socklen_t and fd_set in their signatures. Constants and structures
// carry Win32 names and numbers, so translation to the host's values is left to the functions
// declared here. A call reports failure through its return value, and WSAGetLastError is then the
// place to read the reason.
ORVAEG_BEGIN_DECLS

enum {
	WSAVERNOTSUPPORTED = 10092,
	WSANOTINITIALISED = 10093,
	WSAHOST_NOT_FOUND = 11001,
	WSATRY_AGAIN = 11002,
	WSANO_RECOVERY = 11003,
	WSANO_DATA = 11004,
};

#define SOCKET_ERROR (-1)
// Equals (guint32) -1, that is 0xFFFFFFFF. It suits _wapi_accept, whose unsigned result can never
// be less than zero, so a "< 0" test on it would not detect failure.
#define INVALID_SOCKET_VALUE ((guint32) ~0u)
#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

typedef struct {
	guint16 wVersion;
	guint16 wHighVersion;
	char szDescription [WSADESCRIPTION_LEN + 1];
	char szSystemStatus [WSASYS_STATUS_LEN + 1];
	guint16 iMaxSockets;
	guint16 iMaxUdpDg;
	gchar *lpVendorInfo;
} WapiWSAData;

// The length comes before the pointer and is 32 bits wide, the reverse order of struct iovec, so
// an array of these can't be cast to one for readv or writev.
typedef struct {
	guint32 len;
	gpointer buf;
} WapiWSABuf;

typedef struct {
	gpointer Head;
	guint32 HeadLength;
	gpointer Tail;
	guint32 TailLength;
} WapiTransmitFileBuffers;

// Win32 command values of ioctlsocket and WSAIoctl (they differ from the host's).
#define WAPI_FIONBIO 0x8004667Eu
#define WAPI_FIONREAD 0x4004667Fu
#define WAPI_SIOCATMARK 0x40047307u
// Bit 31 is set, so this is negative in WSAIoctl's gint32 command. Comparing the two as 32-bit
// values works, but sign extension to 64 bits gives 0xFFFFFFFF98000004, which no longer matches.
#define SIO_KEEPALIVE_VALS 0x98000004u
#define SIO_GET_EXTENSION_FUNCTION_POINTER 0xC8000006u

#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

#define TF_DISCONNECT 0x01

// These two pointer types repeat the signatures of wapi_disconnectex and TransmitFile below;
// change each pair together.
typedef gboolean (*WapiDisconnectExFn) (guint32 fd, gpointer overlapped, guint32 flags, guint32 reserved);
typedef gboolean (*WapiTransmitFileFn) (guint32 socket, gpointer file, guint32 bytes_to_write,
        guint32 bytes_per_send, gpointer ol, WapiTransmitFileBuffers *buffers,
        guint32 flags);

int WSAStartup (guint32 requested, WapiWSAData *data);
int WSACleanup (void);
void WSASetLastError (int error);
int WSAGetLastError (void);
int closesocket (guint32 handle);

int _wapi_socket (int domain, int type, int protocol);
guint32 _wapi_accept (guint32 handle, struct sockaddr *address, socklen_t *addrlen);
int _wapi_bind (guint32 handle, struct sockaddr *my_addr, socklen_t addrlen);
int _wapi_connect (guint32 handle, const struct sockaddr *serv_addr, socklen_t addrlen);
int _wapi_getpeername (guint32 handle, struct sockaddr *name, socklen_t *namelen);
int _wapi_getsockname (guint32 handle, struct sockaddr *name, socklen_t *namelen);
int _wapi_getsockopt (guint32 handle, int level, int optname, void *optval, socklen_t *optlen);
int _wapi_setsockopt (guint32 handle, int level, int optname, const void *optval, socklen_t optlen);
int _wapi_listen (guint32 handle, int backlog);
int _wapi_recv (guint32 handle, void *buf, size_t len, int recv_flags);
int _wapi_recvfrom (guint32 handle, void *buf, size_t len, int recv_flags, struct sockaddr *from,
        socklen_t *fromlen);
int _wapi_send (guint32 handle, const void *msg, size_t len, int send_flags);
int _wapi_sendto (guint32 handle, const void *msg, size_t len, int send_flags, const struct sockaddr *to,
        socklen_t tolen);
int _wapi_shutdown (guint32 handle, int how);
// The socket headers included above need not define hostent, so code that reads its fields has to
// include netdb.h.
struct hostent *_wapi_gethostbyname (const char *hostname);

int ioctlsocket (guint32 handle, unsigned long command, guint32 *arg);
int WSAIoctl (guint32 handle, gint32 command, gchar *input, gint i_len, gchar *output, gint o_len,
        glong *written, void *unused, void *unused2);
int _wapi_select (int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, struct timeval *timeout);
void _wapi_FD_CLR (guint32 handle, fd_set *set);
int _wapi_FD_ISSET (guint32 handle, fd_set *set);
// An fd_set has room for descriptors below FD_SETSIZE only, commonly 1024, and a handle is used
// here as the bit index.
void _wapi_FD_SET (guint32 handle, fd_set *set);

// The flags are passed by pointer here but by value in WSASend, because Winsock also returns flags
// from a receive.
int WSARecv (guint32 handle, WapiWSABuf *buffers, guint32 count, guint32 *received, guint32 *flags,
        gpointer overlapped, gpointer complete);
int WSASend (guint32 handle, WapiWSABuf *buffers, guint32 count, guint32 *sent, guint32 flags,
        gpointer overlapped, gpointer complete);

gboolean TransmitFile (guint32 socket, gpointer file, guint32 bytes_to_write, guint32 bytes_per_send,
        gpointer ol, WapiTransmitFileBuffers *buffers, guint32 flags);
gboolean wapi_disconnectex (guint32 fd, gpointer overlapped, guint32 flags, guint32 reserved);

ORVAEG_END_DECLS
