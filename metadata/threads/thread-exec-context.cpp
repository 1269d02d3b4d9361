/*
 * thread-exec-context.cpp: the calling thread's execution-context slot (the thread-static "_ec"
 * of the Thread class), and the byte arrays a thread carries from one domain into another.
 */
#include <string.h>

#include "metadata/gc/gc-services.h"
#include "thread-internals.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/object.h"

/* Object-model services are reached weakly: the internal-call table links this file into programs
 * that double the object model, and a strong reference would pull the real one in over the doubles. */
#pragma weak orva_array_new
#pragma weak orva_class_get_field_from_name
#pragma weak orva_class_vtable_full

static OrvaClassField *ec_field;

/* The slot's special-static offset, looked up once per domain and kept in its record. */
static guint32
exec_context_offset (OrvaDomain *domain)
{
	guint32 offset = __atomic_load_n (&domain->execution_context_field_offset, __ATOMIC_ACQUIRE);
	if (offset)
		return offset;
	if (!__atomic_load_n (&ec_field, __ATOMIC_ACQUIRE))
		__atomic_store_n (&ec_field, orva_class_get_field_from_name (orva_defaults.thread_class, "_ec"),
		        __ATOMIC_RELEASE);
	orvaeg_assert (ec_field && "field");
	/* The domain's special statics of Thread exist once its vtable does. */
	orva_class_vtable_full (domain, orva_defaults.thread_class, FALSE);
	orva_domain_lock (domain);
	offset = domain->special_static_fields ? GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (domain->special_static_fields, ec_field)) : 0;
	orvaeg_assert (offset && "offset");
	__atomic_store_n (&domain->execution_context_field_offset, offset, __ATOMIC_RELEASE);
	orva_domain_unlock (domain);
	return offset;
}

static OrvaObject **
exec_context_slot (void)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	orvaeg_assert (thread);
	return (OrvaObject **) orva_get_special_static_data_for_thread (thread, exec_context_offset (orva_domain_get ()));
}

extern "C" OrvaObject *
orva_thread_get_execution_context (void)
{
	return *exec_context_slot ();
}

extern "C" void
orva_thread_set_execution_context (OrvaObject *context)
{
	/* Thread-static data is scanned precisely by the collector's thread roots: a plain store is
	 * enough, as for the "current_thread" slot. */
	*exec_context_slot () = context;
}

/* Apartments are a host notion this platform has none of. */
extern "C" void
orva_thread_init_apartment_state (void)
{
}

extern "C" void
orva_thread_cleanup_apartment_state (void)
{
}

static OrvaArray *
byte_array_to_domain (OrvaArray *arr, OrvaDomain *target)
{
	if (!arr || orva_object_domain (&arr->obj) == target)
		return arr;
	guint32 len = (guint32) arr->max_length;
	OrvaArray *copy = orva_array_new (target, orva_defaults.byte_class, len);
	memcpy (copy->vector, arr->vector, len);
	return copy;
}

extern "C" OrvaArray *
ves_icall_System_Threading_Thread_ByteArrayToRootDomain (OrvaArray *arr)
{
	return byte_array_to_domain (arr, orva_get_root_domain ());
}

extern "C" OrvaArray *
ves_icall_System_Threading_Thread_ByteArrayToCurrentDomain (OrvaArray *arr)
{
	return byte_array_to_domain (arr, orva_domain_get ());
}
