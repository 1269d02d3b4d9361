/*
 * socket-io.h: the native side of System.Net.Sockets.Socket, SocketException and System.Net.Dns.
 * The conversions between the class library's numbers and this platform's socket constants,
 * and between SocketAddress bytes and native socket addresses, are visible so that they can be
 * checked on their own.
 */
#ifndef ORVA_METADATA_SOCKET_IO_H
#define ORVA_METADATA_SOCKET_IO_H

#include <sys/socket.h>

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

/* Managed enumeration values to native ones; -1 when there is none (some log why). */
int convert_family (gint32 managed_family);
/* Native family to the managed AddressFamily value; -1 (with a log line) when there is none. */
gint32 convert_to_orva_family (int native_family);
int convert_type (gint32 managed_type);
int convert_proto (gint32 managed_protocol);
/* Managed SocketFlags to native message flags; -1 for flags that are not accepted. */
gint32 convert_socketflags (gint32 managed_flags);

/* Managed option level and name to native ones: 0 ok, -1 unsupported, -2 accepted and ignored. */
gint32 convert_sockopt_level_and_name (gint32 managed_level, gint32 managed_name, int *system_level,
        int *system_name);

/* Outcome of a SocketAddress conversion. */
typedef enum {
	ORVA_SOCKADDR_OK = 0,
	ORVA_SOCKADDR_BAD_FAMILY, /* error 10047 */
	ORVA_SOCKADDR_TOO_SHORT, /* System.SystemException */
	ORVA_SOCKADDR_BAD_LENGTH, /* System.IndexOutOfRangeException */
} OrvaSockaddrStatus;

/* SocketAddress bytes (len of them) to a zero-filled native address the caller frees;
 * *native_len is its length. NULL with the status when the bytes do not form one. */
struct sockaddr *orva_sockaddr_from_data (const guint8 *data, gsize len, socklen_t *native_len,
        OrvaSockaddrStatus *status);
/* The SocketAddress bytes of a native address of n bytes: data must hold
 * orva_sockaddr_data_length (n) zero bytes. Reads nothing past sa + n. */
OrvaSockaddrStatus orva_sockaddr_to_data (const struct sockaddr *sa, socklen_t n, guint8 *data);
gsize orva_sockaddr_data_length (socklen_t n);

void orva_network_init (void);
void orva_network_cleanup (void);

/* The socket transfers the thread pool's asynchronous socket jobs run. */
gint32 ves_icall_System_Net_Sockets_Socket_Receive_internal (gpointer sock, OrvaArray *buffer, gint32 offset, gint32 count,
        gint32 flags, gint32 *error);
gint32 ves_icall_System_Net_Sockets_Socket_Send_internal (gpointer sock, OrvaArray *buffer, gint32 offset, gint32 count,
        gint32 flags, gint32 *error);

ORVAEG_END_DECLS

#endif
