/*
 * call-message.cpp: the call messages of asynchronous delegate calls. BeginInvoke packs its
 * arguments into a message (boxed values, by-reference arguments by their current value), a pool
 * worker invokes the message and keeps the by-reference results, and EndInvoke copies them back
 * through its own by-reference parameters.
 */
#include <string.h>

#include "metadata/marshal/call-message.h"
#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/invoke.h"
#include "metadata/types/member-loader.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/loader/attributes.h"
#include "metadata/reflection/reflection-objects.h"

/* A reflection method object carries its method right after the header. */
static OrvaMethod *
method_of (OrvaObject *method_object)
{
	return *(OrvaMethod **) ((char *) method_object + sizeof (OrvaObject));
}

static inline OrvaObject **
elements (OrvaArray *arr)
{
	// Valid only for arrays whose elements are references, since the element data is read as
	// object pointers.
	return (OrvaObject **) arr->vector;
}

// Fills an already allocated message in place from the signature of the reflected method. The
// argument, type and name arrays all get one entry per parameter. Entries of args that are not
// taken from out_args are left for the caller to fill, as orva_method_call_message_new does.
extern "C" void
orva_message_init (OrvaDomain *domain, OrvaObject *self, OrvaObject *method_object, OrvaArray *out_args)
{
	OrvaMethodMessage *msg = (OrvaMethodMessage *) self;
	OrvaMethod *method = method_of (method_object);
	OrvaMethodSignature *sig = orva_method_signature (method);
	int count = sig->param_count;

	orva_gc_wbarrier_set_field (self, &msg->method, method_object);
	OrvaArray *args = orva_array_new (domain, orva_defaults.object_class, count);
	orva_gc_wbarrier_set_field (self, &msg->args, &args->obj);
	OrvaArray *types = orva_array_new (domain, orva_defaults.byte_class, count);
	orva_gc_wbarrier_set_field (self, &msg->arg_types, &types->obj);
	msg->async_result = NULL;
	msg->call_type = 0;

	OrvaArray *names = orva_array_new (domain, orva_defaults.string_class, count);
	orva_gc_wbarrier_set_field (self, &msg->names, &names->obj);
	// The extra slot keeps the allocation non-empty for a method without parameters.
	const char **pnames = (const char **) orvaeg_malloc0 (sizeof (char *) * (count + 1));
	orva_method_get_param_names (method, pnames);
	guint8 *type_bytes = (guint8 *) types->vector;
	int next_out = 0;
	for (int i = 0; i < count; i++) {
		if (pnames [i])
			orva_gc_wbarrier_set_arrayref (names, &elements (names) [i],
			        (OrvaObject *) orva_string_new (domain, pnames [i]));
		OrvaType *t = sig->params [i];
		gboolean is_out = (t->attrs & PARAM_ATTRIBUTE_OUT) != 0;
		if (t->byref) {
			// For the parameters (int, ref int, out int) the type bytes become 1, 3, 2.
			type_bytes [i] = is_out ? 2 : 3;
			// out_args holds entries for by-reference parameters only, so it has its own index: in
			// (int, ref int, out int), args [1] takes out_args [0] and args [2] takes out_args
			// [1].
			if (out_args && next_out < (int) out_args->max_length)
				orva_gc_wbarrier_set_arrayref (args, &elements (args) [i], elements (out_args) [next_out++]);
		} else {
			type_bytes [i] = is_out ? 5 : 1;
		}
	}
	orvaeg_g_free (pnames);
}

// Each params [i] is the address of an argument slot. With invoke, the message describes invoke
// while the arguments are read by the signature of method, whose last two parameters are the
// callback and the state. Pass cb and state only together with invoke, as only then do params
// [count] and params [count + 1] hold these two.
extern "C" OrvaMethodMessage *
orva_method_call_message_new (OrvaMethod *method, gpointer *params, OrvaMethod *invoke, OrvaDelegate **cb,
        OrvaObject **state)
{
	OrvaDomain *domain = orva_domain_get ();
	OrvaMethodSignature *sig = orva_method_signature (method);
	OrvaMethodMessage *msg = (OrvaMethodMessage *) orva_object_new (domain, orva_defaults.orva_method_message_class);
	int count;
	if (invoke) {
		orva_message_init (domain, &msg->obj, orva_method_get_object (domain, invoke, NULL), NULL);
		// For BeginInvoke (int, ref string, callback, state) this gives 2, so the callback is
		// params [2] and the state params [3].
		count = sig->param_count - 2;
	} else {
		orva_message_init (domain, &msg->obj, orva_method_get_object (domain, method, NULL), NULL);
		count = sig->param_count;
	}
	for (int i = 0; i < count; i++) {
		OrvaType *t = sig->params [i];
		// The slot of a by-reference argument holds the address of the variable, so one more load
		// is needed to reach the value.
		gpointer vpos = t->byref ? *(gpointer *) params [i] : params [i];
		OrvaClass *klass = orva_class_from_orva_type (t);
		OrvaObject *arg = klass->valuetype ? orva_value_box (domain, klass, vpos) : *(OrvaObject **) vpos;
		orva_gc_wbarrier_set_arrayref (msg->args, &elements (msg->args) [i], arg);
	}
	if (cb && state) {
		*cb = *(OrvaDelegate **) params [count];
		*state = *(OrvaObject **) params [count + 1];
	}
	return msg;
}

extern "C" OrvaObject *
orva_message_invoke (OrvaObject *target, OrvaMethodMessage *msg, OrvaObject **exc, OrvaArray **out_args)
{
	OrvaDomain *domain = orva_domain_get ();
	OrvaMethod *method = method_of (msg->method);
	OrvaMethodSignature *sig = orva_method_signature (method);
	int outc = 0;
	for (int i = 0; i < sig->param_count; i++)
		if (sig->params [i]->byref)
			outc++;
	// Without by-reference parameters this is an empty array rather than null;
	// orva_method_return_message_restore returns at once for it.
	OrvaArray *arr = orva_array_new (domain, orva_defaults.object_class, outc);
	*out_args = arr;
	*exc = NULL;
	void *obj = target;
	// An instance method of a value type takes the address of the data as `this`, not the boxed
	// object.
	if (method->klass->valuetype) {
		orvaeg_assert (method->klass->valuetype);
		obj = orva_object_unbox (target);
	}
	OrvaObject *ret = orva_runtime_invoke_array (method, obj, msg->args, exc);
	// Runs after the invocation so that the final values in msg->args are collected, packed in
	// parameter order without gaps for by-value parameters.
	for (int i = 0, j = 0; i < sig->param_count; i++)
		if (sig->params [i]->byref)
			orva_gc_wbarrier_set_arrayref (arr, &elements (arr) [j++], elements (msg->args) [i]);
	return ret;
}

// Matches results to parameters purely by order: the n-th by-reference parameter of method takes
// out_args [n]. Its by-reference parameters must therefore come in the same order as those of the
// invoked method. By-value parameters use up no entry.
extern "C" void
orva_method_return_message_restore (OrvaMethod *method, gpointer *params, OrvaArray *out_args)
{
	if (!out_args || !out_args->max_length)
		return;
	OrvaMethodSignature *sig = orva_method_signature (method);
	for (int i = 0, j = 0; i < sig->param_count; i++) {
		OrvaType *t = sig->params [i];
		if (!t->byref)
			continue;
		// Too few results raise an exception, but the variables handled before this point have
		// already been written. Surplus results are ignored.
		if (j >= (int) out_args->max_length)
			orva_raise_exception (orva_get_exception_execution_engine (
			        "The proxy call returned an incorrect number of output arguments"));
		orvaeg_assert (t->type != ORVA_TYPE_VOID);
		OrvaObject *arg = elements (out_args) [j++];
		gpointer dest = *(gpointer *) params [i];
		OrvaClass *klass = orva_class_from_orva_type (t);
		if (!klass->valuetype) {
			// The variable may live inside a heap object, so a reference is stored through the
			// write barrier.
			orva_gc_wbarrier_generic_store (dest, arg);
		} else if (arg) {
			// Embedded references need the barrier as well; a value without them is copied as raw
			// bytes.
			if (klass->has_references)
				orva_gc_wbarrier_value_copy (dest, orva_object_unbox (arg), 1, klass);
			else
				memmove (dest, orva_object_unbox (arg), orva_class_value_size (klass, NULL));
		} else {
			// A null result for a value type sets the variable to all zeros, its default value.
			memset (dest, 0, orva_class_value_size (klass, NULL));
		}
	}
}
