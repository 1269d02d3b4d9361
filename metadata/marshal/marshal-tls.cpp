/*
 * marshal-tls.cpp: the marshalling layer's thread-local value, the last native error of the
 * thread. Kept apart so that the internal-call table's reader of the last error needs nothing
 * else of the layer.
 */
#include <errno.h>
#include <pthread.h>

#include "metadata/marshal/marshal.h"

static pthread_key_t last_error_tls_id;
static pthread_once_t tls_once = PTHREAD_ONCE_INIT;

static void
create_tls_keys (void)
{
	pthread_key_create (&last_error_tls_id, NULL);
}

extern "C" void
orva_marshal_init_tls (void)
{
	pthread_once (&tls_once, create_tls_keys);
}

/* Deleted with the runtime; nothing reads it afterwards. */
extern "C" void
orva_marshal_cleanup_tls (void)
{
	pthread_key_delete (last_error_tls_id);
}

extern "C" void
orva_marshal_set_last_error (void)
{
	/* errno first: nothing may run between the native call and this read */
	int err = errno;
	orva_marshal_init_tls ();
	pthread_setspecific (last_error_tls_id, GINT_TO_POINTER (err));
}

extern "C" void
orva_marshal_set_last_error_windows (int)
{
}

extern "C" guint32
orva_marshal_get_last_error (void)
{
	orva_marshal_init_tls ();
	return GPOINTER_TO_UINT (pthread_getspecific (last_error_tls_id));
}

extern "C" gint32
ves_icall_System_Runtime_InteropServices_Marshal_GetLastWin32Error (void)
{
	return (gint32) orva_marshal_get_last_error ();
}
