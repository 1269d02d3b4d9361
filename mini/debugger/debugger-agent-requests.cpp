/*
 * debugger-agent-requests.cpp: the EVENT_REQUEST command set. A client registers what it wants to
 * hear about (an event kind, a suspend policy and modifiers that narrow the occurrences); the
 * event senders walk the list, breakpoints and steps hang their state on the request.
 */
#include <string.h>

#include "mini/debugger/debugger-agent-internals.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/loader.h"
#include "metadata/runtime/domain.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "utils/orva-error.h"

// Source of request ids; it is incremented atomically, and the first request gets 1.
static volatile gint32 req_id;

OrvaEventRequest *
event_request_new (int event_kind, int suspend_policy, int nmodifiers)
{
	// The modifiers live in the same allocation, right behind the request. Zeroing it lets
	// event_request_free walk all of them even when decoding stopped partway.
	OrvaEventRequest *req = (OrvaEventRequest *) orvaeg_malloc0 (
	        sizeof (OrvaEventRequest) + (size_t) nmodifiers * sizeof (OrvaEventModifier));
	req->id = __atomic_add_fetch (&req_id, 1, __ATOMIC_SEQ_CST);
	req->event_kind = event_kind;
	req->suspend_policy = suspend_policy;
	req->nmodifiers = nmodifiers;
	return req;
}

static void
modifier_free (OrvaEventModifier *mod)
{
	// The kind tells which member of the data is an owned allocation; the other kinds own nothing
	// there.
	switch (mod->kind) {
	case MOD_ASSEMBLY_ONLY:
		orvaeg_g_free (mod->data.assemblies);
		break;
	case MOD_SOURCE_FILE_ONLY:
	case MOD_TYPE_NAME_ONLY:
		if (mod->data.names)
			orvaeg_g_hash_table_destroy (mod->data.names);
		break;
	default:
		break;
	}
	// The handle is released separately from the kind, and the modifier is then cleared so that it
	// keeps no stale pointer.
	if (mod->thread_handle)
		orva_gchandle_free (mod->thread_handle);
	memset (mod, 0, sizeof (*mod));
}

// Frees the request and its modifiers only. A breakpoint hung on info must be cleared, and the
// request taken off the list, before this is called.
void
event_request_free (OrvaEventRequest *req)
{
	if (!req)
		return;
	for (int i = 0; i < req->nmodifiers; ++i)
		modifier_free (&req->modifiers [i]);
	orvaeg_g_free (req);
}

// Turns an object id into the runtime's internal thread. The output stays NULL on failure, and the
// object must be exactly of the thread class and already have an internal thread.
ErrorCode
decode_thread_id (guint8 *p, guint8 **endbuf, guint8 *end, OrvaInternalThread **thread)
{
	ErrorCode err = ERR_OK;
	*thread = NULL;
	int objid = decode_id (p, endbuf, end, &err);
	if (err != ERR_OK)
		return err;
	OrvaObject *obj;
	err = get_object (objid, &obj);
	if (err != ERR_OK)
		return err;
	if (obj->vtable->klass != orva_get_thread_class () || !((OrvaThread *) obj)->internal_thread)
		return ERR_BAD_OBJECT;
	*thread = ((OrvaThread *) obj)->internal_thread;
	return ERR_OK;
}

/* n items of at least item_size bytes each must fit in what is left of the body: a count read
 * from the wire never sizes an allocation past the packet. */
static ErrorCode
check_count (int n, int item_size, guint8 *p, guint8 *end)
{
	// The product is computed in 64 bits, since 0x40000000 items of 4 bytes would wrap to 0 in 32
	// bits. With 40 bytes left, a count of 10 passes and 11 is refused.
	if (n < 0 || (gint64) n * item_size > end - p)
		return ERR_BAD_ARGUMENT;
	return ERR_OK;
}

static OrvaegHashTable *
new_name_set (void)
{
	// Keys are freed with the table but values are not, because the same string is stored as both.
	return orvaeg_g_hash_table_new_full (orvaeg_g_str_hash, orvaeg_g_str_equal, orvaeg_g_free, NULL);
}

static const char *
class_simple_name (OrvaClass *klass)
{
	return klass ? orva_class_get_name (klass) : "all";
}

// Decodes one modifier. What only narrows events stays in mod, while a location or a step goes to
// args for request_set to act on once all modifiers are read. The caller's position moves forward
// only on success.
ErrorCode
decode_modifier (OrvaEventModifier *mod, guint8 *p, guint8 **endbuf, guint8 *end, OrvaRequestArgs *args)
{
	ErrorCode err = ERR_OK;
	memset (mod, 0, sizeof (*mod));
	int kind = decode_byte (p, &p, end, &err);
	if (err != ERR_OK)
		return err;

	switch (kind) {
	case MOD_COUNT:
		mod->data.count = decode_int (p, &p, end, &err);
		break;
	case MOD_THREAD_ONLY: {
		OrvaInternalThread *thread;
		err = decode_thread_id (p, &p, end, &thread);
		if (err != ERR_OK)
			return err;
		mod->data.thread = thread;
		/* Held while the request lives: a collected thread's address must not match a new one. */
		mod->thread_handle = orva_gchandle_new ((OrvaObject *) thread, FALSE);
		break;
	}
	case MOD_LOCATION_ONLY: {
		OrvaDomain *domain;
		OrvaMethod *method = (OrvaMethod *) decode_ptr_id (p, &p, end, ID_METHOD, &domain, &err);
		gint64 il_offset = decode_long (p, &p, end, &err);
		if (err != ERR_OK)
			return err;
		/* No method would be a breakpoint in every method. */
		if (!method)
			return ERR_BAD_ARGUMENT;
		if (log_level >= 2) {
			char *name = orva_method_full_name (method, TRUE);
			DEBUG_PRINTF (2, "[dbg]   recv method [%s]\n", name);
			orvaeg_g_free (name);
		}
		args->location = method;
		// The offset travels as 64 bits but only the low 32 are kept, as a signed value:
		// 0xFFFFFFFF becomes -1.
		args->il_offset = (gint32) (guint32) il_offset;
		args->has_location = TRUE;
		break;
	}
	case MOD_EXCEPTION_ONLY: {
		OrvaDomain *domain;
		OrvaClass *exc_class = (OrvaClass *) decode_ptr_id (p, &p, end, ID_TYPE, &domain, &err);
		if (err == ERR_OK && exc_class && log_level >= 2) {
			char *name = orva_type_full_name (orva_class_get_type (exc_class));
			DEBUG_PRINTF (2, "[dbg]   recv class [%s]\n", name);
			orvaeg_g_free (name);
		}
		mod->caught = decode_byte (p, &p, end, &err);
		mod->uncaught = decode_byte (p, &p, end, &err);
		// Clients before 2.25 do not send this byte, so for them subclasses are included.
		mod->subclasses = CHECK_PROTOCOL_VERSION (2, 25) ? decode_byte (p, &p, end, &err) : TRUE;
		if (err != ERR_OK)
			return err;
		DEBUG_PRINTF (1, "[dbg] \tEXCEPTION_ONLY filter (%s%s%s%s).\n", class_simple_name (exc_class),
		        mod->caught ? ", caught" : "", mod->uncaught ? ", uncaught" : "",
		        mod->subclasses ? ", include-subclasses" : "");
		// A null class is accepted and logged as "all"; any other must derive from the exception
		// class or be that class.
		if (exc_class && !orva_class_is_assignable_from (orva_get_exception_class (), exc_class))
			return ERR_BAD_ARGUMENT;
		mod->data.exc_class = exc_class;
		break;
	}
	case MOD_STEP: {
		OrvaInternalThread *thread;
		err = decode_thread_id (p, &p, end, &thread);
		if (err != ERR_OK)
			return err;
		int size = decode_int (p, &p, end, &err);
		int depth = decode_int (p, &p, end, &err);
		int filter = CHECK_PROTOCOL_VERSION (2, 16) ? decode_int (p, &p, end, &err) : 0;
		if (err != ERR_OK)
			return err;
		/* Older clients meant step-through code too when they asked to skip hidden code. */
		if (!CHECK_PROTOCOL_VERSION (2, 26) && (filter & SKIP_HIDDEN))
			filter |= SKIP_STEP_THROUGH;
		// Only the filter stays in the modifier; thread, size and depth are passed to ss_create
		// through args.
		mod->data.filter = filter;
		args->step_thread = thread;
		args->step_size = size;
		args->step_depth = depth;
		args->has_step = TRUE;
		break;
	}
	case MOD_ASSEMBLY_ONLY: {
		int n = decode_int (p, &p, end, &err);
		// Each id takes at least 4 bytes, so the count can be bounded by the rest of the packet
		// before it sizes the array.
		if (err == ERR_OK)
			err = check_count (n, 4, p, end);
		if (err != ERR_OK)
			return err;
		// The count is not kept in the modifier; the extra zeroed slot leaves a NULL behind the
		// last entry.
		OrvaAssembly **assemblies = (OrvaAssembly **) orvaeg_malloc0 ((n + 1) * sizeof (OrvaAssembly *));
		for (int i = 0; i < n && err == ERR_OK; ++i) {
			OrvaDomain *domain;
			assemblies [i] = (OrvaAssembly *) decode_ptr_id (p, &p, end, ID_ASSEMBLY, &domain, &err);
			if (err == ERR_OK && assemblies [i] && log_level >= 2)
				DEBUG_PRINTF (2, "[dbg]   recv assembly [%s]\n", assemblies [i]->aname.name);
		}
		if (err != ERR_OK) {
			// The array is not yet attached to the modifier, so modifier_free would not find it
			// and it must be freed here.
			orvaeg_g_free (assemblies);
			return err;
		}
		mod->data.assemblies = assemblies;
		break;
	}
	case MOD_SOURCE_FILE_ONLY:
	case MOD_TYPE_NAME_ONLY: {
		int n = decode_int (p, &p, end, &err);
		if (err == ERR_OK)
			err = check_count (n, 4, p, end);
		if (err != ERR_OK)
			return err;
		OrvaegHashTable *names = new_name_set ();
		for (int i = 0; i < n && err == ERR_OK; ++i) {
			char *s = decode_string (p, &p, end, &err);
			if (!s)
				continue;
			if (kind == MOD_SOURCE_FILE_ONLY) {
				// File names are stored in ASCII lower case, so a lookup has to lower its name in
				// the same way. Type names keep their case.
				char *lower = orvaeg_g_ascii_strdown (s, -1);
				orvaeg_g_free (s);
				s = lower;
			}
			DEBUG_PRINTF (2, "[dbg]   recv %s [%s]\n", kind == MOD_SOURCE_FILE_ONLY ? "file" : "type", s);
			orvaeg_g_hash_table_insert (names, s, s);
		}
		if (err != ERR_OK) {
			orvaeg_g_hash_table_destroy (names);
			return err;
		}
		mod->data.names = names;
		break;
	}
	default:
		return ERR_UNSUPPORTED;
	}
	if (err != ERR_OK)
		return err;
	// The kind is set last. A modifier that failed to decode keeps a zero kind, and each branch
	// above has already released its own partial data.
	mod->kind = (OrvaModifierKind) kind;
	*endbuf = p;
	return ERR_OK;
}

/* What exists already, for a client that attached to a deferred agent. Gathered under the loader
 * lock, sent after it: a client slow to read must not hold the runtime's lock. */
typedef struct {
	// For assemblies and types, domains [i] is the domain of items [i]. For domains and threads
	// the second array stays empty and must not be indexed.
	OrvaegPtrArray *items, *domains;
} ReplayList;

static void
gather_domain (OrvaDomain *domain, gpointer user_data)
{
	orvaeg_g_ptr_array_add (((ReplayList *) user_data)->items, domain);
}

static void
gather_thread (gpointer, gpointer value, gpointer user_data)
{
	orvaeg_g_ptr_array_add (((ReplayList *) user_data)->items, value);
}

static void
gather_assemblies (OrvaDomain *domain, gpointer user_data)
{
	ReplayList *list = (ReplayList *) user_data;
	// The list is read under the domain's own lock, taken while replay_existing holds the loader
	// lock; other code taking both must keep that order.
	EnterCriticalSection (&domain->assemblies_lock);
	for (OrvaegSList *l = domain->domain_assemblies; l; l = l->next) {
		if (!l->data)
			continue;
		orvaeg_g_ptr_array_add (list->items, l->data);
		orvaeg_g_ptr_array_add (list->domains, domain);
	}
	LeaveCriticalSection (&domain->assemblies_lock);
}

typedef struct {
	ReplayList *list;
	OrvaDomain *domain;
} GatherTypes;

static void
gather_type (gpointer key, gpointer, gpointer user_data)
{
	GatherTypes *g = (GatherTypes *) user_data;
	// The table is keyed by class, so the key is the item to replay.
	orvaeg_g_ptr_array_add (g->list->items, key);
	orvaeg_g_ptr_array_add (g->list->domains, g->domain);
}

static void
gather_types (OrvaDomain *domain, gpointer user_data)
{
	OrvaAgentDomainInfo *info = get_agent_domain_info (domain);
	// A domain without agent data or without a class table has no types to replay.
	if (!info || !info->loaded_classes)
		return;
	GatherTypes g = { (ReplayList *) user_data, domain };
	orva_domain_lock (domain);
	orva_g_hash_table_foreach (info->loaded_classes, gather_type, &g);
	orva_domain_unlock (domain);
}

// Works in two passes over the same event kind: collect under the lock, then emit without it. A
// kind that gathers nothing leaves the list empty, and nothing is sent.
static void
replay_existing (int event_kind)
{
	ReplayList list = { orvaeg_g_ptr_array_new (), orvaeg_g_ptr_array_new () };
	orva_loader_lock ();
	switch (event_kind) {
	case EVENT_KIND_APPDOMAIN_CREATE:
		foreach_domain (gather_domain, &list);
		break;
	case EVENT_KIND_THREAD_START:
		if (tid_to_thread)
			orva_g_hash_table_foreach (tid_to_thread, gather_thread, &list);
		break;
	case EVENT_KIND_ASSEMBLY_LOAD:
		foreach_domain (gather_assemblies, &list);
		break;
	case EVENT_KIND_TYPE_LOAD:
		foreach_domain (gather_types, &list);
		break;
	default:
		break;
	}
	orva_loader_unlock ();

	for (guint i = 0; i < list.items->len; ++i) {
		gpointer item = list.items->pdata [i];
		switch (event_kind) {
		case EVENT_KIND_APPDOMAIN_CREATE:
			process_profiler_event (EVENT_KIND_APPDOMAIN_CREATE, item);
			break;
		case EVENT_KIND_THREAD_START:
			emit_thread_start ((OrvaInternalThread *) item);
			break;
		case EVENT_KIND_ASSEMBLY_LOAD:
			emit_assembly_load ((OrvaAssembly *) item, (OrvaDomain *) list.domains->pdata [i]);
			break;
		case EVENT_KIND_TYPE_LOAD:
			emit_type_load ((OrvaClass *) item, (OrvaDomain *) list.domains->pdata [i]);
			break;
		default:
			break;
		}
	}
	orvaeg_g_ptr_array_free (list.items, TRUE);
	orvaeg_g_ptr_array_free (list.domains, TRUE);
}

// Builds the request in full, including its breakpoint or step, before it joins the shared list.
// Every failure can therefore free it directly, without unlinking it first.
static ErrorCode
request_set (guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	ErrorCode err = ERR_OK;
	int event_kind = decode_byte (p, &p, end, &err);
	int suspend_policy = decode_byte (p, &p, end, &err);
	int nmodifiers = decode_byte (p, &p, end, &err);
	if (err != ERR_OK)
		return err;

	OrvaEventRequest *req = event_request_new (event_kind, suspend_policy, nmodifiers);
	OrvaRequestArgs args;
	memset (&args, 0, sizeof (args));
	for (int i = 0; i < nmodifiers && err == ERR_OK; ++i)
		err = decode_modifier (&req->modifiers [i], p, &p, end, &args);
	if (err != ERR_OK) {
		event_request_free (req);
		return err;
	}

	switch (event_kind) {
	case EVENT_KIND_METHOD_ENTRY:
	case EVENT_KIND_METHOD_EXIT: {
		// With no method the breakpoint covers every method; the offset is -1 for entry and
		// 0xFFFFFF for exit.
		req->info = set_breakpoint (NULL, event_kind == EVENT_KIND_METHOD_ENTRY ? -1 : 0xFFFFFF, req, NULL);
		break;
	}
	case EVENT_KIND_BREAKPOINT: {
		if (!args.has_location) {
			event_request_free (req);
			return ERR_BAD_ARGUMENT;
		}
		OrvaError error;
		orva_error_init (&error);
		req->info = set_breakpoint (args.location, args.il_offset, req, &error);
		if (!req->info) {
			DEBUG_PRINTF (1, "[dbg] Failed to set breakpoint: %s\n", orva_error_get_message (&error));
			orva_error_cleanup (&error);
			event_request_free (req);
			return ERR_NO_SEQ_POINT;
		}
		orva_error_cleanup (&error);
		break;
	}
	case EVENT_KIND_STEP:
		if (!args.has_step) {
			event_request_free (req);
			return ERR_BAD_ARGUMENT;
		}
		// On failure the request is freed here, so ss_create must neither free it nor keep a
		// pointer to it.
		err = ss_create (args.step_thread, args.step_size, args.step_depth, req);
		if (err != ERR_OK) {
			event_request_free (req);
			return err;
		}
		break;
	case EVENT_KIND_TYPE_LOAD:
	case EVENT_KIND_EXCEPTION:
		break;
	default:
		// The remaining kinds are accepted only without modifiers, so a client is told that its
		// filter is unsupported instead of having it ignored.
		if (nmodifiers) {
			event_request_free (req);
			return ERR_UNSUPPORTED;
		}
		break;
	}

	orva_loader_lock ();
	orvaeg_g_ptr_array_add (event_requests, req);
	orva_loader_unlock ();

	// Replay follows registration because the event senders look for interested requests in the
	// list.
	if (agent_config.defer)
		replay_existing (event_kind);

	buffer_add_int (buf, req->id);
	return ERR_OK;
}

static void
clear_all_breakpoints (void)
{
	orva_loader_lock ();
	for (guint i = 0; i < event_requests->len;) {
		OrvaEventRequest *req = (OrvaEventRequest *) orvaeg_g_ptr_array_index (event_requests, i);
		if (req->event_kind != EVENT_KIND_BREAKPOINT) {
			i++;
			continue;
		}
		if (req->info)
			clear_breakpoint ((OrvaBreakpoint *) req->info);
		// Fast removal moves the last request into the freed place, so i is not advanced: removing
		// index 0 of B1, S, B2 leaves B2, S, and index 0 is examined again.
		orvaeg_g_ptr_array_remove_index_fast (event_requests, i);
		event_request_free (req);
	}
	orva_loader_unlock ();
}

ErrorCode
event_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	ErrorCode err = ERR_OK;
	switch (command) {
	case CMD_EVENT_REQUEST_SET:
		return request_set (p, end, buf);
	case CMD_EVENT_REQUEST_CLEAR: {
		int event_kind = decode_byte (p, &p, end, &err);
		int id = decode_int (p, &p, end, &err);
		if (err != ERR_OK)
			return err;
		// The list is changed under the loader lock, which is also held where requests are added.
		// The reply is a success whether or not a request matched.
		orva_loader_lock ();
		clear_event_request (id, event_kind);
		orva_loader_unlock ();
		return ERR_OK;
	}
	case CMD_EVENT_REQUEST_CLEAR_ALL_BREAKPOINTS:
		clear_all_breakpoints ();
		return ERR_OK;
	default:
		return ERR_UNSUPPORTED;
	}
}
