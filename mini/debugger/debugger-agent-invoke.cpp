/*
 * debugger-agent-invoke.cpp: methods invoked for the client on a suspended thread, and aborting them.
 * The debugger thread only hands the request to the parked thread and lets it run; that thread
 * performs the calls on top of the frames it is parked in, sends the replies itself and parks again.
 */
#include <string.h>

#include "mini/debugger/debugger-agent-internals.h"
#include "mini/driver/jit-startup.h"
#include "mini/x86/x86-registers.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/attributes.h"
#include "metadata/loader/loader.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/threads/thread-requests.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records.h"
#include "utils/orva-proclib.h"

struct _OrvaInvokeData {
	int id;
	int flags;
	/* Own copy of the command's body after the flags (and count). */
	guint8 *p, *endp;
	/* Where the thread was parked: the boundary record of the calls carries it. */
	OrvaThreadUnwindState ctx;
	gboolean has_ctx;
	int suspend_count;
	int nmethods;
	OrvaInvokeData *last_invoke;
};

static gpointer
self_id (void)
{
	return (gpointer) (gsize) orva_native_thread_id_get ();
}

/* ---- Receiver and argument storage ---- */

static gsize
align8 (gsize n)
{
	return (n + 7) & ~(gsize) 7;
}

/* The bytes a parameter's value takes in its slot: a reference is a pointer, a value its size. */
static gsize
slot_size (OrvaType *t)
{
	if (orva_type_is_reference (t))
		return sizeof (gpointer);
	OrvaClass *klass = orva_class_from_orva_type (t);
	gint32 size = klass ? orva_class_value_size (klass, NULL) : 0;
	return size > (gint32) sizeof (gint64) ? (gsize) size : sizeof (gint64);
}

/* The type a parameter's value is decoded and written as: by-reference parameters hold the
 * value their reference points at. */
static OrvaType *
value_type_of (OrvaType *t)
{
	if (!t->byref)
		return t;
	return &orva_class_from_orva_type (t)->byval_arg;
}

OrvaInvokeArgs *
invoke_args_new (OrvaMethod *method)
{
	OrvaMethodSignature *sig = orva_method_signature (method);
	OrvaClass *klass = method->klass;
	int n = sig->param_count;
	gsize this_size = klass->valuetype ? align8 (slot_size (&klass->byval_arg)) : sizeof (gint64);
	gsize head = align8 (sizeof (OrvaInvokeArgs)) + align8 (sizeof (gpointer) * (n + 1)) * 2;
	gsize total = head + this_size;
	for (int i = 0; i < n; ++i)
		total += align8 (slot_size (value_type_of (sig->params [i])));
	/* Boxes the decoder makes are referenced from here alone until the call returns: the block
	 * must be one the collector scans. */
	guint8 *block = (guint8 *) orva_gc_alloc_fixed (total, NULL);
	memset (block, 0, total);
	OrvaInvokeArgs *a = (OrvaInvokeArgs *) block;
	a->method = method;
	a->nargs = n;
	a->slots = (guint8 **) (block + align8 (sizeof (OrvaInvokeArgs)));
	a->params = (gpointer *) ((guint8 *) a->slots + align8 (sizeof (gpointer) * (n + 1)));
	guint8 *q = block + head;
	a->this_buf = q;
	q += this_size;
	for (int i = 0; i < n; ++i) {
		OrvaType *t = sig->params [i];
		a->slots [i] = q;
		q += align8 (slot_size (value_type_of (t)));
		/* A by-reference parameter gets the slot's address, a value type its data, a reference
		 * the object (filled in after decoding). */
		a->params [i] = (t->byref || !orva_type_is_reference (t)) ? (gpointer) a->slots [i] : NULL;
	}
	return a;
}

ErrorCode
invoke_arg_decode (OrvaInvokeArgs *a, int i, OrvaDomain *domain, guint8 *p, guint8 **endp, guint8 *end)
{
	OrvaType *t = orva_method_signature (a->method)->params [i];
	ErrorCode err = decode_value (value_type_of (t), domain, a->slots [i], p, endp, end);
	if (err != ERR_OK)
		return err;
	if (!t->byref && orva_type_is_reference (t))
		a->params [i] = *(gpointer *) a->slots [i];
	return ERR_OK;
}

/* Return types the reply can carry. */
static gboolean
return_type_supported (OrvaType *t)
{
	if (t->byref)
		return FALSE;
	switch (t->type) {
	case ORVA_TYPE_VAR: case ORVA_TYPE_MVAR: case ORVA_TYPE_TYPEDBYREF:
		return FALSE;
	default:
		return TRUE;
	}
}

/* The value of a call's result: a void value, the result object, or the value inside the box. */
static void
add_return_value (OrvaAgentBuffer *buf, OrvaType *ret, OrvaObject *res, OrvaDomain *domain)
{
	if (ret->type == ORVA_TYPE_VOID) {
		buffer_add_byte (buf, ORVA_TYPE_VOID);
		return;
	}
	if (orva_type_is_reference (ret)) {
		buffer_add_value (buf, ret, &res, domain);
		return;
	}
	OrvaClass *klass = orva_class_from_orva_type (ret);
	if (klass && orva_class_is_nullable (klass)) {
		gsize size = (gsize) orva_class_value_size (klass, NULL);
		guint8 *nullable = (guint8 *) orva_gc_alloc_fixed (size, NULL);
		memset (nullable, 0, size);
		orva_nullable_init (nullable, res, klass);
		buffer_add_value (buf, ret, nullable, domain);
		orva_gc_free_fixed (nullable);
		return;
	}
	if (!res) {
		/* A value with no box: nothing to read. */
		buffer_add_byte (buf, VALUE_TAG_NULL);
		return;
	}
	buffer_add_value (buf, ret, orva_object_unbox (res), domain);
}

/* Performs one call block at p; on success *endp is after it. */
static ErrorCode
do_invoke_method (OrvaDebuggerTlsData *tls, OrvaAgentBuffer *buf, OrvaInvokeData *invoke, guint8 *p, guint8 **endp)
{
	guint8 *end = invoke->endp;
	ErrorCode err = ERR_OK;
	OrvaDomain *domain = NULL;
	guint8 *id_at = p;
	OrvaMethod *m = (OrvaMethod *) decode_ptr_id (p, &p, end, ID_METHOD, &domain, &err);
	if (err == ERR_UNLOADED) {
		ErrorCode ignored = ERR_OK;
		DEBUG_PRINTF (1, "ERR_UNLOADED, id=%d, type=%d.\n", decode_id (id_at, &id_at, end, &ignored), ID_METHOD);
	}
	if (err != ERR_OK)
		return err;
	if (!m)
		return ERR_BAD_ARGUMENT;
	OrvaMethodSignature *sig = orva_method_signature (m);
	if (!sig || !return_type_supported (sig->ret))
		return ERR_BAD_ARGUMENT;
	OrvaClass *klass = m->klass;
	gboolean is_static = (m->flags & METHOD_ATTRIBUTE_STATIC) != 0;

	/* Held on the stack while the call runs; the block itself is collector-scanned. */
	OrvaInvokeArgs *args = invoke_args_new (m);
	OrvaObject *this_obj = NULL;
	if (klass->valuetype && is_static) {
		int tag = decode_byte (p, &p, end, &err);
		if (err != ERR_OK)
			return err;
		if (tag != VALUE_TAG_NULL) {
			DEBUG_PRINTF (1, "[%p] Error: Static vtype method invoked with this argument.\n", self_id ());
			return ERR_BAD_ARGUMENT;
		}
	} else {
		err = decode_value (&klass->byval_arg, domain, args->this_buf, p, &p, end);
		if (err != ERR_OK)
			return err;
		if (!klass->valuetype)
			this_obj = *(OrvaObject **) args->this_buf;
	}

	if ((klass->flags & TYPE_ATTRIBUTE_INTERFACE) || klass->byval_arg.type == ORVA_TYPE_VAR ||
	        klass->byval_arg.type == ORVA_TYPE_MVAR) {
		if (!this_obj) {
			DEBUG_PRINTF (1, "[%p] Error: Interface method invoked without this argument.\n", self_id ());
			return ERR_BAD_ARGUMENT;
		}
		m = orva_object_get_virtual_method (this_obj, m);
		if (!m)
			return ERR_BAD_ARGUMENT;
		/* The implementation's own signature: its class may be a value type. */
		sig = orva_method_signature (m);
		klass = m->klass;
	}

	if (log_level >= 1) {
		char *name = orva_method_full_name (m, TRUE);
		DEBUG_PRINTF (1, "[%p] Invoking method '%s' on receiver '%s'.\n", self_id (), name,
		        this_obj ? orva_class_get_name (orva_object_class (this_obj)) : "<null>");
		orvaeg_g_free (name);
	}

	gboolean is_ctor = !strcmp (orva_method_get_name (m), ".ctor");
	if (!is_static && !klass->valuetype && !this_obj) {
		if (!is_ctor || (klass->flags & TYPE_ATTRIBUTE_ABSTRACT))
			return ERR_BAD_ARGUMENT;
		this_obj = orva_object_new (domain, klass);
		*(OrvaObject **) args->this_buf = this_obj;
	}
	if (this_obj && !orva_class_is_assignable_from (klass, orva_object_class (this_obj)))
		return ERR_BAD_ARGUMENT;

	int nargs = decode_int (p, &p, end, &err);
	if (err != ERR_OK)
		return err;
	if (nargs != sig->param_count)
		return ERR_BAD_ARGUMENT;
	if (args->method != m) {
		/* The interface method's implementation: same parameters, its own storage. */
		OrvaInvokeArgs *impl = invoke_args_new (m);
		*(OrvaObject **) impl->this_buf = this_obj;
		args = impl;
	}
	/* A value-type receiver: the decoded value, or the box an interface call came with. */
	guint8 *this_data = klass->valuetype ? (this_obj ? (guint8 *) orva_object_unbox (this_obj) : args->this_buf) : NULL;
	for (int i = 0; i < nargs; ++i) {
		err = invoke_arg_decode (args, i, domain, p, &p, end);
		if (err != ERR_OK)
			return err;
	}

	tls->disable_breakpoints = (invoke->flags & INVOKE_NO_BREAKPOINTS) != 0;

	/* Walks from inside the call go on into the frames the thread is parked in. */
	OrvaLMFExt ext;
	memset (&ext, 0, sizeof (ext));
	OrvaLMF *prev_lmf = NULL;
	if (invoke->has_ctx) {
		prev_lmf = orva_get_lmf ();
		orva_arch_init_lmf_ext (&ext, prev_lmf);
		ext.debugger_invoke = TRUE;
		ext.saved_context = invoke->ctx.ctx;
		orva_set_lmf ((OrvaLMF *) &ext);
	}

	gint64 start = orva_100ns_ticks ();
	OrvaObject *exc = NULL;
	void *this_arg = klass->valuetype ? (void *) this_data : (void *) this_obj;
	OrvaObject *res = orva_runtime_invoke (m, this_arg, args->params, &exc);
	gint64 elapsed = orva_100ns_ticks () - start;
	DEBUG_PRINTF (1, "[%p] Invoke result: %p, exc: %s, time: %ld ms.\n", self_id (), (gpointer) res,
	        exc ? orva_class_get_name (orva_object_class (exc)) : NULL, (long) ((elapsed + 5000) / 10000));

	if (exc) {
		buffer_add_byte (buf, 0);
		buffer_add_value (buf, &orva_defaults.object_class->byval_arg, &exc, domain);
	} else {
		gboolean with_this = (invoke->flags & INVOKE_RETURN_THIS) && CHECK_PROTOCOL_VERSION (2, 35);
		gboolean with_args = (invoke->flags & INVOKE_RETURN_ARGS) && CHECK_PROTOCOL_VERSION (2, 35);
		buffer_add_byte (buf, 1 | (with_this ? 2 : 0) | (with_args ? 4 : 0));
		if (sig->ret->type == ORVA_TYPE_VOID && is_ctor && !klass->valuetype)
			buffer_add_value (buf, &orva_defaults.object_class->byval_arg, &this_obj, domain);
		else
			add_return_value (buf, sig->ret, res, domain);
		if (with_this)
			buffer_add_value (buf, &klass->byval_arg, klass->valuetype ? this_data : args->this_buf, domain);
		if (with_args) {
			buffer_add_int (buf, nargs);
			for (int i = 0; i < nargs; ++i)
				buffer_add_value (buf, value_type_of (sig->params [i]), args->slots [i], domain);
		}
	}

	tls->disable_breakpoints = FALSE;
	if (invoke->has_ctx)
		orva_set_lmf (prev_lmf);
	*endp = p;
	return ERR_OK;
}

/* ---- The invoking thread ---- */

void
run_pending_invoke (OrvaDebuggerTlsData *tls)
{
	orva_loader_lock ();
	OrvaInvokeData *invoke = tls->pending_invoke;
	orvaeg_assert (invoke);
	tls->pending_invoke = NULL;
	invoke->last_invoke = tls->invoke;
	tls->invoke = invoke;
	orva_loader_unlock ();
	/* Out of date, not freed: the same activations keep their ids when listed again. */
	tls->frames_up_to_date = FALSE;

	if (tls->context.valid) {
		invoke->ctx = tls->context;
		invoke->has_ctx = TRUE;
	}

	guint8 *p = invoke->p;
	ErrorCode err = ERR_OK;
	for (int i = 0; i < invoke->nmethods; ++i) {
		OrvaAgentBuffer buf;
		buffer_init (&buf, 128);
		if (err == ERR_OK) {
			err = do_invoke_method (tls, &buf, invoke, p, &p);
			/* A failed block answers with its error and an empty body. */
			if (err != ERR_OK)
				buf.p = buf.buf;
		}
		if (i == invoke->nmethods - 1 && !(invoke->flags & INVOKE_ONE_THREAD)) {
			/* The VM is as the client left it before the client learns the result. */
			for (int j = 0; j < invoke->suspend_count; ++j)
				suspend_vm ();
		}
		send_reply_packet (invoke->id, err, &buf);
		buffer_free (&buf);
	}

	if (invoke->has_ctx)
		tls->context = invoke->ctx;
	if (invoke->flags & INVOKE_ONE_THREAD) {
		orvaeg_assert (tls->resume_count);
		__atomic_sub_fetch (&tls->resume_count, (guint32) invoke->suspend_count, __ATOMIC_SEQ_CST);
	}
	DEBUG_PRINTF (1, "[%p] Invoke finished (%d), resume_count = %d.\n", self_id (), err, (int) tls->resume_count);

	orva_loader_lock ();
	if (tls->abort_requested)
		orva_thread_internal_reset_abort (tls->thread);
	tls->invoke = invoke->last_invoke;
	tls->abort_requested = FALSE;
	orva_loader_unlock ();

	orvaeg_g_free (invoke->p);
	orvaeg_g_free (invoke);
}

/* ---- The debugger thread ---- */

static ErrorCode
request_invoke (int command, int id, guint8 *p, guint8 *end)
{
	OrvaInternalThread *thread = NULL;
	ErrorCode err = decode_thread_id (p, &p, end, &thread);
	if (err != ERR_OK)
		return err;
	int flags = decode_int (p, &p, end, &err);
	int nmethods = command == CMD_VM_INVOKE_METHODS ? decode_int (p, &p, end, &err) : 1;
	if (err != ERR_OK)
		return err;
	/* At least one reply must come back, and each block takes bytes. */
	if (nmethods <= 0 || nmethods > end - p)
		return ERR_BAD_ARGUMENT;

	if (suspend_count <= 0)
		return ERR_VM_RUNNING;
	wait_for_suspend ();

	orva_loader_lock ();
	OrvaDebuggerTlsData *tls = lookup_thread_tls (thread);
	if (!tls) {
		orva_loader_unlock ();
		return ERR_BAD_OBJECT;
	}
	/* Only a thread parked inside the agent can take the call; one in native code cannot. */
	if (suspend_count <= 0 || !tls->really_suspended || tls->pending_invoke || tls->terminated) {
		orva_loader_unlock ();
		return ERR_VM_RUNNING;
	}
	OrvaInvokeData *invoke = (OrvaInvokeData *) orvaeg_malloc0 (sizeof (OrvaInvokeData));
	invoke->id = id;
	invoke->flags = flags;
	gsize len = (gsize) (end - p);
	invoke->p = (guint8 *) orvaeg_malloc (len ? len : 1);
	memcpy (invoke->p, p, len);
	invoke->endp = invoke->p + len;
	invoke->suspend_count = suspend_count;
	invoke->nmethods = nmethods;
	tls->pending_invoke = invoke;
	tls->aborted_invoke_id = 0;
	int count = suspend_count;
	orva_loader_unlock ();

	if (flags & INVOKE_ONE_THREAD) {
		resume_thread (thread);
	} else {
		for (int i = 0; i < count; ++i)
			resume_vm ();
	}
	return ERR_OK;
}

static ErrorCode
abort_invoke (guint8 *p, guint8 *end)
{
	OrvaInternalThread *thread = NULL;
	ErrorCode err = decode_thread_id (p, &p, end, &thread);
	if (err != ERR_OK)
		return err;
	int invoke_id = decode_int (p, &p, end, &err);
	if (err != ERR_OK)
		return err;
	orva_loader_lock ();
	OrvaDebuggerTlsData *tls = lookup_thread_tls (thread);
	if (!tls) {
		orva_loader_unlock ();
		return ERR_BAD_OBJECT;
	}
	if (tls->abort_requested || (invoke_id && invoke_id == tls->aborted_invoke_id)) {
		orva_loader_unlock ();
		return ERR_OK;
	}
	if (!tls->invoke || tls->invoke->id != invoke_id) {
		orva_loader_unlock ();
		return ERR_NO_INVOKE;
	}
	tls->abort_requested = TRUE;
	tls->aborted_invoke_id = invoke_id;
	orva_loader_unlock ();
	DEBUG_PRINTF (1, "[dbg] Aborting invoke %d on %p.\n", invoke_id, (gpointer) (gsize) thread->tid);
	orva_thread_request_abort (thread, NULL);
	return ERR_OK;
}

ErrorCode
vm_invoke_commands (int command, int id, guint8 *p, guint8 *end, OrvaAgentBuffer *)
{
	switch (command) {
	case CMD_VM_INVOKE_METHOD:
	case CMD_VM_INVOKE_METHODS:
		return request_invoke (command, id, p, end);
	case CMD_VM_ABORT_INVOKE:
		return abort_invoke (p, end);
	default:
		return ERR_UNSUPPORTED;
	}
}
