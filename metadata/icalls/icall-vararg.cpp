/*
 * icall-vararg.cpp: typed references and the variable-argument iterator of System.ArgIterator.
 */
#include "metadata/icalls/icall-internals.h"
#include "metadata/runtime/icall.h"
#include "metadata/types/type-info.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"

#include <pthread.h>

/* System.ArgIterator as the runtime lays it out. */
typedef struct {
	OrvaMethodSignature *sig;
	char *args;
	gint32 next_arg;
	gint32 num_args;
} OrvaArgIterator;

extern "C" {

OrvaObject *
orva_TypedReference_ToObjectInternal (OrvaType *type, gpointer value, OrvaClass *klass)
{
	(void) type;
	if (!klass->valuetype)
		return *(OrvaObject **) value;
	return orva_value_box (orva_domain_get (), klass, value);
}

/* The typed reference arrives by value: the call pushes its three words like any struct
 * argument. The default (all-NULL) reference has nothing to box. */
OrvaObject *
orva_TypedReference_ToObject (OrvaTypedRef tref)
{
	if (!tref.type || !tref.value)
		orva_raise_exception (orva_get_exception_argument_null ("value"));
	OrvaClass *klass = tref.klass ? tref.klass : orva_class_from_orva_type (tref.type);
	if (!klass->valuetype)
		return *(OrvaObject **) tref.value;
	return orva_value_box (orva_domain_get (), klass, tref.value);
}

static pthread_mutex_t cookies_lock = PTHREAD_MUTEX_INITIALIZER;
static OrvaegHashTable *cookies;

void
orva_vararg_cookie_register (OrvaMethodSignature *sig)
{
	pthread_mutex_lock (&cookies_lock);
	if (!cookies)
		cookies = orvaeg_g_hash_table_new (NULL, NULL);
	orvaeg_g_hash_table_insert (cookies, sig, sig);
	pthread_mutex_unlock (&cookies_lock);
}

static gboolean
cookie_known (OrvaMethodSignature *sig)
{
	pthread_mutex_lock (&cookies_lock);
	gboolean known = cookies && orvaeg_g_hash_table_lookup (cookies, sig) != NULL;
	pthread_mutex_unlock (&cookies_lock);
	return known;
}

void
orva_ArgIterator_Setup (OrvaArgIterator *iter, char *argsp, char *start)
{
	/* The word is whatever the caller pushed: read as a signature only once it is known. */
	OrvaMethodSignature *sig = *(OrvaMethodSignature **) argsp;
	if (!cookie_known (sig) || sig->call_convention != ORVA_CALL_VARARG || sig->sentinelpos > sig->param_count)
		orva_raise_exception (orva_exception_from_name_msg (orva_defaults.corlib, "System", "InvalidProgramException",
		        "A method with variable arguments was called without their signature."));
	iter->sig = sig;
	iter->next_arg = 0;
	iter->args = start ? start : argsp + sizeof (gpointer);
	iter->num_args = iter->sig->param_count - iter->sig->sentinelpos;
}

/* Takes parameter i's typed reference and moves past it. */
static OrvaTypedRef
take_arg (OrvaArgIterator *iter, int i)
{
	OrvaTypedRef res;
	res.type = iter->sig->params [i];
	res.klass = orva_class_from_orva_type (res.type);
	res.value = iter->args;
	int align;
	iter->args += orva_type_stack_size (res.type, &align);
	iter->next_arg++;
	return res;
}

OrvaTypedRef
orva_ArgIterator_IntGetNextArg (OrvaArgIterator *iter)
{
	int i = iter->sig->sentinelpos + iter->next_arg;
	orvaeg_assert (i < iter->sig->param_count);
	return take_arg (iter, i);
}

OrvaTypedRef
orva_ArgIterator_IntGetNextArgT (OrvaArgIterator *iter, OrvaType *type)
{
	int i = iter->sig->sentinelpos + iter->next_arg;
	orvaeg_assert (i < iter->sig->param_count);
	if (orva_metadata_type_equal (type, iter->sig->params [i]))
		return take_arg (iter, i);
	/* Another type: the all-NULL reference, without moving; the class library raises. */
	OrvaTypedRef none = { NULL, NULL, NULL };
	return none;
}

OrvaType *
orva_ArgIterator_IntGetNextArgType (OrvaArgIterator *iter)
{
	int i = iter->sig->sentinelpos + iter->next_arg;
	orvaeg_assert (i < iter->sig->param_count);
	return iter->sig->params [i];
}

} // extern "C"
