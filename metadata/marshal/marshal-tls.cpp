/*
 * marshal-tls.cpp: the marshalling layer's two thread-local values: the last native error of
 * the thread and its list of classes being laid out. Kept apart so that the internal-call
 * table's reader of the last error needs nothing else of the layer.
 */
#include <errno.h>
#include <pthread.h>

#include "metadata/marshal/marshal.h"

/* The thread's list of classes whose layout it is computing: while a class is on it, its native
 * size reads as 0, so a structure that contains itself terminates. */
static pthread_key_t load_type_info_tls_id;
static pthread_key_t last_error_tls_id;
static pthread_once_t tls_once = PTHREAD_ONCE_INIT;

static void
create_tls_keys (void)
{
	pthread_key_create (&load_type_info_tls_id, NULL);
	pthread_key_create (&last_error_tls_id, NULL);
}

extern "C" void
orva_marshal_init_tls (void)
{
	pthread_once (&tls_once, create_tls_keys);
}

/* Deleted with the runtime; nothing reads them afterwards. */
extern "C" void
orva_marshal_cleanup_tls (void)
{
	pthread_key_delete (load_type_info_tls_id);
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

OrvaegSList *
orva_marshal_get_loading_list (void)
{
	orva_marshal_init_tls ();
	return (OrvaegSList *) pthread_getspecific (load_type_info_tls_id);
}

void
orva_marshal_set_loading_list (OrvaegSList *list)
{
	pthread_setspecific (load_type_info_tls_id, list);
}

extern "C" gboolean
orva_marshal_is_loading_type_info (OrvaClass *klass)
{
	return orvaeg_g_slist_find (orva_marshal_get_loading_list (), klass) != NULL;
}
