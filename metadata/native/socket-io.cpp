/*
 * socket-io.cpp: the native side of System.Net.Sockets.Socket, SocketException and
 * System.Net.Dns. Sockets are handles of the Win32 layer (their descriptors). The class
 * library's enumerations carry Windows numbers; every native family, level, option and flag
 * here comes from this system's headers. Failures travel as Winsock codes through the error
 * out-parameter; only malformed socket addresses raise.
 */
#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "io-layer/sockets.h"
#include "io-layer/wapi-io.h"
#include "io-layer/wapi.h"
#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "orvaeg/orvaeg-iconv.h"
#include "metadata/loader/image.h"
#include "metadata/runtime/object.h"
#include "metadata/native/socket-io.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/runtime/vtable.h"
#include "utils/orva-proclib.h"
#include "utils/thread-registry.h"
#include "metadata/threads/thread-requests.h"
#include "metadata/threads/threadpool.h"

/* Weak references: the runtime links every service, while a program that takes only these
 * calls (a test over doubles) must not pull the stand-ins' object in over its own doubles. */
#pragma weak orva_thread_interruption_checkpoint
#pragma weak orva_thread_pool_remove_socket

/* The class library's numbers (Windows values). */
enum {
	// Values that managed code passes in and expects back. They differ from the native constants
	// for several families, so a value crosses the boundary through convert_family or
	// convert_to_orva_family and is never handed to a socket call directly. InterNetworkV6, for
	// instance, is 23 here, while AF_INET6 has this system's own number.
	AddressFamily_Unknown = -1,
	AddressFamily_Unspecified = 0,
	AddressFamily_Unix = 1,
	AddressFamily_InterNetwork = 2,
	AddressFamily_Ipx = 6,
	AddressFamily_Sna = 11,
	AddressFamily_DecNet = 12,
	AddressFamily_AppleTalk = 16,
	AddressFamily_InterNetworkV6 = 23,
	AddressFamily_Irda = 26,
};

enum {
	// The level decides how an option name is read, because the names below reuse numbers between
	// levels. IP, IPv6, Tcp and Udp carry their protocol numbers; Socket is 0xFFFF and has to be
	// mapped to SOL_SOCKET.
	SocketOptionLevel_Socket = 0xFFFF,
	SocketOptionLevel_IP = 0,
	SocketOptionLevel_IPv6 = 41,
	SocketOptionLevel_Tcp = 6,
	SocketOptionLevel_Udp = 17,
};

enum {
	// These names are not unique on their own: 1 is Debug at Socket level, IPOptions at IP level
	// and NoDelay at Tcp level, and 2 and 4 are shared as well. Code that tests a name alone must
	// pick one whose number is valid at a single level, such as Linger (128) or DontLinger (-129);
	// for the others the level has to be tested too.
	SocketOptionName_Debug = 1,
	SocketOptionName_AcceptConnection = 2,
	SocketOptionName_ReuseAddress = 4,
	SocketOptionName_KeepAlive = 8,
	SocketOptionName_DontRoute = 16,
	SocketOptionName_Broadcast = 32,
	SocketOptionName_UseLoopback = 64,
	SocketOptionName_Linger = 128,
	SocketOptionName_OutOfBandInline = 256,
	SocketOptionName_DontLinger = -129,
	SocketOptionName_ExclusiveAddressUse = -5,
	SocketOptionName_SendBuffer = 0x1001,
	SocketOptionName_ReceiveBuffer = 0x1002,
	SocketOptionName_SendLowWater = 0x1003,
	SocketOptionName_ReceiveLowWater = 0x1004,
	SocketOptionName_SendTimeout = 0x1005,
	SocketOptionName_ReceiveTimeout = 0x1006,
	SocketOptionName_Error = 0x1007,
	SocketOptionName_Type = 0x1008,
	SocketOptionName_MaxConnections = 0x7FFFFFFF,
	SocketOptionName_IPOptions = 1,
	SocketOptionName_HeaderIncluded = 2,
	SocketOptionName_TypeOfService = 3,
	SocketOptionName_IpTimeToLive = 4,
	SocketOptionName_MulticastInterface = 9,
	SocketOptionName_MulticastTimeToLive = 10,
	SocketOptionName_MulticastLoopback = 11,
	SocketOptionName_AddMembership = 12,
	SocketOptionName_DropMembership = 13,
	SocketOptionName_DontFragment = 14,
	SocketOptionName_PacketInformation = 19,
	SocketOptionName_HopLimit = 21,
	SocketOptionName_NoDelay = 1,
};

/* Thread states that end a blocking wait instead of retrying it. */
#define STOP_OR_ABORT_REQUESTED (ThreadState_StopRequested | ThreadState_AbortRequested)

/* ---- conversions ---- */

extern "C" int
convert_family (gint32 managed_family)
{
	// Returns the native family, or -1 when there is none; 0 cannot signal failure because it is
	// AF_UNSPEC. Irda fails without a log line. Inside the range -1 to 28 a number without a case
	// is logged as unsupported, except 20 and 27, which leave the switch and are logged as unknown
	// together with numbers outside the range. So 3 gives "unsupported", while 27 and 40 give
	// "unknown"; all three return -1.
	switch (managed_family) {
	case AddressFamily_Unspecified: return AF_UNSPEC;
	case AddressFamily_Unix: return AF_UNIX;
	case AddressFamily_InterNetwork: return AF_INET;
	case AddressFamily_Ipx: return AF_IPX;
	case AddressFamily_Sna: return AF_SNA;
	case AddressFamily_DecNet: return AF_DECnet;
	case AddressFamily_AppleTalk: return AF_APPLETALK;
	case AddressFamily_InterNetworkV6: return AF_INET6;
	case AddressFamily_Irda: return -1;
	case 20:
	case 27:
		break;
	default:
		if (managed_family >= -1 && managed_family <= 28) {
			orvaeg_warning ("System.Net.Sockets.AddressFamily has unsupported value 0x%x", managed_family);
			return -1;
		}
		break;
	}
	orvaeg_warning ("System.Net.Sockets.AddressFamily has unknown value 0x%x", managed_family);
	return -1;
}

// The reverse of convert_family for addresses that come from the system. A family without a case
// is logged and gives -1, which the address code reports as an unsupported family. A family added
// here needs a layout in orva_sockaddr_to_data as well, or else just its family word reaches
// managed code.
extern "C" gint32
convert_to_orva_family (int af_family)
{
	switch (af_family) {
	case AF_UNSPEC: return AddressFamily_Unspecified;
	case AF_UNIX: return AddressFamily_Unix;
	case AF_INET: return AddressFamily_InterNetwork;
	case AF_IPX: return AddressFamily_Ipx;
	case AF_SNA: return AddressFamily_Sna;
	case AF_DECnet: return AddressFamily_DecNet;
	case AF_APPLETALK: return AddressFamily_AppleTalk;
	case AF_INET6: return AddressFamily_InterNetworkV6;
	default:
		orvaeg_warning ("unknown address family 0x%x", af_family);
		return -1;
	}
}

// Maps a managed socket type to its SOCK_ constant. The value -1 is a known managed value with no
// native type, so it gets the "unsupported" text; other numbers are "unknown". Both return -1,
// which Socket_internal turns into WSAESOCKTNOSUPPORT.
extern "C" int
convert_type (gint32 managed_type)
{
	switch (managed_type) {
	case 1: return SOCK_STREAM;
	case 2: return SOCK_DGRAM;
	case 3: return SOCK_RAW;
	case 4: return SOCK_RDM;
	case 5: return SOCK_SEQPACKET;
	case -1:
		orvaeg_warning ("System.Net.Sockets.SocketType has unsupported value 0x%x", managed_type);
		return -1;
	default:
		orvaeg_warning ("System.Net.Sockets.SocketType has unknown value 0x%x", managed_type);
		return -1;
	}
}

// Acts as a filter rather than a translation: a listed number passes through unchanged, and the
// rest become -1. The second group is logged as known but unsupported, while an unlisted number
// fails silently. Zero is valid and leaves the choice of protocol to the system.
extern "C" int
convert_proto (gint32 managed_proto)
{
	switch (managed_proto) {
	case 0:
	case 1:
	case 2:
	case 3:
	case 6:
	case 12:
	case 17:
	case 22:
	case 41:
		/* IP protocol numbers are the same everywhere. */
		return managed_proto;
	case -1:
	case 77:
	case 255:
	case 1000:
	case 1256:
	case 1257:
		orvaeg_warning ("System.Net.Sockets.ProtocolType has unsupported value 0x%x", managed_proto);
		return -1;
	default:
		return -1;
	}
}

// Builds the native flag word bit by bit, since the MSG_ constants need not have the Windows
// values. The result -1 means that a flag is not accepted; send and receive calls must test for it
// before going on, and they report WSAEOPNOTSUPP.
extern "C" gint32
convert_socketflags (gint32 sflags)
{
	const gint32 accepted = 0x1 | 0x2 | 0x4 | 0x10 | 0x8000;
	// One unknown bit rejects the whole set instead of being dropped. For example, 0x3 becomes
	// MSG_OOB | MSG_PEEK and 0x10 becomes 0, but 0x9 returns -1 because 0x8 is not in the accepted
	// mask.
	if (sflags & ~accepted)
		return -1;
	gint32 flags = 0;
	if (sflags & 0x1)
		flags |= MSG_OOB;
	if (sflags & 0x2)
		flags |= MSG_PEEK;
	if (sflags & 0x4)
		flags |= MSG_DONTROUTE;
	/* MaxIOVectorLength and Partial have no native counterpart and no effect. */
	return flags;
}

// Translates a level and name pair and returns one of three results: 0 when both outputs are
// filled, -1 when the option is not available, and -2 when it is accepted but has no native option
// to call. The level output may already be written when the name turns out to be unsupported, so
// callers must look at the return value before they use either output.
extern "C" gint32
convert_sockopt_level_and_name (gint32 managed_level, gint32 managed_name, int *system_level, int *system_name)
{
	switch (managed_level) {
	case SocketOptionLevel_Socket:
		*system_level = SOL_SOCKET;
		switch (managed_name) {
		case SocketOptionName_Debug: *system_name = SO_DEBUG; return 0;
		case SocketOptionName_AcceptConnection: *system_name = SO_ACCEPTCONN; return 0;
		case SocketOptionName_ReuseAddress: *system_name = SO_REUSEADDR; return 0;
		case SocketOptionName_KeepAlive: *system_name = SO_KEEPALIVE; return 0;
		case SocketOptionName_DontRoute: *system_name = SO_DONTROUTE; return 0;
		case SocketOptionName_Broadcast: *system_name = SO_BROADCAST; return 0;
		/* ExclusiveAddressUse is the inverse of SO_REUSEADDR; the get and set calls invert it. */
		case SocketOptionName_ExclusiveAddressUse: *system_name = SO_REUSEADDR; return 0;
		// These names share SO_LINGER, whose native value is a struct linger and not an int. The
		// get and set calls therefore look at the managed name again to choose the right buffer
		// and to turn DontLinger around.
		case SocketOptionName_Linger:
		case SocketOptionName_DontLinger:
		case SocketOptionName_MaxConnections:
			*system_name = SO_LINGER;
			return 0;
		case SocketOptionName_OutOfBandInline: *system_name = SO_OOBINLINE; return 0;
		case SocketOptionName_SendBuffer: *system_name = SO_SNDBUF; return 0;
		case SocketOptionName_ReceiveBuffer: *system_name = SO_RCVBUF; return 0;
		case SocketOptionName_SendLowWater: *system_name = SO_SNDLOWAT; return 0;
		case SocketOptionName_ReceiveLowWater: *system_name = SO_RCVLOWAT; return 0;
		case SocketOptionName_SendTimeout: *system_name = SO_SNDTIMEO; return 0;
		case SocketOptionName_ReceiveTimeout: *system_name = SO_RCVTIMEO; return 0;
		case SocketOptionName_Error: *system_name = SO_ERROR; return 0;
		case SocketOptionName_Type: *system_name = SO_TYPE; return 0;
		default:
			/* UseLoopback has no counterpart here. */
			orvaeg_warning ("System.Net.Sockets.SocketOptionName 0x%x is not supported at Socket level", managed_name);
			return -1;
		}
	case SocketOptionLevel_IP:
		*system_level = IPPROTO_IP;
		switch (managed_name) {
		case SocketOptionName_IPOptions: *system_name = IP_OPTIONS; return 0;
		case SocketOptionName_HeaderIncluded: *system_name = IP_HDRINCL; return 0;
		case SocketOptionName_TypeOfService: *system_name = IP_TOS; return 0;
		case SocketOptionName_IpTimeToLive: *system_name = IP_TTL; return 0;
		case SocketOptionName_MulticastInterface: *system_name = IP_MULTICAST_IF; return 0;
		case SocketOptionName_MulticastTimeToLive: *system_name = IP_MULTICAST_TTL; return 0;
		case SocketOptionName_MulticastLoopback: *system_name = IP_MULTICAST_LOOP; return 0;
		case SocketOptionName_AddMembership: *system_name = IP_ADD_MEMBERSHIP; return 0;
		case SocketOptionName_DropMembership: *system_name = IP_DROP_MEMBERSHIP; return 0;
		// The value -2 keeps this option from failing although no native name is set. The object
		// getter answers 0, the array getter leaves the caller's bytes as they are, and the setter
		// returns without an error.
		case SocketOptionName_DontFragment: return -2;
		default:
			orvaeg_warning ("System.Net.Sockets.SocketOptionName 0x%x is not supported at IP level", managed_name);
			return -1;
		}
	case SocketOptionLevel_IPv6:
		*system_level = IPPROTO_IPV6;
		switch (managed_name) {
		// Both managed names reach the same native option, so a value set through IpTimeToLive at
		// this level is read back through HopLimit too.
		case SocketOptionName_IpTimeToLive:
		case SocketOptionName_HopLimit:
			*system_name = IPV6_UNICAST_HOPS;
			return 0;
		case SocketOptionName_MulticastInterface: *system_name = IPV6_MULTICAST_IF; return 0;
		case SocketOptionName_MulticastTimeToLive: *system_name = IPV6_MULTICAST_HOPS; return 0;
		case SocketOptionName_MulticastLoopback: *system_name = IPV6_MULTICAST_LOOP; return 0;
		case SocketOptionName_AddMembership: *system_name = IPV6_JOIN_GROUP; return 0;
		case SocketOptionName_DropMembership: *system_name = IPV6_LEAVE_GROUP; return 0;
		// Fails without a log line, unlike the names that reach the default case below.
		case SocketOptionName_PacketInformation: return -1;
		default:
			orvaeg_warning ("System.Net.Sockets.SocketOptionName 0x%x is not supported at IPv6 level", managed_name);
			return -1;
		}
	case SocketOptionLevel_Tcp:
		*system_level = IPPROTO_TCP;
		if (managed_name == SocketOptionName_NoDelay) {
			*system_name = TCP_NODELAY;
			return 0;
		}
		orvaeg_warning ("System.Net.Sockets.SocketOptionName 0x%x is not supported at TCP level", managed_name);
		return -1;
	case SocketOptionLevel_Udp:
		orvaeg_warning ("System.Net.Sockets.SocketOptionLevel has unsupported value 0x%x", managed_level);
		orvaeg_warning ("System.Net.Sockets.SocketOptionName 0x%x is not supported at UDP level", managed_name);
		return -1;
	default:
		orvaeg_warning ("System.Net.Sockets.SocketOptionLevel has unknown value 0x%x", managed_level);
		return -1;
	}
}

/* ---- socket addresses ---- */

extern "C" gsize
orva_sockaddr_data_length (socklen_t n)
{
	// Gives the size of the managed byte array for a native address of n bytes. An IPv4 address of
	// 16 bytes gets 18 and an IPv6 address of 28 bytes gets 30. orva_sockaddr_to_data writes no
	// more than n bytes once its length checks have passed, so the last two bytes keep the value
	// the array was created with.
	return (gsize) n + 2;
}

// Turns the bytes of a managed SocketAddress into a native address on the heap, which the caller
// must free. *status is set on every path, while *native_len is written just on success. Nothing
// is allocated before the length has been checked, so the failing paths have nothing to release.
extern "C" struct sockaddr *
orva_sockaddr_from_data (const guint8 *data, gsize len, socklen_t *native_len, OrvaSockaddrStatus *status)
{
	*status = ORVA_SOCKADDR_OK;
	// The family word needs two bytes. This test also covers a null data pointer, which
	// create_sockaddr_from_object passes together with a length of 0, before anything is read
	// through it.
	if (len < 2) {
		*status = ORVA_SOCKADDR_TOO_SHORT;
		return NULL;
	}
	// The family is stored low byte first, whatever the byte order of the machine. The bytes 23, 0
	// therefore give 23, which becomes AF_INET6. A family that cannot be converted is -1 here and
	// falls through to the bad-family status at the end.
	gint32 family = convert_family ((gint32) (data [0] | (data [1] << 8)));
	if (family == AF_INET) {
		// Eight bytes are what the copies below read: two for the family, two for the port and
		// four for the address. A longer array is accepted and its remaining bytes are ignored.
		if (len < 8) {
			*status = ORVA_SOCKADDR_TOO_SHORT;
			return NULL;
		}
		struct sockaddr_in *sa = (struct sockaddr_in *) orvaeg_malloc0 (sizeof (struct sockaddr_in));
		sa->sin_family = AF_INET;
		// Port and address are copied as raw bytes because both sides hold them in network order.
		// Reading them as integers first would swap them on a little-endian machine.
		memcpy (&sa->sin_port, data + 2, 2);
		memcpy (&sa->sin_addr, data + 4, 4);
		*native_len = sizeof (struct sockaddr_in);
		return (struct sockaddr *) sa;
	}
	if (family == AF_INET6) {
		// The layout is the family at 0, the port at 2, the address at 8 and the scope at 24,
		// which ends at 28. Bytes 4 to 7 are not read, so the matching native field keeps the zero
		// from the allocation.
		if (len < 28) {
			*status = ORVA_SOCKADDR_TOO_SHORT;
			return NULL;
		}
		struct sockaddr_in6 *sa = (struct sockaddr_in6 *) orvaeg_malloc0 (sizeof (struct sockaddr_in6));
		sa->sin6_family = AF_INET6;
		memcpy (&sa->sin6_port, data + 2, 2);
		memcpy (&sa->sin6_addr, data + 8, 16);
		// The scope is a number in host order, kept low byte first in the array, so it is put
		// together by shifts instead of being copied. The bytes 3, 0, 0, 0 give interface scope 3
		// on any machine.
		sa->sin6_scope_id = (guint32) data [24] | ((guint32) data [25] << 8) | ((guint32) data [26] << 16) |
		        ((guint32) data [27] << 24);
		*native_len = sizeof (struct sockaddr_in6);
		return (struct sockaddr *) sa;
	}
	if (family == AF_UNIX) {
		/* The managed bytes are the family word and then the path bytes of the native address. */
		if (len > sizeof (struct sockaddr_un)) {
			*status = ORVA_SOCKADDR_BAD_LENGTH;
			return NULL;
		}
		struct sockaddr_un *sa = (struct sockaddr_un *) orvaeg_malloc0 (sizeof (struct sockaddr_un));
		sa->sun_family = AF_UNIX;
		// The native length follows the managed one instead of the full structure size, so the
		// system sees exactly the given path bytes. A six-byte path arrives as 8 bytes and gives a
		// native length of 8. The structure is zeroed, so a path that does not fill it is followed
		// by zeros.
		memcpy (sa->sun_path, data + 2, len - 2);
		*native_len = (socklen_t) len;
		return (struct sockaddr *) sa;
	}
	*status = ORVA_SOCKADDR_BAD_FAMILY;
	return NULL;
}

// An IPv6 address equal to this pattern is not copied to managed code. The array then keeps its
// zeros and reads as the all-zero address.
static const guint8 mapped_any [16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0 };

// Writes a native address into a managed byte array, as the counterpart of
// orva_sockaddr_from_data. The caller must supply at least orva_sockaddr_data_length (n) bytes,
// already zeroed, because some bytes of the IPv6 form are left untouched. On a failure after the
// family was stored, the first two bytes have been changed.
extern "C" OrvaSockaddrStatus
orva_sockaddr_to_data (const struct sockaddr *saddr, socklen_t n, guint8 *data)
{
	// The family field must lie within the n valid bytes before it is read. An empty address, such
	// as n equal to 0, is reported as too short.
	if (n < (socklen_t) sizeof (sa_family_t))
		return ORVA_SOCKADDR_TOO_SHORT;
	gint32 family = convert_to_orva_family (saddr->sa_family);
	if (family == -1)
		return ORVA_SOCKADDR_BAD_FAMILY;
	// The family numbers that convert_to_orva_family can return fit in one byte, the largest being
	// 23, so the high byte is 0. This matches the low-byte-first word that orva_sockaddr_from_data
	// reads.
	data [0] = (guint8) family;
	data [1] = 0;
	if (saddr->sa_family == AF_INET) {
		if (n < 8)
			return ORVA_SOCKADDR_TOO_SHORT;
		const struct sockaddr_in *sa = (const struct sockaddr_in *) saddr;
		memcpy (data + 2, &sa->sin_port, 2);
		memcpy (data + 4, &sa->sin_addr, 4);
	} else if (saddr->sa_family == AF_INET6) {
		if (n < 28)
			return ORVA_SOCKADDR_TOO_SHORT;
		const struct sockaddr_in6 *sa = (const struct sockaddr_in6 *) saddr;
		memcpy (data + 2, &sa->sin6_port, 2);
		if (memcmp (&sa->sin6_addr, mapped_any, 16) != 0)
			memcpy (data + 8, &sa->sin6_addr, 16);
		// Written byte by byte from the low end so that the array has the same layout on every
		// machine. Scope 0x0102 becomes 2, 1, 0, 0.
		guint32 scope = sa->sin6_scope_id;
		data [24] = (guint8) scope;
		data [25] = (guint8) (scope >> 8);
		data [26] = (guint8) (scope >> 16);
		data [27] = (guint8) (scope >> 24);
	} else if (saddr->sa_family == AF_UNIX) {
		/* Only the n - 2 bytes after the family word belong to the address. */
		memcpy (data + 2, (const guint8 *) saddr + 2, n - 2);
	}
	return ORVA_SOCKADDR_OK;
}

// Raises the exception for a malformed address and does not return. A wrong length becomes
// IndexOutOfRangeException and the other statuses become SystemException. An unsupported family
// should not get here: both callers turn it into WSAEAFNOSUPPORT first.
static void
raise_sockaddr_status (OrvaSockaddrStatus status)
{
	if (status == ORVA_SOCKADDR_BAD_LENGTH)
		orva_raise_exception (orva_get_exception_index_out_of_range ());
	orva_raise_exception (orva_exception_from_name (orva_get_corlib (), "System", "SystemException"));
}

/* Fields by offset, strings through their characters: these calls use only the object-model
 * services every build of the internal calls offers. */
static gpointer
field_address (OrvaObject *obj, OrvaClassField *field)
{
	// The offset counts from the start of the object, header included, so it is added to the
	// object pointer itself. The result points into a managed object and is valid for instance
	// fields of reference types.
	return (char *) obj + field->offset;
}

// Stores a reference through the collector's write barrier. A plain assignment through
// field_address would hide the new reference from the collector; that form is kept for numbers and
// booleans.
static void
set_reference_field (OrvaObject *obj, OrvaClassField *field, OrvaObject *value)
{
	orva_gc_wbarrier_set_field (obj, field_address (obj, field), value);
}

/* A NUL-terminated UTF-8 copy (caller frees), or NULL when the text does not convert. */
static char *
string_to_utf8 (OrvaString *s)
{
	// The string must not be null, because its length is read here. The length is passed
	// explicitly, so the conversion does not depend on a terminator in the managed characters.
	return orvaeg_g_utf16_to_utf8 (orva_string_chars (s), s->length, NULL, NULL, NULL);
}

/* A NUL-terminated UTF-16 copy (caller frees). */
static gunichar2 *
string_to_utf16 (OrvaString *s)
{
	// One extra zeroed element supplies the terminator that CreateFile needs, since the copy below
	// moves just the string's own characters. The size is computed in gsize so that adding 1 to a
	// long length cannot overflow.
	gunichar2 *copy = (gunichar2 *) orvaeg_malloc0 (((gsize) s->length + 1) * sizeof (gunichar2));
	memcpy (copy, orva_string_chars (s), (gsize) s->length * sizeof (gunichar2));
	return copy;
}

// Finds the System assembly's image and keeps it in the domain, so the lookup by name runs once
// per domain. An image that is already loaded is preferred, and System.dll is opened only when
// there is none.
static OrvaImage *
get_socket_assembly (void)
{
	OrvaDomain *domain = orva_domain_get ();
	if (!domain->socket_assembly) {
		OrvaImage *image = orva_image_loaded ("System");
		if (!image) {
			OrvaImageOpenStatus status = ORVA_IMAGE_OK;
			OrvaAssembly *ass = orva_assembly_open ("System.dll", &status);
			if (!ass)
				orvaeg_error ("%s: the System assembly cannot be loaded", "get_socket_assembly");
			image = orva_assembly_get_image (ass);
		}
		domain->socket_assembly = image;
	}
	return domain->socket_assembly;
}

// Looks up a class that the native code cannot work without. A missing class means that the class
// library does not match the runtime, so it is reported through orvaeg_error and not as a socket
// error. field_of treats a missing field in the same way.
static OrvaClass *
system_class (const char *name_space, const char *name)
{
	OrvaClass *klass = orva_class_from_name (get_socket_assembly (), name_space, name);
	if (!klass)
		orvaeg_error ("%s: class %s.%s is missing from System.dll", "system_class", name_space, name);
	return klass;
}

static OrvaClassField *
field_of (OrvaClass *klass, const char *name)
{
	OrvaClassField *field = orva_class_get_field_from_name (klass, name);
	if (!field)
		orvaeg_error ("%s: field %s is missing", "field_of", name);
	return field;
}

// Wraps a native address in a new System.Net.SocketAddress. An unsupported family gives NULL and
// sets *error, while an address that is too short raises. The native bytes are copied, so the
// caller keeps ownership of saddr and may free it afterwards.
static OrvaObject *
create_object_from_sockaddr (struct sockaddr *saddr, socklen_t sa_size, gint32 *error)
{
	OrvaDomain *domain = orva_domain_get ();
	static OrvaClass *byte_array_class;
	// The class and its data field are looked up on first use and kept per domain. The byte array
	// class below is kept once for the process instead.
	if (!domain->sockaddr_class) {
		domain->sockaddr_class = system_class ("System.Net", "SocketAddress");
		domain->sockaddr_data_field = field_of (domain->sockaddr_class, "data");
	}
	if (!byte_array_class)
		byte_array_class = orva_array_class_get (orva_defaults.byte_class, 1);

	// Turns an unsupported family down before any managed object is allocated. The size test comes
	// first because the family must not be read from an address too short to contain it; such an
	// address goes on to the status check below, which raises.
	if (sa_size >= (socklen_t) sizeof (sa_family_t) && convert_to_orva_family (saddr->sa_family) == -1) {
		*error = WSAEAFNOSUPPORT;
		return NULL;
	}
	uintptr_t length = orva_sockaddr_data_length (sa_size);
	OrvaArray *data = orva_array_new_full (domain, byte_array_class, &length, NULL);
	OrvaSockaddrStatus status = orva_sockaddr_to_data (saddr, sa_size, (guint8 *) data->vector);
	if (status == ORVA_SOCKADDR_BAD_FAMILY) {
		*error = WSAEAFNOSUPPORT;
		return NULL;
	}
	if (status != ORVA_SOCKADDR_OK)
		raise_sockaddr_status (status);
	OrvaObject *sockaddr_obj = orva_object_new (domain, domain->sockaddr_class);
	set_reference_field (sockaddr_obj, domain->sockaddr_data_field, (OrvaObject *) data);
	return sockaddr_obj;
}

/* The native address of a SocketAddress (caller frees), or NULL with *error set. */
static struct sockaddr *
create_sockaddr_from_object (OrvaObject *saddr_obj, socklen_t *sa_size, gint32 *error)
{
	// The field is looked up on the object's own class by name, not through the domain's cached
	// field, so this works before create_object_from_sockaddr has filled that cache.
	OrvaClassField *field = field_of (orva_object_get_class (saddr_obj), "data");
	OrvaArray *data = *(OrvaArray **) field_address (saddr_obj, field);
	// A SocketAddress with a null array counts as having length 0. orva_sockaddr_from_data then
	// reports it as too short, and an exception is raised instead of a null pointer being read.
	gsize len = data ? data->max_length : 0;
	OrvaSockaddrStatus status;
	struct sockaddr *sa = orva_sockaddr_from_data (data ? (const guint8 *) data->vector : NULL, len, sa_size, &status);
	if (status == ORVA_SOCKADDR_BAD_FAMILY) {
		*error = WSAEAFNOSUPPORT;
		return NULL;
	}
	if (status != ORVA_SOCKADDR_OK)
		raise_sockaddr_status (status);
	return sa;
}

/* ---- start-up ---- */

extern "C" void
orva_network_init (void)
{
	WapiWSAData wsadata;
	if (WSAStartup (2, &wsadata) != 0)
		orvaeg_error ("%s: Couldn't initialise networking", "orva_network_init");
}

extern "C" void
orva_network_cleanup (void)
{
	WSACleanup ();
}

/* ---- waiting ---- */

/* Polls until something is ready, the time-out (milliseconds, negative: none) passes, or the
 * thread is asked to stop. Interruptions by signals (the collector's among them) wait only for
 * the time that is left. Returns the poll result; -1 with *error 0 when the thread is stopping,
 * -1 with *error set on failure. */
static int
interruptible_poll (OrvaPollFD *pfds, unsigned int count, int timeout, gint32 *error, const char *function)
{
	// The deadline is absolute and in milliseconds: 10000 ticks of 100 ns make one. It is fixed
	// before the first wait, because restarting the full time-out after each signal could make the
	// call last indefinitely when signals keep coming. A wait without a time-out has no deadline.
	gint64 deadline = timeout >= 0 ? orva_100ns_ticks () / 10000 + timeout : -1;
	for (;;) {
		*error = 0;
		int ret = orva_poll (pfds, count, timeout);
		if (ret >= 0)
			return ret;
		// errno is saved at once because the calls that follow may change it. EINTR leads to
		// another round; other failures are translated and returned.
		int saved = errno;
		if (saved != EINTR) {
			*error = errno_to_WSA (saved, function);
			return -1;
		}
		// The order matters: a stop or abort request ends the wait quietly with *error still 0,
		// and only then is a pending interruption collected and raised as an exception. The
		// checkpoint is a weak symbol, so its address is tested before the call.
		OrvaInternalThread *thread = orva_thread_internal_current ();
		if (thread && (thread->state & STOP_OR_ABORT_REQUESTED))
			return -1;
		OrvaException *exc = orva_thread_interruption_checkpoint ? orva_thread_interruption_checkpoint () : NULL;
		if (exc)
			orva_raise_exception (exc);
		// With a time-out of 500 ms and a signal after 200 ms, the next round waits 300 ms. When
		// the deadline has passed the value becomes 0 and not negative, because a negative
		// time-out would wait forever; the final round then just tests the descriptors once.
		if (timeout >= 0) {
			gint64 left = deadline - orva_100ns_ticks () / 10000;
			timeout = left > 0 ? (int) left : 0;
		}
	}
}

static int
poll_timeout_ms (gint32 microseconds)
{
	// Managed time-outs are in microseconds and poll takes milliseconds. The division rounds down:
	// 1500 becomes 1, and 999 becomes 0, which tests without waiting. A negative value becomes -1,
	// meaning no time-out.
	return microseconds < 0 ? -1 : microseconds / 1000;
}

static gint16
poll_events (int mode)
{
	// Mode 0 asks for reading, 1 for writing, and another value for error conditions.
	// Select_internal uses the same numbering for the position of its three lists, so the two must
	// change together.
	switch (mode) {
	case 0: return ORVA_POLLIN;
	case 1: return ORVA_POLLOUT;
	default: return ORVA_POLLERR | 16 | ORVA_POLLNVAL;
	}
}

/* Whether the byte range [offset, offset + count) lies in the array, computed without overflow. */
static gboolean
range_ok (OrvaArray *buffer, gint32 offset, gint32 count)
{
	// A null array or a negative number fails before the addition. The sum is formed in 64 bits,
	// so an offset of 0x7FFFFFFF with a count of 1 is compared as 0x80000000 and does not wrap to
	// a negative number. An offset equal to the length is accepted when the count is 0.
	if (!buffer || offset < 0 || count < 0)
		return FALSE;
	return (guint64) offset + (guint64) count <= (guint64) buffer->max_length;
}

extern "C" {

/* ---- internal calls of Socket ---- */

gpointer
ves_icall_System_Net_Sockets_Socket_Socket_internal (gint32 family, gint32 type, gint32 proto, gint32 *error)
{
	*error = 0;
	// Family, protocol and type are converted in this order, and the first one that fails decides
	// the error. A call with both a bad family and a bad type therefore reports WSAEAFNOSUPPORT.
	// No descriptor exists yet, so these returns have nothing to close.
	int sock_family = convert_family (family);
	if (sock_family == -1) {
		*error = WSAEAFNOSUPPORT;
		return NULL;
	}
	int sock_proto = convert_proto (proto);
	if (sock_proto == -1) {
		*error = WSAEPROTONOSUPPORT;
		return NULL;
	}
	int sock_type = convert_type (type);
	if (sock_type == -1) {
		*error = WSAESOCKTNOSUPPORT;
		return NULL;
	}
	int sock = _wapi_socket (sock_family, sock_type, sock_proto);
	if (sock == -1) {
		*error = WSAGetLastError ();
		return NULL;
	}
	return GUINT_TO_POINTER ((guint32) sock);
}

void
ves_icall_System_Net_Sockets_Socket_Close_internal (gpointer sock, gint32 *error)
{
	*error = 0;
	// The thread pool is told before the descriptor is closed. After the close the system may give
	// the same number to a new socket, and a later removal could then hit that one. The weak
	// symbol is null in programs linked without the pool.
	if (orva_thread_pool_remove_socket)
		orva_thread_pool_remove_socket (GPOINTER_TO_INT (sock));
	closesocket (GPOINTER_TO_UINT (sock));
}

gint32
ves_icall_System_Net_Sockets_SocketException_WSAGetLastError_internal (void)
{
	return WSAGetLastError ();
}

gint32
ves_icall_System_Net_Sockets_Socket_Available_internal (gpointer sock, gint32 *error)
{
	*error = 0;
	guint32 amount = 0;
	if (ioctlsocket (GPOINTER_TO_UINT (sock), WAPI_FIONREAD, &amount) == SOCKET_ERROR) {
		*error = WSAGetLastError ();
		return 0;
	}
	return (gint32) amount;
}

void
ves_icall_System_Net_Sockets_Socket_Blocking_internal (gpointer sock, OrvaBoolean block, gint32 *error)
{
	*error = 0;
	// The native request takes a "non-blocking" flag, the opposite of the managed argument, so
	// true is sent as 0.
	guint32 nonblock = block ? 0 : 1;
	if (ioctlsocket (GPOINTER_TO_UINT (sock), WAPI_FIONBIO, &nonblock) == SOCKET_ERROR)
		*error = WSAGetLastError ();
}

gpointer
ves_icall_System_Net_Sockets_Socket_Accept_internal (gpointer sock, gint32 *error, OrvaBoolean blocking)
{
	(void) blocking;
	*error = 0;
	// The peer's address is not requested here; managed code gets it through
	// RemoteEndPoint_internal when it needs it.
	guint32 newsock = _wapi_accept (GPOINTER_TO_UINT (sock), NULL, 0);
	if (newsock == INVALID_SOCKET_VALUE) {
		*error = WSAGetLastError ();
		return NULL;
	}
	return GUINT_TO_POINTER (newsock);
}

void
ves_icall_System_Net_Sockets_Socket_Listen_internal (gpointer sock, guint32 backlog, gint32 *error)
{
	*error = 0;
	if (_wapi_listen (GPOINTER_TO_UINT (sock), (int) backlog) == SOCKET_ERROR)
		*error = WSAGetLastError ();
}

/* The native address size for a managed family, or 0 with *error set. */
static socklen_t
endpoint_buffer_size (gint32 af, gint32 *error)
{
	// The size has to be known before the system is asked for the address, so it is chosen from
	// the managed family of the socket. Zero serves as the failure value because no structure has
	// that size.
	switch (af) {
	case AddressFamily_Unix: return sizeof (struct sockaddr_un);
	case AddressFamily_InterNetwork: return sizeof (struct sockaddr_in);
	case AddressFamily_InterNetworkV6: return sizeof (struct sockaddr_in6);
	case AddressFamily_Unspecified:
	case AddressFamily_Ipx:
	case AddressFamily_Sna:
	case AddressFamily_DecNet:
	case AddressFamily_AppleTalk:
	case AddressFamily_Irda:
		break;
	default:
		// Called for its log line alone; the result is not used. The known families listed above
		// skip it and fail without a message.
		convert_family (af);
		break;
	}
	*error = WSAEAFNOSUPPORT;
	return 0;
}

// Shared by the local and remote end point calls, which differ just in the system call chosen by
// local. The native buffer belongs to this function and is freed after its bytes have been copied
// into the managed object.
static OrvaObject *
endpoint_of (gpointer sock, gint32 af, gint32 *error, gboolean local)
{
	*error = 0;
	socklen_t size = endpoint_buffer_size (af, error);
	if (!size)
		return NULL;
	guint8 *sa = (guint8 *) orvaeg_malloc0 (size);
	// salen is in-out: the capacity goes in and the true length of the address comes back. size
	// keeps the capacity for the comparison after the call, which stops the conversion from
	// reading past the buffer.
	socklen_t salen = size;
	int ret = local ? _wapi_getsockname (GPOINTER_TO_UINT (sock), (struct sockaddr *) sa, &salen) : _wapi_getpeername (GPOINTER_TO_UINT (sock), (struct sockaddr *) sa, &salen);
	if (ret == SOCKET_ERROR) {
		*error = WSAGetLastError ();
		orvaeg_g_free (sa);
		return NULL;
	}
	/* A longer address was cut to the buffer. */
	if (salen > size)
		salen = size;
	OrvaObject *result = create_object_from_sockaddr ((struct sockaddr *) sa, salen, error);
	orvaeg_g_free (sa);
	return result;
}

OrvaObject *
ves_icall_System_Net_Sockets_Socket_LocalEndPoint_internal (gpointer sock, gint32 af, gint32 *error)
{
	return endpoint_of (sock, af, error, TRUE);
}

OrvaObject *
ves_icall_System_Net_Sockets_Socket_RemoteEndPoint_internal (gpointer sock, gint32 af, gint32 *error)
{
	return endpoint_of (sock, af, error, FALSE);
}

void
ves_icall_System_Net_Sockets_Socket_Bind_internal (gpointer sock, OrvaObject *sockaddr, gint32 *error)
{
	*error = 0;
	socklen_t sa_size = 0;
	// A NULL result means that *error has already been set, so the call just returns. Otherwise
	// the native copy is needed only during the bind and is freed whether or not that succeeds.
	struct sockaddr *sa = create_sockaddr_from_object (sockaddr, &sa_size, error);
	if (!sa)
		return;
	if (_wapi_bind (GPOINTER_TO_UINT (sock), sa, sa_size) == SOCKET_ERROR)
		*error = WSAGetLastError ();
	orvaeg_g_free (sa);
}

void
ves_icall_System_Net_Sockets_Socket_Connect_internal (gpointer sock, OrvaObject *sockaddr, gint32 *error)
{
	*error = 0;
	socklen_t sa_size = 0;
	// Works as in Bind_internal: the unsupported-family error is already stored when this is NULL,
	// and the copy is freed on both outcomes of the connect.
	struct sockaddr *sa = create_sockaddr_from_object (sockaddr, &sa_size, error);
	if (!sa)
		return;
	if (_wapi_connect (GPOINTER_TO_UINT (sock), sa, sa_size) == SOCKET_ERROR)
		*error = WSAGetLastError ();
	orvaeg_g_free (sa);
}

void
ves_icall_System_Net_Sockets_Socket_Disconnect_internal (gpointer sock, OrvaBoolean reuse, gint32 *error)
{
	(void) reuse;
	*error = 0;
	/* WSAID_DISCONNECTEX and WSAID_TRANSMITFILE in their Windows byte layout. */
	static const guint8 disconnect_guid [16] = { 0x11, 0x2e, 0xda, 0x7f, 0x30, 0x86, 0x6f, 0x43,
		0xa0, 0x31, 0xf5, 0x36, 0xa6, 0xee, 0xc1, 0x57 };
	static const guint8 transmit_guid [16] = { 0xf0, 0x7d, 0x36, 0xb5, 0xac, 0xcb, 0xcf, 0x11,
		0x95, 0xca, 0x00, 0x80, 0x5f, 0x48, 0xa1, 0x92 };
	guint32 s = GPOINTER_TO_UINT (sock);
	WapiDisconnectExFn disconnect = NULL;
	WapiTransmitFileFn transmit = NULL;
	glong written = 0;
	// Asks the Win32 layer for its DisconnectEx function first and for TransmitFile, which can
	// also disconnect, only when that fails. The pointers are set back to NULL on failure so that
	// the choice below depends on them alone. When neither is offered the call reports
	// ERROR_NOT_SUPPORTED.
	if (WSAIoctl (s, (gint32) SIO_GET_EXTENSION_FUNCTION_POINTER, (gchar *) disconnect_guid, 16,
	            (gchar *) &disconnect, sizeof (disconnect), &written, NULL, NULL) != 0)
		disconnect = NULL;
	if (!disconnect &&
	        WSAIoctl (s, (gint32) SIO_GET_EXTENSION_FUNCTION_POINTER, (gchar *) transmit_guid, 16,
	                (gchar *) &transmit, sizeof (transmit), &written, NULL, NULL) != 0)
		transmit = NULL;
	gboolean ok;
	if (disconnect)
		ok = disconnect (s, NULL, 2, 0);
	else if (transmit)
		ok = transmit (s, NULL, 0, 0, NULL, NULL, TF_DISCONNECT | 2);
	else {
		*error = ERROR_NOT_SUPPORTED;
		return;
	}
	if (!ok)
		*error = WSAGetLastError ();
}

gint32
ves_icall_System_Net_Sockets_Socket_Receive_internal (gpointer sock, OrvaArray *buffer, gint32 offset, gint32 count,
        gint32 flags, gint32 *error)
{
	*error = 0;
	// A range outside the array returns 0 and leaves *error at 0, so no byte can be written past
	// the managed buffer. The test comes before the flag check, so a bad range with bad flags does
	// not set an error either.
	if (!range_ok (buffer, offset, count))
		return 0;
	gint32 recvflags = convert_socketflags (flags);
	if (recvflags == -1) {
		*error = WSAEOPNOTSUPP;
		return 0;
	}
	int ret = _wapi_recv (GPOINTER_TO_UINT (sock), (guint8 *) buffer->vector + offset, (size_t) count, recvflags);
	if (ret == SOCKET_ERROR) {
		*error = WSAGetLastError ();
		return 0;
	}
	return ret;
}

gint32
ves_icall_System_Net_Sockets_Socket_Receive_array_internal (gpointer sock, OrvaArray *buffers, gint32 flags,
        gint32 *error)
{
	*error = 0;
	// The array's elements are handed to the Win32 layer as WapiWSABuf records without conversion,
	// so the managed structure must have exactly that layout. A null array is passed as no
	// buffers.
	guint32 count = buffers ? (guint32) buffers->max_length : 0;
	// The flags are held unsigned because WSARecv takes a pointer to them and may write through
	// it. The failure value is therefore compared as (guint32) -1.
	guint32 recvflags = (guint32) convert_socketflags (flags);
	if (recvflags == (guint32) -1) {
		*error = WSAEOPNOTSUPP;
		return 0;
	}
	guint32 received = 0;
	if (WSARecv (GPOINTER_TO_UINT (sock), (WapiWSABuf *) (buffers ? buffers->vector : NULL), count, &received,
	            &recvflags, NULL, NULL) == SOCKET_ERROR) {
		*error = WSAGetLastError ();
		return 0;
	}
	return (gint32) received;
}

gint32
ves_icall_System_Net_Sockets_Socket_RecvFrom_internal (gpointer sock, OrvaArray *buffer, gint32 offset, gint32 count,
        gint32 flags, OrvaObject **sockaddr, gint32 *error)
{
	*error = 0;
	if (!range_ok (buffer, offset, count))
		return 0;
	socklen_t sa_size = 0;
	// The address object is both input and output. The one passed in fixes the family and the
	// capacity of the native buffer, and it is replaced at the end by a new object holding the
	// sender's address.
	struct sockaddr *sa = create_sockaddr_from_object (*sockaddr, &sa_size, error);
	if (!sa)
		return 0;
	gint32 recvflags = convert_socketflags (flags);
	if (recvflags == -1) {
		orvaeg_g_free (sa);
		*error = WSAEOPNOTSUPP;
		return 0;
	}
	// Remembers the capacity, because the call overwrites sa_size with the full length of the
	// sender's address. If that is larger, the address was cut, and the size is brought back to
	// the bytes that are really present.
	socklen_t buffer_size = sa_size;
	int ret = _wapi_recvfrom (GPOINTER_TO_UINT (sock), (guint8 *) buffer->vector + offset, (size_t) count, recvflags,
	        sa, &sa_size);
	if (ret == SOCKET_ERROR) {
		orvaeg_g_free (sa);
		*error = WSAGetLastError ();
		return 0;
	}
	if (sa_size > buffer_size)
		sa_size = buffer_size;
	// A length of 0 means that no sender address was delivered. The caller's reference then
	// becomes null, while the received byte count is still returned.
	OrvaObject *from = NULL;
	if (sa_size != 0)
		from = create_object_from_sockaddr (sa, sa_size, error);
	orva_gc_wbarrier_generic_store (sockaddr, from);
	orvaeg_g_free (sa);
	return ret;
}

gint32
ves_icall_System_Net_Sockets_Socket_Send_internal (gpointer sock, OrvaArray *buffer, gint32 offset, gint32 count,
        gint32 flags, gint32 *error)
{
	*error = 0;
	if (!range_ok (buffer, offset, count))
		return 0;
	gint32 sendflags = convert_socketflags (flags);
	if (sendflags == -1) {
		*error = WSAEOPNOTSUPP;
		return 0;
	}
	// The return value is the number of bytes taken by the system, which can be less than count;
	// sending the remainder is left to the caller.
	int ret = _wapi_send (GPOINTER_TO_UINT (sock), (guint8 *) buffer->vector + offset, (size_t) count, sendflags);
	if (ret == SOCKET_ERROR) {
		*error = WSAGetLastError ();
		return 0;
	}
	return ret;
}

gint32
ves_icall_System_Net_Sockets_Socket_Send_array_internal (gpointer sock, OrvaArray *buffers, gint32 flags,
        gint32 *error)
{
	*error = 0;
	guint32 count = buffers ? (guint32) buffers->max_length : 0;
	// Checked while the value is still signed, so that -1 can be recognised, and converted to
	// unsigned only for WSASend. As in the receive form, the elements must already have the layout
	// of WapiWSABuf.
	gint32 sendflags = convert_socketflags (flags);
	if (sendflags == -1) {
		*error = WSAEOPNOTSUPP;
		return 0;
	}
	guint32 sent = 0;
	if (WSASend (GPOINTER_TO_UINT (sock), (WapiWSABuf *) (buffers ? buffers->vector : NULL), count, &sent,
	            (guint32) sendflags, NULL, NULL) == SOCKET_ERROR) {
		*error = WSAGetLastError ();
		return 0;
	}
	return (gint32) sent;
}

gint32
ves_icall_System_Net_Sockets_Socket_SendTo_internal (gpointer sock, OrvaArray *buffer, gint32 offset, gint32 count,
        gint32 flags, OrvaObject *sockaddr, gint32 *error)
{
	*error = 0;
	if (!range_ok (buffer, offset, count))
		return 0;
	socklen_t sa_size = 0;
	// From here on the native address is owned by this call, so the flag failure below frees it
	// before returning. A NULL result needs no cleanup and leaves *error as the conversion set it.
	struct sockaddr *sa = create_sockaddr_from_object (sockaddr, &sa_size, error);
	if (!sa)
		return 0;
	gint32 sendflags = convert_socketflags (flags);
	if (sendflags == -1) {
		orvaeg_g_free (sa);
		*error = WSAEOPNOTSUPP;
		return 0;
	}
	int ret = _wapi_sendto (GPOINTER_TO_UINT (sock), (guint8 *) buffer->vector + offset, (size_t) count, sendflags,
	        sa, sa_size);
	orvaeg_g_free (sa);
	if (ret == SOCKET_ERROR) {
		*error = WSAGetLastError ();
		return 0;
	}
	return ret;
}

void
ves_icall_System_Net_Sockets_Socket_Shutdown_internal (gpointer sock, gint32 how, gint32 *error)
{
	*error = 0;
	if (_wapi_shutdown (GPOINTER_TO_UINT (sock), how) == SOCKET_ERROR)
		*error = WSAGetLastError ();
}

gint32
ves_icall_System_Net_Sockets_Socket_WSAIoctl (gpointer sock, gint32 code, OrvaArray *input, OrvaArray *output,
        gint32 *error)
{
	*error = 0;
	/* The blocking mode goes through Blocking_internal. */
	if ((guint32) code == WAPI_FIONBIO)
		return -1;
	// Null arrays are allowed on either side and become a NULL buffer of length 0. The result is
	// the number of bytes written to the output array, or -1 on failure.
	gchar *i_buffer = input ? (gchar *) input->vector : NULL;
	gint i_len = input ? (gint) input->max_length : 0;
	gchar *o_buffer = output ? (gchar *) output->vector : NULL;
	gint o_len = output ? (gint) output->max_length : 0;
	glong output_bytes = 0;
	if (WSAIoctl (GPOINTER_TO_UINT (sock), code, i_buffer, i_len, o_buffer, o_len, &output_bytes, NULL, NULL) ==
	        SOCKET_ERROR) {
		*error = WSAGetLastError ();
		return -1;
	}
	return (gint32) output_bytes;
}

OrvaBoolean
ves_icall_System_Net_Sockets_Socket_SendFile (gpointer sock, OrvaString *filename, OrvaArray *pre_buffer,
        OrvaArray *post_buffer, gint32 flags)
{
	// This call has no error parameter: FALSE is the sole sign of failure, and the reason is left
	// in the layer's last error, except for a null file name, where nothing is set.
	if (!filename)
		return FALSE;
	gunichar2 *name = string_to_utf16 (filename);
	WapiHandle file = CreateFile (name, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
	orvaeg_g_free (name);
	if (file == INVALID_HANDLE_VALUE)
		return FALSE;
	// Zeroed first so that a missing head or tail buffer is described by a null pointer and length
	// 0. The pointers lead straight into the managed arrays, which must stay alive until
	// TransmitFile returns.
	WapiTransmitFileBuffers buffers;
	memset (&buffers, 0, sizeof (buffers));
	if (pre_buffer) {
		buffers.Head = pre_buffer->vector;
		buffers.HeadLength = (guint32) pre_buffer->max_length;
	}
	if (post_buffer) {
		buffers.Tail = post_buffer->vector;
		buffers.TailLength = (guint32) post_buffer->max_length;
	}
	gboolean ok = TransmitFile (GPOINTER_TO_UINT (sock), file, 0, 0, NULL, &buffers, (guint32) flags);
	// Closing the file may replace the last error, so the one from TransmitFile is saved and put
	// back for the managed caller to read.
	guint32 saved = GetLastError ();
	CloseHandle (file);
	SetLastError (saved);
	return ok;
}

/* ---- socket options ---- */

void
ves_icall_System_Net_Sockets_Socket_GetSocketOption_obj_internal (gpointer sock, gint32 level, gint32 name,
        OrvaObject **obj_val, gint32 *error)
{
	*error = 0;
	int system_level = 0, system_name = 0;
	gint32 ret = convert_sockopt_level_and_name (level, name, &system_level, &system_name);
	if (ret == -1) {
		*error = WSAENOPROTOOPT;
		return;
	}
	OrvaDomain *domain = orva_domain_get ();
	// An option without a native counterpart reads as a boxed 0 instead of failing.
	if (ret == -2) {
		gint32 zero = 0;
		orva_gc_wbarrier_generic_store (obj_val, orva_value_box (domain, orva_defaults.int32_class, &zero));
		return;
	}
	guint32 s = GPOINTER_TO_UINT (sock);
	struct linger linger;
	int val = 0;
	socklen_t valsize;
	// The linger options need the two-field structure; the others handled here are read as an int.
	// Testing the name without the level is enough, because these two numbers are converted at
	// Socket level alone and have returned with -1 elsewhere.
	if (name == SocketOptionName_Linger || name == SocketOptionName_DontLinger) {
		memset (&linger, 0, sizeof (linger));
		valsize = sizeof (linger);
		ret = _wapi_getsockopt (s, system_level, system_name, &linger, &valsize);
	} else {
		valsize = sizeof (val);
		ret = _wapi_getsockopt (s, system_level, system_name, &val, &valsize);
	}
	if (ret == SOCKET_ERROR) {
		*error = WSAGetLastError ();
		return;
	}
	OrvaObject *result;
	// Linger is returned as a LingerOption object, with its fields written directly by offset.
	// They hold a boolean and a number, not references, so no write barrier is needed.
	if (name == SocketOptionName_Linger) {
		OrvaClass *klass = system_class ("System.Net.Sockets", "LingerOption");
		result = orva_object_new (domain, klass);
		OrvaBoolean enabled = linger.l_onoff != 0;
		gint32 seconds = linger.l_linger;
		*(OrvaBoolean *) field_address (result, field_of (klass, "enabled")) = enabled;
		*(gint32 *) field_address (result, field_of (klass, "seconds")) = seconds;
	} else {
		// Two options are stated as the opposite of the native one. DontLinger gives 1 when
		// l_onoff is 0, and ExclusiveAddressUse gives 1 when SO_REUSEADDR reads 0. Other values
		// are boxed as they were read.
		gint32 value;
		if (name == SocketOptionName_DontLinger)
			value = linger.l_onoff ? 0 : 1;
		else if (level == SocketOptionLevel_Socket && name == SocketOptionName_ExclusiveAddressUse)
			value = val ? 0 : 1;
		else
			value = val;
		result = orva_value_box (domain, orva_defaults.int32_class, &value);
	}
	orva_gc_wbarrier_generic_store (obj_val, result);
}

void
ves_icall_System_Net_Sockets_Socket_GetSocketOption_arr_internal (gpointer sock, gint32 level, gint32 name,
        OrvaArray **byte_val, gint32 *error)
{
	*error = 0;
	int system_level = 0, system_name = 0;
	gint32 ret = convert_sockopt_level_and_name (level, name, &system_level, &system_name);
	if (ret == -1) {
		*error = WSAENOPROTOOPT;
		return;
	}
	if (ret == -2 || !*byte_val)
		return;
	// The caller's array is filled in place, and its length is the capacity offered to the system.
	// The length that comes back is not passed on.
	socklen_t valsize = (socklen_t) (*byte_val)->max_length;
	if (_wapi_getsockopt (GPOINTER_TO_UINT (sock), system_level, system_name, (*byte_val)->vector, &valsize) ==
	        SOCKET_ERROR)
		*error = WSAGetLastError ();
}

// Reads a reference field by name. The object must not be null, since its class is looked up
// first; the field's value may be null, and ipv4_of and ipv6_of accept that.
static OrvaObject *
object_field (OrvaObject *obj, const char *name)
{
	return *(OrvaObject **) field_address (obj, field_of (orva_object_get_class (obj), name));
}

static gint32
int_field (OrvaObject *obj, const char *name)
{
	return *(gint32 *) field_address (obj, field_of (orva_object_get_class (obj), name));
}

/* An IPv4 address object's address, in network order as its m_Address holds it. */
static guint32
ipv4_of (OrvaObject *address)
{
	if (!address)
		return 0;
	// The managed field is 64 bits wide, while an IPv4 address fills just the low 32. The cast
	// keeps those, and the bytes are not swapped because they are already in network order. A null
	// address object gives 0, the wildcard address.
	gint64 value = *(gint64 *) field_address (address, field_of (orva_object_get_class (address), "m_Address"));
	return (guint32) value;
}

/* An IPv6 address object's address: m_Numbers holds the eight 16-bit groups. */
static void
ipv6_of (OrvaObject *address, struct in6_addr *out)
{
	memset (out, 0, sizeof (*out));
	if (!address)
		return;
	OrvaArray *numbers = (OrvaArray *) object_field (address, "m_Numbers");
	if (!numbers)
		return;
	const guint16 *groups = (const guint16 *) numbers->vector;
	// Each group is split with its high byte first, which gives network order on any machine:
	// 0xFE80 becomes the bytes 0xFE, 0x80. The second bound keeps a shorter array from being read
	// past its end, and the missing groups stay zero.
	for (gsize i = 0; i < 8 && i < numbers->max_length; i++) {
		out->s6_addr [2 * i] = (guint8) (groups [i] >> 8);
		out->s6_addr [2 * i + 1] = (guint8) groups [i];
	}
}

/* The index of the first multicast-capable, non-loopback interface with an IPv6 address, or 0. */
static guint32
first_ipv6_multicast_interface (void)
{
	struct ifaddrs *ifap = NULL;
	if (getifaddrs (&ifap) != 0)
		return 0;
	guint32 index = 0;
	// The loop ends at the first non-zero index. if_nametoindex returns 0 when the interface has
	// disappeared in the meantime, and the search then goes on with the next entry. The name has
	// to be used before freeifaddrs releases the list.
	for (struct ifaddrs *ifa = ifap; ifa && !index; ifa = ifa->ifa_next) {
		if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET6)
			continue;
		if ((ifa->ifa_flags & IFF_LOOPBACK) || !(ifa->ifa_flags & IFF_MULTICAST))
			continue;
		index = if_nametoindex (ifa->ifa_name);
	}
	freeifaddrs (ifap);
	return index;
}

void
ves_icall_System_Net_Sockets_Socket_SetSocketOption_internal (gpointer sock, gint32 level, gint32 name,
        OrvaObject *obj_val, OrvaArray *byte_val,
        gint32 int_val, gint32 *error)
{
	*error = 0;
	int system_level = 0, system_name = 0;
	gint32 ret = convert_sockopt_level_and_name (level, name, &system_level, &system_name);
	// ExclusiveAddressUse is the negation of SO_REUSEADDR, so the integer is turned around before
	// use: 1 becomes 0 and 0 becomes 1. This affects the int_val form alone.
	if (level == SocketOptionLevel_Socket && name == SocketOptionName_ExclusiveAddressUse)
		int_val = int_val ? 0 : 1;
	if (ret == -1) {
		*error = WSAENOPROTOOPT;
		return;
	}
	if (ret == -2)
		return;
	guint32 s = GPOINTER_TO_UINT (sock);
	struct linger linger;
	// The value comes in one of three forms, tried in this order: an option object, a byte array,
	// and otherwise the integer. An object is accepted for membership and linger options; with
	// another name it gives WSAEINVAL.
	if (obj_val) {
		switch (name) {
		case SocketOptionName_AddMembership:
		case SocketOptionName_DropMembership:
			if (system_level == IPPROTO_IPV6) {
				struct ipv6_mreq mreq6;
				ipv6_of (object_field (obj_val, "group"), &mreq6.ipv6mr_multiaddr);
				// Interface index 0 means that the caller chose none, so a suitable one is looked
				// up. If none is found the index stays 0, which leaves the choice to the system.
				guint32 index = (guint32) int_field (obj_val, "ifIndex");
				if (index == 0)
					index = first_ipv6_multicast_interface ();
				mreq6.ipv6mr_interface = index;
				ret = _wapi_setsockopt (s, system_level, system_name, &mreq6, sizeof (mreq6));
			} else if (system_level == IPPROTO_IP) {
				// This form of the request carries both a local address and an interface index.
				// The managed option may fill either one, and the part that is missing stays zero.
				struct ip_mreqn mreq;
				memset (&mreq, 0, sizeof (mreq));
				mreq.imr_multiaddr.s_addr = ipv4_of (object_field (obj_val, "group"));
				mreq.imr_address.s_addr = ipv4_of (object_field (obj_val, "local"));
				mreq.imr_ifindex = int_field (obj_val, "iface_index");
				ret = _wapi_setsockopt (s, system_level, system_name, &mreq, sizeof (mreq));
			}
			break;
		case SocketOptionName_Linger: {
			OrvaBoolean enabled = *(OrvaBoolean *) field_address (obj_val, field_of (orva_object_get_class (obj_val), "enabled"));
			linger.l_onoff = enabled ? 1 : 0;
			linger.l_linger = int_field (obj_val, "seconds");
			ret = _wapi_setsockopt (s, system_level, system_name, &linger, sizeof (linger));
			break;
		}
		default:
			*error = WSAEINVAL;
			return;
		}
	} else if (byte_val) {
		if (name == SocketOptionName_DontLinger) {
			// DontLinger as bytes must be exactly one byte long, because it is not passed on but
			// rewritten as a struct linger. It is a negation: byte 0 switches linger on, and
			// another value switches it off.
			if (byte_val->max_length != 1) {
				*error = WSAEINVAL;
				return;
			}
			linger.l_onoff = ((guint8 *) byte_val->vector) [0] == 0 ? 1 : 0;
			linger.l_linger = 0;
			ret = _wapi_setsockopt (s, system_level, system_name, &linger, sizeof (linger));
		} else {
			ret = _wapi_setsockopt (s, system_level, system_name, byte_val->vector, (socklen_t) byte_val->max_length);
		}
	} else {
		if (name == SocketOptionName_MulticastInterface && system_level == IPPROTO_IP) {
			/* Big-endian: a value whose top byte is 0 is an interface index, else an address. */
			guint32 value = ntohl ((guint32) int_val);
			if ((value & 0xFF000000u) == 0) {
				struct ip_mreqn mreq;
				memset (&mreq, 0, sizeof (mreq));
				mreq.imr_ifindex = (int) value;
				ret = _wapi_setsockopt (s, system_level, system_name, &mreq, sizeof (mreq));
			} else {
				ret = _wapi_setsockopt (s, system_level, system_name, &int_val, sizeof (int_val));
			}
		} else if (name == SocketOptionName_DontLinger) {
			linger.l_onoff = int_val == 0 ? 1 : 0;
			linger.l_linger = 0;
			ret = _wapi_setsockopt (s, system_level, system_name, &linger, sizeof (linger));
		} else {
			ret = _wapi_setsockopt (s, system_level, system_name, &int_val, sizeof (int_val));
		}
	}
	if (ret == SOCKET_ERROR)
		*error = WSAGetLastError ();
}

/* ---- waiting on sockets ---- */

OrvaBoolean
ves_icall_System_Net_Sockets_Socket_Poll_internal (gpointer sock, gint32 mode, gint32 timeout, gint32 *error)
{
	OrvaPollFD pfd;
	pfd.fd = GPOINTER_TO_INT (sock);
	pfd.events = poll_events (mode);
	pfd.revents = 0;
	// Sets *error on every return, so it is not cleared here. A stopping thread gives -1 with
	// *error 0, which managed code sees as "not ready" without an error.
	int ret = interruptible_poll (&pfd, 1, poll_timeout_ms (timeout), error, "Poll_internal");
	if (ret == -1)
		return FALSE;
	return ret != 0;
}

void
ves_icall_System_Net_Sockets_Socket_Select_internal (OrvaArray **sockets, gint32 timeout, gint32 *error)
{
	*error = 0;
	// The array holds three lists, for reading, writing and errors, each closed by a null element.
	// Its length is thus the number of sockets plus 3: { A, null, B, null, null } has length 5 and
	// room for 2 descriptors.
	OrvaArray *array = *sockets;
	guint32 length = array ? (guint32) array->max_length : 0;
	guint32 capacity = length >= 3 ? length - 3 : 0;
	OrvaObject **elements = array ? (OrvaObject **) array->vector : NULL;
	OrvaPollFD *pfds = (OrvaPollFD *) orvaeg_malloc0 (sizeof (OrvaPollFD) * (capacity ? capacity : 1));
	guint32 count = 0;
	int mode = 0;
	for (guint32 i = 0; i < length; i++) {
		OrvaObject *obj = elements [i];
		if (!obj) {
			mode++;
			continue;
		}
		// More sockets than length - 3 means that null separators are missing. Without this check
		// a malformed array would write past the end of pfds.
		if (count >= capacity) {
			orvaeg_g_free (pfds);
			*error = WSAEFAULT;
			return;
		}
		gpointer handle = *(gpointer *) field_address (obj, field_of (orva_object_get_class (obj), "socket"));
		pfds [count].fd = GPOINTER_TO_INT (handle);
		pfds [count].events = poll_events (mode);
		pfds [count].revents = 0;
		count++;
	}
	int ret = interruptible_poll (pfds, count, poll_timeout_ms (timeout), error, "Select_internal");
	if (ret == -1) {
		// A stopping thread is treated like a time-out: the caller's array reference becomes null.
		// With a real error the reference is left alone and *error tells the reason.
		if (*error == 0)
			orva_gc_wbarrier_generic_store (sockets, NULL);
		orvaeg_g_free (pfds);
		return;
	}
	if (ret == 0) {
		orva_gc_wbarrier_generic_store (sockets, NULL);
		orvaeg_g_free (pfds);
		return;
	}
	OrvaDomain *domain = orva_domain_get ();
	OrvaClass *eclass = array->obj.vtable->klass->element_class;
	// poll returned the number of entries that have events, so the result needs that many places
	// plus the three separators. It is created with the element class of the input array, so
	// managed code gets the same array type back.
	OrvaArray *result = orva_array_new (domain, eclass, (uintptr_t) ret + 3);
	OrvaObject **out = (OrvaObject **) result->vector;
	guint32 idx = 0, placed = 0, p = 0;
	mode = 0;
	// Repeats the walk of the first loop, so p meets the descriptors in the order they were
	// stored. A null element moves idx on without a store and so leaves a separator. With { A,
	// null, B, null, null } and just B ready, the result has 4 places: null, B, null, null.
	for (guint32 i = 0; i < length; i++) {
		OrvaObject *obj = elements [i];
		if (!obj) {
			mode++;
			idx++;
			continue;
		}
		gint16 revents = pfds [p++].revents;
		gboolean ready;
		if (mode == 0)
			ready = (revents & (ORVA_POLLIN | ORVA_POLLERR | 16 | ORVA_POLLNVAL)) != 0;
		else if (mode == 1)
			ready = (revents & (ORVA_POLLOUT | ORVA_POLLERR | 16 | ORVA_POLLNVAL)) != 0;
		else
			ready = (revents & (ORVA_POLLERR | 16 | ORVA_POLLNVAL)) != 0;
		// The two bounds keep the stores within the number of entries poll reported and within the
		// result array, whatever the events contain.
		if (ready && placed < (guint32) ret && idx < (guint32) ret + 3) {
			orva_gc_wbarrier_set_arrayref (result, &out [idx], obj);
			idx++;
			placed++;
		}
	}
	orva_gc_wbarrier_generic_store (sockets, (OrvaObject *) result);
	orvaeg_g_free (pfds);
}

void
icall_cancel_blocking_socket_operation (OrvaThread *thread)
{
	// A thread object without its internal record has no native thread to signal, so there is
	// nothing to cancel.
	OrvaInternalThread *internal = thread ? thread->internal_thread : NULL;
	if (!internal)
		return;
	/* Blocked calls are ended by the interruption signal the thread layer sends. */
	orva_thread_info_abort_socket_syscall_for_close ((OrvaNativeThreadId) internal->tid);
}

/* ---- name resolution ---- */

/* A static Int32 field's value, read through its box. */
static gint32
static_int (OrvaDomain *domain, OrvaClassField *field)
{
	// The field is static, so no object is passed. The number lies directly after the object
	// header of the box. A null box counts as 0.
	OrvaObject *boxed = orva_field_get_value_object (domain, field, NULL);
	return boxed ? *(gint32 *) ((char *) boxed + sizeof (OrvaObject)) : 0;
}

/* The family getaddrinfo is asked for, from what Socket's class constructor found out. */
static int
get_family_hint (void)
{
	OrvaDomain *domain = orva_domain_get ();
	// Zero means that the hint has not been worked out yet. The stored values are 1 for both
	// families, 2 for IPv4 alone and 3 for the remaining cases, and the switch below turns them
	// into native families.
	if (!domain->inet_family_hint) {
		OrvaClass *socket_class = system_class ("System.Net.Sockets", "Socket");
		OrvaVTable *vtable = orva_class_vtable_full (domain, socket_class, FALSE);
		if (!vtable)
			orvaeg_error ("%s: no vtable for Socket", "get_family_hint");
		// The class constructor must have run before the two fields are read; otherwise they would
		// still hold their initial values and the wrong hint would be kept for the life of the
		// domain.
		orva_runtime_class_init (vtable);
		gint32 ipv4 = static_int (domain, field_of (socket_class, "ipv4Supported"));
		gint32 ipv6 = static_int (domain, field_of (socket_class, "ipv6Supported"));
		EnterCriticalSection (&domain->lock);
		if (ipv4 == 1 && ipv6 == 1)
			domain->inet_family_hint = 1;
		else if (ipv4 == 1)
			domain->inet_family_hint = 2;
		else
			domain->inet_family_hint = 3;
		LeaveCriticalSection (&domain->lock);
	}
	switch (domain->inet_family_hint) {
	case 1: return AF_UNSPEC;
	case 2: return AF_INET;
	default: return AF_INET6;
	}
}

/* This machine's addresses of the family, loopback ones left out: 4 or 16 bytes each. */
static guint8 *
get_local_ips (int family, int *count)
{
	*count = 0;
	struct ifaddrs *ifap = NULL;
	if (getifaddrs (&ifap) != 0)
		return NULL;
	// The result is a packed run of addresses in network order, owned by the caller. *count is the
	// number actually stored. When the interfaces cannot be listed the result is NULL and the
	// count is 0.
	int size = family == AF_INET ? 4 : 16;
	int n = 0;
	// The first pass counts loopback addresses too, so the buffer may be larger than needed but
	// never too small for the second pass. At least one element is allocated even when none match.
	for (struct ifaddrs *ifa = ifap; ifa; ifa = ifa->ifa_next)
		n += ifa->ifa_addr && ifa->ifa_addr->sa_family == family;
	guint8 *result = (guint8 *) orvaeg_malloc0 ((gsize) size * (n ? n : 1));
	for (struct ifaddrs *ifa = ifap; ifa; ifa = ifa->ifa_next) {
		if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != family)
			continue;
		const guint8 *addr;
		if (family == AF_INET) {
			addr = (const guint8 *) &((struct sockaddr_in *) ifa->ifa_addr)->sin_addr;
			if (addr [0] == 127)
				continue;
		} else {
			addr = (const guint8 *) &((struct sockaddr_in6 *) ifa->ifa_addr)->sin6_addr;
			if (IN6_IS_ADDR_LOOPBACK ((const struct in6_addr *) addr))
				continue;
		}
		memcpy (result + (gsize) size * *count, addr, (size_t) size);
		(*count)++;
	}
	freeifaddrs (ifap);
	return result;
}

static OrvaArray *
string_array (OrvaDomain *domain, int n)
{
	return orva_array_new (domain, orva_defaults.string_class, (uintptr_t) n);
}

static void
set_string (OrvaArray *array, int i, OrvaString *s)
{
	orva_gc_wbarrier_set_arrayref (array, &((OrvaObject **) array->vector) [i], (OrvaObject *) s);
}

static gboolean
addrinfo_to_IPHostEntry (struct addrinfo *info, OrvaString **h_name, OrvaArray **h_aliases, OrvaArray **h_addr_list,
        gboolean add_local_ips)
{
	OrvaDomain *domain = orva_domain_get ();
	// No aliases are looked up; managed code gets an empty array instead of null.
	orva_gc_wbarrier_generic_store (h_aliases, (OrvaObject *) string_array (domain, 0));
	if (add_local_ips) {
		int n4 = 0, n6 = 0;
		guint8 *v4 = get_local_ips (AF_INET, &n4);
		guint8 *v6 = get_local_ips (AF_INET6, &n6);
		// When this machine has addresses they form the whole answer, IPv4 before IPv6, and info
		// is not looked at. h_name is not written on this path, so the caller must have set it.
		// Without local addresses the code goes on to info, and a NULL there gives an empty list.
		if (n4 + n6 > 0) {
			char text [INET6_ADDRSTRLEN];
			int kept6 = 0;
			// The IPv6 addresses are converted twice: once to count those that have a text form,
			// then again to store them. The array therefore has the exact size and no null places
			// at its end.
			for (int i = 0; i < n6; i++)
				kept6 += inet_ntop (AF_INET6, v6 + 16 * i, text, sizeof (text)) != NULL;
			OrvaArray *list = string_array (domain, n4 + kept6);
			int at = 0;
			for (int i = 0; i < n4; i++) {
				inet_ntop (AF_INET, v4 + 4 * i, text, sizeof (text));
				set_string (list, at++, orva_string_new (domain, text));
			}
			for (int i = 0; i < n6 && at < n4 + kept6; i++) {
				if (inet_ntop (AF_INET6, v6 + 16 * i, text, sizeof (text)))
					set_string (list, at++, orva_string_new (domain, text));
			}
			orva_gc_wbarrier_generic_store (h_addr_list, (OrvaObject *) list);
			orvaeg_g_free (v4);
			orvaeg_g_free (v6);
			return TRUE;
		}
		orvaeg_g_free (v4);
		orvaeg_g_free (v6);
	}
	int n = 0;
	// Counts with the same family test that the storing loop uses, so each place in the array is
	// filled. A difference between the two would leave nulls or overrun the array.
	for (struct addrinfo *ai = info; ai; ai = ai->ai_next)
		n += ai->ai_family == AF_INET || ai->ai_family == AF_INET6;
	OrvaArray *list = string_array (domain, n);
	int at = 0;
	gboolean named = FALSE;
	for (struct addrinfo *ai = info; ai; ai = ai->ai_next) {
		if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)
			continue;
		char text [INET6_ADDRSTRLEN];
		const void *addr = ai->ai_family == AF_INET ? (const void *) &((struct sockaddr_in *) ai->ai_addr)->sin_addr : (const void *) &((struct sockaddr_in6 *) ai->ai_addr)->sin6_addr;
		if (!inet_ntop (ai->ai_family, addr, text, sizeof (text)))
			text [0] = 0;
		set_string (list, at++, orva_string_new (domain, text));
		// The host name is taken at the first usable address, since getaddrinfo puts the canonical
		// name in the first entry of its list. Without one, the address text serves as the name.
		if (!named) {
			named = TRUE;
			orva_gc_wbarrier_generic_store (
			        h_name, (OrvaObject *) orva_string_new (domain, ai->ai_canonname ? ai->ai_canonname : text));
		}
	}
	orva_gc_wbarrier_generic_store (h_addr_list, (OrvaObject *) list);
	return TRUE;
}

OrvaBoolean
ves_icall_System_Net_Dns_GetHostByName_internal (OrvaString *host, OrvaString **h_name, OrvaArray **h_aliases,
        OrvaArray **h_addr_list)
{
	char *hostname = string_to_utf8 (host);
	if (!hostname)
		return FALSE;
	// An empty name stands for this machine. The name is stored before the addresses are collected
	// because addrinfo_to_IPHostEntry does not set it when it uses the local addresses.
	if (*hostname == 0) {
		orvaeg_g_free (hostname);
		orva_gc_wbarrier_generic_store (h_name, (OrvaObject *) host);
		return addrinfo_to_IPHostEntry (NULL, h_name, h_aliases, h_addr_list, TRUE);
	}
	struct addrinfo hints;
	memset (&hints, 0, sizeof (hints));
	hints.ai_family = get_family_hint ();
	// Limiting the socket type keeps getaddrinfo from returning the same address once for each
	// type, which would show up as duplicates in the address list.
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_flags = AI_CANONNAME;
	struct addrinfo *info = NULL;
	int ret = getaddrinfo (hostname, NULL, &hints, &info);
	orvaeg_g_free (hostname);
	if (ret != 0)
		return FALSE;
	gboolean result = addrinfo_to_IPHostEntry (info, h_name, h_aliases, h_addr_list, FALSE);
	freeaddrinfo (info);
	return result;
}

OrvaBoolean
ves_icall_System_Net_Dns_GetHostByAddr_internal (OrvaString *addr, OrvaString **h_name, OrvaArray **h_aliases,
        OrvaArray **h_addr_list)
{
	char *address = string_to_utf8 (addr);
	if (!address)
		return FALSE;
	struct sockaddr_in sa4;
	struct sockaddr_in6 sa6;
	struct sockaddr *sa;
	socklen_t sa_len;
	memset (&sa4, 0, sizeof (sa4));
	memset (&sa6, 0, sizeof (sa6));
	// The text is tried as IPv4 first and then as IPv6; it must be a numeric address, so a host
	// name returns FALSE. The family is set only for the form that matched, and sa points to that
	// structure.
	if (inet_pton (AF_INET, address, &sa4.sin_addr) == 1) {
		sa4.sin_family = AF_INET;
		sa = (struct sockaddr *) &sa4;
		sa_len = sizeof (sa4);
	} else if (inet_pton (AF_INET6, address, &sa6.sin6_addr) == 1) {
		sa6.sin6_family = AF_INET6;
		sa = (struct sockaddr *) &sa6;
		sa_len = sizeof (sa6);
	} else {
		orvaeg_g_free (address);
		return FALSE;
	}
	orvaeg_g_free (address);
	char hostname [1025];
	// Resolution takes two steps: the address gives a name, and that name is then resolved to the
	// full address list. With no flags set, getnameinfo returns the numeric text when the address
	// has no name, so the second step can still succeed.
	if (getnameinfo (sa, sa_len, hostname, sizeof (hostname), NULL, 0, 0) != 0)
		return FALSE;
	struct addrinfo hints;
	memset (&hints, 0, sizeof (hints));
	hints.ai_family = get_family_hint ();
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_flags = AI_CANONNAME | AI_ADDRCONFIG;
	struct addrinfo *info = NULL;
	if (getaddrinfo (hostname, NULL, &hints, &info) != 0)
		return FALSE;
	gboolean result = addrinfo_to_IPHostEntry (info, h_name, h_aliases, h_addr_list, FALSE);
	freeaddrinfo (info);
	return result;
}

OrvaBoolean
ves_icall_System_Net_Dns_GetHostName_internal (OrvaString **h_name)
{
	char hostname [256];
	if (gethostname (hostname, sizeof (hostname)) != 0)
		return FALSE;
	// gethostname need not end a cut name with a NUL, so the last byte is set by hand before the
	// buffer is read as a string.
	hostname [sizeof (hostname) - 1] = 0;
	orva_gc_wbarrier_generic_store (h_name, (OrvaObject *) orva_string_new (orva_domain_get (), hostname));
	return TRUE;
}

} /* extern "C" */
