/*
 * debugger-agent.cpp: the debugger thread, which reads the client's commands one at a time and
 * answers them, the VM command set, the runtime's start and shutdown as the agent sees them, and
 * the user break.
 */
#include <errno.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "mini/debugger/debugger-agent-internals.h"
#include "metadata/debug-profiler/debug-orva-symfile.h"
#include "metadata/gc/gc-services.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/loader/image-name.h"
#include "metadata/loader/loader.h"
#include "metadata/reflection/reflection-names.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/appdomain.h"
#include "metadata/runtime/main-args.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "mini/driver/jit-startup.h"

// Runs the debugger's command loop on a thread of its own. A session accepts a client if the agent
// is deferred, then reads a header and a body, hands the body to the handler for its command set,
// and sends or buffers the reply before reading on. When a session ends, the thread either starts
// another or signals its exit, for which runtime_shutdown waits. Type queries walk the domains
// under the loader lock and fill parallel arrays of classes and domains. Disposing a connection
// drops the client's event requests and undoes its suspensions, so the program can run on without
// it.
OrvaNativeThreadId debugger_thread_id;
volatile gboolean vm_start_event_sent, vm_death_event_sent;
OrvaegPtrArray *event_requests;

// Guards debugger_thread_exited and goes with the condition below; runtime_shutdown waits on the
// pair.
static pthread_mutex_t debugger_thread_exited_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t debugger_thread_exited_cond = PTHREAD_COND_INITIALIZER;
static gboolean debugger_thread_exited;
static volatile gboolean debugger_thread_started;

/* The thread that started the runtime: events the debugger thread raises in deferred mode are
 * its. The thread layer keeps it alive until the process ends. */
static OrvaNativeThreadId main_thread_tid;
OrvaThread *main_thread;

gboolean
is_debugger_thread (void)
{
	// The flag is tested first because debugger_thread_id holds nothing useful until the thread
	// has stored it. The flag stays TRUE after the thread ends.
	return debugger_thread_started && pthread_equal (orva_native_thread_id_get (), debugger_thread_id);
}

void
agent_events_init (void)
{
	event_requests = orvaeg_g_ptr_array_new ();
}

/* ---- Names for the log ---- */

static const char *const command_set_names [] = {
	"", "VM", "", "", "", "", "", "", "", "OBJECT_REF", "STRING_REF", "THREAD", "", "ARRAY_REF", "",
	"EVENT_REQUEST", "STACK_FRAME", "", "", "", "APPDOMAIN", "ASSEMBLY", "METHOD", "TYPE", "MODULE", "FIELD",
};

// This table and the ones below are positional: entry 0 names command 1. A name inserted in the
// middle shifts the meaning of those after it.
static const char *const vm_cmds_str [] = {
	"VERSION", "ALL_THREADS", "SUSPEND", "RESUME", "EXIT", "DISPOSE", "INVOKE_METHOD", "SET_PROTOCOL_VERSION",
	"ABORT_INVOKE", "SET_KEEPALIVE", "GET_TYPES_FOR_SOURCE_FILE", "GET_TYPES", "INVOKE_METHODS",
};
static const char *const object_cmds_str [] = {
	"GET_TYPE", "GET_VALUES", "IS_COLLECTED", "GET_ADDRESS", "GET_DOMAIN", "SET_VALUES", "GET_INFO",
};
static const char *const string_cmds_str [] = { "GET_VALUE", "GET_LENGTH", "GET_CHARS" };
static const char *const thread_cmds_str [] = {
	"GET_FRAME_INFO", "GET_NAME", "GET_STATE", "GET_INFO", "GET_ID", "GET_TID", "SET_IP",
};
static const char *const array_cmds_str [] = { "GET_LENGTH", "GET_VALUES", "SET_VALUES" };
static const char *const event_cmds_str [] = { "REQUEST_SET", "REQUEST_CLEAR", "REQUEST_CLEAR_ALL_BREAKPOINTS" };
static const char *const frame_cmds_str [] = { "GET_VALUES", "GET_THIS", "SET_VALUES" };
static const char *const domain_cmds_str [] = {
	"GET_ROOT_DOMAIN", "GET_FRIENDLY_NAME", "GET_ASSEMBLIES", "GET_ENTRY_ASSEMBLY", "CREATE_STRING", "GET_CORLIB",
	"CREATE_BOXED_VALUE",
};
static const char *const assembly_cmds_str [] = {
	"GET_LOCATION", "GET_ENTRY_POINT", "GET_MANIFEST_MODULE", "GET_OBJECT", "GET_TYPE", "GET_NAME",
};
static const char *const method_cmds_str [] = {
	"GET_NAME", "GET_DECLARING_TYPE", "GET_DEBUG_INFO", "GET_PARAM_INFO", "GET_LOCALS_INFO", "GET_INFO", "GET_BODY",
	"RESOLVE_TOKEN", "GET_CATTRS", "MAKE_GENERIC_METHOD",
};
static const char *const type_cmds_str [] = {
	"GET_INFO", "GET_METHODS", "GET_FIELDS", "GET_VALUES", "GET_OBJECT", "GET_SOURCE_FILES", "SET_VALUES",
	"IS_ASSIGNABLE_FROM", "GET_PROPERTIES", "GET_CATTRS", "GET_FIELD_CATTRS", "GET_PROPERTY_CATTRS",
	"GET_SOURCE_FILES_2", "GET_VALUES_2", "GET_METHODS_BY_NAME_FLAGS", "GET_INTERFACES", "GET_INTERFACE_MAP",
	"IS_INITIALIZED",
};
static const char *const field_cmds_str [] = { "GET_INFO" };

static const char *
command_set_to_string (int command_set)
{
	// Tested apart because the table, whose last entry is index 25, has no name for this set.
	// Unused numbers inside the table hold empty strings to keep the positions right.
	if (command_set == CMD_SET_EVENT)
		return "EVENT";
	if (command_set >= 0 && command_set < (int) G_N_ELEMENTS (command_set_names))
		return command_set_names [command_set];
	return "";
}

/* The command's name, or its number in buf. */
static const char *
cmd_to_string (int set, int command, char *buf, size_t size)
{
	const char *const *cmds = NULL;
	int n = 0;
// Pairs a name table with its length, so the range check below fits whichever table was picked.
#define TABLE(s, t) \
	case s: \
		cmds = t; \
		n = G_N_ELEMENTS (t); \
		break;
	switch (set) {
		TABLE (CMD_SET_VM, vm_cmds_str)
		TABLE (CMD_SET_OBJECT_REF, object_cmds_str)
		TABLE (CMD_SET_STRING_REF, string_cmds_str)
		TABLE (CMD_SET_THREAD, thread_cmds_str)
		TABLE (CMD_SET_ARRAY_REF, array_cmds_str)
		TABLE (CMD_SET_EVENT_REQUEST, event_cmds_str)
		TABLE (CMD_SET_STACK_FRAME, frame_cmds_str)
		TABLE (CMD_SET_APPDOMAIN, domain_cmds_str)
		TABLE (CMD_SET_ASSEMBLY, assembly_cmds_str)
		TABLE (CMD_SET_METHOD, method_cmds_str)
		TABLE (CMD_SET_TYPE, type_cmds_str)
		TABLE (CMD_SET_FIELD, field_cmds_str)
	default:
		break;
	}
#undef TABLE
	// Commands count from 1: in the STRING_REF set, 3 gives GET_CHARS and 4 is printed as the
	// number "4". A set without a table, such as MODULE, ends up with numbers too. The result may
	// point into buf, so buf must outlive its use.
	if (cmds && command >= 1 && command <= n)
		return cmds [command - 1];
	snprintf (buf, size, "%d", command);
	return buf;
}

/* ---- Runtime start and end ---- */

void
runtime_initialized (gpointer)
{
	// Both main thread variables are filled before the debugger thread can start, because a
	// deferred session raises its start event for main_thread.
	main_thread_tid = orva_native_thread_id_get ();
	main_thread = orva_thread_current ();
	process_profiler_event (EVENT_KIND_VM_START, main_thread);
	if (agent_config.defer)
		start_debugger_thread ();
}

void
runtime_shutdown (gpointer)
{
	// The death event is raised before any closing step, while the connection may still carry it.
	process_profiler_event (EVENT_KIND_VM_DEATH, orva_thread_current ());
	if (!agent_inited)
		return;

	transport_close1 ();
	// The debugger thread must not wait for its own exit, which would block forever. For other
	// callers the wait sits between the two closing steps, so transport_close2 does not run while
	// the session loop is still working.
	if (debugger_thread_started && !is_debugger_thread ()) {
		pthread_mutex_lock (&debugger_thread_exited_mutex);
		// The flag covers a thread that ended before the wait began, and the loop covers wakeups
		// without a signal.
		while (!debugger_thread_exited)
			pthread_cond_wait (&debugger_thread_exited_cond, &debugger_thread_exited_mutex);
		pthread_mutex_unlock (&debugger_thread_exited_mutex);
	}
	transport_close2 ();
}

/* ---- The debugger thread ---- */

static void *debugger_thread (void *arg);

void
start_debugger_thread (void)
{
	OrvaNativeThreadId tid;
	pthread_mutex_lock (&debugger_thread_exited_mutex);
	// Reset before the thread is created. Done afterwards, it could overwrite the TRUE of a thread
	// that finished quickly, and runtime_shutdown would wait for ever.
	debugger_thread_exited = FALSE;
	pthread_mutex_unlock (&debugger_thread_exited_mutex);
	if (!orva_native_thread_create (&tid, (gpointer) debugger_thread, NULL))
		orvaeg_error ("debugger-agent: Unable to start the debugger thread.");
}

// Returns the agent to the state it has without a client. It serves the DISPOSE command as well as
// a lost link.
void
agent_dispose_connection (void)
{
	/* Under the loader lock as a whole: a failed event send and the debugger thread's lost link
	 * may dispose at once, and the suspend count is read and lowered in one go. */
	orva_loader_lock ();
	clear_event_requests ();
	// Suspensions nest, so a count of 3 takes three resumes before the program runs again.
	while (suspend_count > 0)
		resume_vm ();
	orva_debugger_agent_lock ();
	clear_suspended_objs ();
	orva_debugger_agent_unlock ();
	// Both flags go back to the values they have before the first client.
	disconnected = TRUE;
	vm_start_event_sent = FALSE;
	orva_loader_unlock ();
}

// Applies a timeout that the client changes during a session; transport_handshake does the same
// for a new connection. A value of 2500 becomes 2 seconds and 500000 microseconds.
static void
set_keepalive (void)
{
	if (conn_fd == -1 || !agent_config.keepalive)
		return;
	struct timeval tv;
	tv.tv_sec = agent_config.keepalive / 1000;
	tv.tv_usec = (agent_config.keepalive % 1000) * 1000;
	setsockopt (conn_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));
}

// Writes the count and then one type id per class. The arrays run in parallel: domains at index i
// is the domain in which the class at index i was found, so both must be filled together.
static void
buffer_add_types (OrvaAgentBuffer *buf, OrvaegPtrArray *classes, OrvaegPtrArray *domains)
{
	buffer_add_int (buf, classes->len);
	for (guint i = 0; i < classes->len; ++i) {
		OrvaClass *klass = (OrvaClass *) classes->pdata [i];
		buffer_add_typeid (buf, (OrvaDomain *) domains->pdata [i], klass);
		// The name is built for the log alone, hence the level test around the allocation.
		if (log_level >= 2) {
			char *name = orva_type_full_name (orva_class_get_type (klass));
			if (is_debugger_thread ())
				DEBUG_PRINTF (2, "[dbg]   send class [%s]\n", name);
			else
				DEBUG_PRINTF (2, "[%p]   send class [%s]\n", (gpointer) orva_native_thread_id_get (), name);
			orvaeg_g_free (name);
		}
	}
}

// Gathers the distinct source files of the class's methods. The caller owns the array and the
// strings in it, which are copies; scan_loaded_class keeps them in its cache.
OrvaegPtrArray *
get_source_files_for_type (OrvaClass *klass)
{
	OrvaegPtrArray *files = orvaeg_g_ptr_array_new ();
	gpointer iter = NULL;
	OrvaMethod *method;
	while ((method = orva_class_get_methods (klass, &iter))) {
		OrvaDebugMethodInfo *minfo = orva_debug_lookup_method (method);
		// Methods without debug information add nothing, so the result may be empty but is still
		// an array.
		if (!minfo)
			continue;
		OrvaegPtrArray *source_file_list = NULL;
		orva_debug_symfile_get_line_numbers_full (minfo, NULL, &source_file_list, NULL, NULL, NULL, NULL, NULL,
		        NULL, NULL);
		if (!source_file_list)
			continue;
		for (guint j = 0; j < source_file_list->len; ++j) {
			OrvaDebugSourceFileInfo *sinfo = (OrvaDebugSourceFileInfo *) source_file_list->pdata [j];
			if (!sinfo || !sinfo->source_file)
				continue;
			gboolean found = FALSE;
			// Methods of one class tend to share a file, so each name is compared with those
			// already gathered. The match is on the full path and on case.
			for (guint k = 0; k < files->len; ++k)
				if (!strcmp ((const char *) files->pdata [k], sinfo->source_file))
					found = TRUE;
			if (!found)
				orvaeg_g_ptr_array_add (files, orvaeg_strdup (sinfo->source_file));
		}
		orvaeg_g_ptr_array_free (source_file_list, TRUE);
	}
	return files;
}

// Gives Foo.cs for /src/app/Foo.cs, and the whole string if it has no slash. The result points
// into path and is valid as long as path is.
static const char *
path_basename (const char *path)
{
	const char *slash = strrchr (path, '/');
	return slash ? slash + 1 : path;
}

// Changes the letters A to Z and leaves other bytes alone, so multibyte characters survive and the
// locale plays no part. The caller frees the copy.
static char *
ascii_lower (const char *s)
{
	char *res = orvaeg_strdup (s);
	for (char *p = res; *p; ++p)
		if (*p >= 'A' && *p <= 'Z')
			*p = *p - 'A' + 'a';
	return res;
}

// Puts klass at the head of the list stored under name.
static void
map_add_class (OrvaegHashTable *map, const char *name, OrvaClass *klass)
{
	OrvaegSList *list = (OrvaegSList *) orvaeg_g_hash_table_lookup (map, name);
	if (!list) {
		// The first class under a name brings a copy of the key, because the caller may free its
		// string right after the call.
		orvaeg_g_hash_table_insert (map, orvaeg_strdup (name), orvaeg_g_slist_prepend (NULL, klass));
	} else {
		// Prepending yields a new head, which must be stored again. The caller's name serves for
		// the lookup here; this counts on the table keeping the key it already holds, as GLib's
		// insert does.
		orvaeg_g_hash_table_insert (map, (gpointer) name, orvaeg_g_slist_prepend (list, klass));
	}
}

typedef struct {
	OrvaDomain *domain;
	OrvaAgentDomainInfo *info;
} SourceFileScan;

static void
scan_loaded_class (gpointer key, gpointer, gpointer user_data)
{
	SourceFileScan *scan = (SourceFileScan *) user_data;
	OrvaClass *klass = (OrvaClass *) key;
	// A class already in source_files was indexed by an earlier query, so a repeated query pays
	// just for classes loaded since. A class without source files is recorded with its empty array
	// and is not scanned again either.
	if (orvaeg_g_hash_table_lookup (scan->info->source_files, klass))
		return;
	OrvaegPtrArray *files = get_source_files_for_type (klass);
	orvaeg_g_hash_table_insert (scan->info->source_files, klass, files);
	for (guint i = 0; i < files->len; ++i) {
		const char *base = path_basename ((const char *) files->pdata [i]);
		// Both maps are keyed by the bare file name, one as written and one in lower case, so
		// either kind of query is a single lookup.
		map_add_class (scan->info->source_file_to_class, base, klass);
		char *lower = ascii_lower (base);
		map_add_class (scan->info->source_file_to_class_ignorecase, lower, klass);
		orvaeg_g_free (lower);
	}
}

typedef struct {
	const char *name;
	gboolean ignore_case;
	OrvaegPtrArray *classes, *domains;
} SourceFileQuery;

// Callback for one domain: brings the domain's index up to date, then copies the matching classes
// into the query's arrays.
static void
types_for_source_file_in_domain (OrvaDomain *domain, gpointer user_data)
{
	SourceFileQuery *q = (SourceFileQuery *) user_data;
	OrvaAgentDomainInfo *info = get_agent_domain_info (domain);
	// A domain without agent data or loaded classes contributes no matches.
	if (!info || !info->loaded_classes)
		return;
	orva_domain_lock (domain);
	// The three tables are made on the first query that needs them and kept in the domain's info
	// for later ones.
	if (!info->source_files)
		info->source_files = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, NULL);
	if (!info->source_file_to_class)
		info->source_file_to_class = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
	if (!info->source_file_to_class_ignorecase)
		info->source_file_to_class_ignorecase = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
	orva_domain_unlock (domain);
	SourceFileScan scan = { domain, info };
	// The scan must precede the lookup, or classes loaded since the last query would be missed.
	orva_g_hash_table_foreach (info->loaded_classes, scan_loaded_class, &scan);
	OrvaegSList *list;
	if (q->ignore_case) {
		// The name is lowered by the same function as the keys, otherwise the two would not meet.
		char *lower = ascii_lower (q->name);
		list = (OrvaegSList *) orvaeg_g_hash_table_lookup (info->source_file_to_class_ignorecase, lower);
		orvaeg_g_free (lower);
	} else {
		list = (OrvaegSList *) orvaeg_g_hash_table_lookup (info->source_file_to_class, q->name);
	}
	for (; list; list = list->next) {
		// The domain is added once per class to keep the arrays in step for buffer_add_types.
		orvaeg_g_ptr_array_add (q->classes, list->data);
		orvaeg_g_ptr_array_add (q->domains, domain);
	}
}

typedef struct {
	OrvaTypeNameParse *info;
	gboolean ignore_case;
	OrvaegPtrArray *classes, *domains;
} TypeQuery;

static void
types_in_domain (OrvaDomain *domain, gpointer user_data)
{
	TypeQuery *q = (TypeQuery *) user_data;
	// Held during the whole walk so that the assembly list does not change underneath it.
	EnterCriticalSection (&domain->assemblies_lock);
	for (OrvaegSList *l = domain->domain_assemblies; l; l = l->next) {
		OrvaAssembly *assembly = (OrvaAssembly *) l->data;
		if (!assembly || !assembly->image)
			continue;
		gboolean type_resolve = FALSE;
		OrvaType *t = orva_reflection_get_type (assembly->image, q->info, q->ignore_case, &type_resolve);
		// The walk goes on after a match: a name found in two assemblies of a domain gives two
		// entries.
		if (t) {
			orvaeg_g_ptr_array_add (q->classes, orva_class_from_orva_type (t));
			orvaeg_g_ptr_array_add (q->domains, domain);
		}
	}
	LeaveCriticalSection (&domain->assemblies_lock);
}

// Handles the VM set. The arguments lie between p and end, the reply's body goes into buf, and the
// returned code becomes the reply's error.
static ErrorCode
vm_commands (int command, int id, guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	ErrorCode err = ERR_OK;
	switch (command) {
	case CMD_VM_VERSION: {
		char *build_info = orva_get_runtime_build_info ();
		// The prefix "orva " and the terminating zero need 6 bytes, so 8 is enough.
		size_t n = strlen (build_info) + 8;
		char *version = (char *) orvaeg_malloc (n);
		snprintf (version, n, "orva %s", build_info);
		buffer_add_string (buf, version);
		// These are the agent's own numbers, not major_version and minor_version, which the client
		// may have changed.
		buffer_add_int (buf, MAJOR_VERSION);
		buffer_add_int (buf, MINOR_VERSION);
		orvaeg_g_free (version);
		orvaeg_g_free (build_info);
		break;
	}
	case CMD_VM_ALL_THREADS:
		add_all_threads (buf);
		break;
	case CMD_VM_SUSPEND:
		suspend_vm ();
		// The reply is sent after this returns, so the client gets its answer once the wait is
		// over.
		wait_for_suspend ();
		break;
	case CMD_VM_RESUME:
		// Without this test a surplus RESUME would try to lower a count that is already zero.
		if (suspend_count == 0)
			return ERR_VM_RUNNING;
		resume_vm ();
		orva_debugger_agent_lock ();
		clear_suspended_objs ();
		orva_debugger_agent_unlock ();
		break;
	case CMD_VM_DISPOSE:
		agent_dispose_connection ();
		break;
	case CMD_VM_EXIT: {
		// Read before anything is touched, so a short body is refused with the VM left as it was.
		int exit_code = decode_int (p, &p, end, &err);
		if (err != ERR_OK)
			return err;
		OrvaAgentBuffer empty;
		buffer_init (&empty, 16);
		// Answered here because the path below ends in exit and does not get back to the session
		// loop.
		send_reply_packet (id, ERR_OK, &empty);
		buffer_free (&empty);

		orva_loader_lock ();
		clear_event_requests ();
		orva_loader_unlock ();
		suspend_vm ();
		wait_for_suspend ();
		// Undoes the client's own suspensions along with the one made just above.
		while (suspend_count > 0)
			resume_vm ();
		// On FALSE the process is not ended from here; the session loop then sees a completed EXIT
		// and leaves.
		if (!orva_runtime_try_shutdown ())
			break;
		orva_environment_exitcode_set (exit_code);
		DEBUG_PRINTF (1, "Suspending all threads...\n");
		orva_thread_suspend_all_other_threads ();
		DEBUG_PRINTF (1, "Shutting down the runtime...\n");
		orva_runtime_quit ();
		transport_close2 ();
		DEBUG_PRINTF (1, "Exiting...\n");
		exit (exit_code);
	}
	case CMD_VM_SET_PROTOCOL_VERSION: {
		// If the first number is missing, the second read fails as well, so one test covers both
		// and the version changes as a whole or not at all.
		int major = decode_int (p, &p, end, &err);
		int minor = decode_int (p, &p, end, &err);
		if (err != ERR_OK)
			return err;
		major_version = major;
		minor_version = minor;
		protocol_version_set = TRUE;
		DEBUG_PRINTF (1, "[dbg] Protocol version %d.%d, client protocol version %d.%d.\n", MAJOR_VERSION,
		        MINOR_VERSION, major, minor);
		break;
	}
	case CMD_VM_SET_KEEPALIVE: {
		int keepalive = decode_int (p, &p, end, &err);
		if (err != ERR_OK)
			return err;
		// Stored for later handshakes too, and applied to the present connection at once.
		agent_config.keepalive = keepalive;
		set_keepalive ();
		break;
	}
	case CMD_VM_GET_TYPES_FOR_SOURCE_FILE: {
		// A negative length gives NULL without an error, which is why the name is checked again
		// below. On failure of the second read the string already exists and has to be freed.
		char *fname = decode_string (p, &p, end, &err);
		gboolean ignore_case = decode_byte (p, &p, end, &err);
		if (err != ERR_OK) {
			orvaeg_g_free (fname);
			return err;
		}
		// The maps hold bare names, so a query for /a/Foo.cs finds classes from any directory's
		// Foo.cs. The name points into fname, which is therefore freed last.
		SourceFileQuery q = { path_basename (fname ? fname : ""), ignore_case, orvaeg_g_ptr_array_new (),
			orvaeg_g_ptr_array_new () };
		orva_loader_lock ();
		foreach_domain (types_for_source_file_in_domain, &q);
		orva_loader_unlock ();
		buffer_add_types (buf, q.classes, q.domains);
		orvaeg_g_ptr_array_free (q.classes, TRUE);
		orvaeg_g_ptr_array_free (q.domains, TRUE);
		orvaeg_g_free (fname);
		break;
	}
	case CMD_VM_GET_TYPES: {
		char *name = decode_string (p, &p, end, &err);
		gboolean ignore_case = decode_byte (p, &p, end, &err);
		if (err != ERR_OK) {
			orvaeg_g_free (name);
			return err;
		}
		OrvaTypeNameParse info;
		// Cleared first because the failure path frees info even when there was no name and the
		// parser did not run.
		memset (&info, 0, sizeof (info));
		if (!name || !orva_reflection_parse_type (name, &info)) {
			orvaeg_g_free (name);
			orva_reflection_free_type_info (&info);
			return ERR_BAD_ARGUMENT;
		}
		TypeQuery q = { &info, ignore_case, orvaeg_g_ptr_array_new (), orvaeg_g_ptr_array_new () };
		orva_loader_lock ();
		foreach_domain (types_in_domain, &q);
		orva_loader_unlock ();
		buffer_add_types (buf, q.classes, q.domains);
		orvaeg_g_ptr_array_free (q.classes, TRUE);
		orvaeg_g_ptr_array_free (q.domains, TRUE);
		orva_reflection_free_type_info (&info);
		orvaeg_g_free (name);
		break;
	}
	case CMD_VM_START_BUFFERING:
	case CMD_VM_STOP_BUFFERING:
		/* The loop does the work. */
		break;
	case CMD_VM_INVOKE_METHOD:
	case CMD_VM_INVOKE_METHODS:
	case CMD_VM_ABORT_INVOKE:
		// The id goes along because the session loop sends no reply of its own once INVOKE_METHOD
		// or INVOKE_METHODS is accepted.
		return vm_invoke_commands (command, id, p, end, buf);
	default:
		return ERR_UNSUPPORTED;
	}
	return err;
}

// The shared front part of both sets: their bodies start with the id of a method or type, which is
// resolved here, and the rest is handed on with p moved past it.
static ErrorCode
method_or_type_commands (int command_set, int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	ErrorCode err = ERR_OK;
	OrvaDomain *domain = NULL;
	OrvaIdKind kind = command_set == CMD_SET_METHOD ? ID_METHOD : ID_TYPE;
	// Decoding moves p, so the start is kept to print the raw id if its domain is gone.
	guint8 *start = p;
	gpointer val = decode_ptr_id (p, &p, end, kind, &domain, &err);
	if (err == ERR_UNLOADED) {
		ErrorCode ignored = ERR_OK;
		guint8 *q;
		fprintf (log_file ? log_file : stdout, "ERR_UNLOADED, id=%d, type=%d.\n", decode_int (start, &q, end, &ignored),
		        kind);
		fflush (log_file ? log_file : stdout);
	}
	if (err != ERR_OK)
		return err;
	/* Id 0 names nothing to act on. */
	if (!val)
		return ERR_BAD_ARGUMENT;
	if (log_level >= 2) {
		char *name = kind == ID_METHOD ? orva_method_full_name ((OrvaMethod *) val, TRUE) :
		                                 orva_type_full_name (orva_class_get_type ((OrvaClass *) val));
		DEBUG_PRINTF (2, kind == ID_METHOD ? "[dbg]   recv method [%s]\n" : "[dbg]   recv class [%s]\n", name);
		orvaeg_g_free (name);
	}
	OrvaDomain *old_domain = orva_domain_get ();
	// The command runs in the domain that belongs to the id. No domain means no switch.
	if (domain && domain != old_domain)
		orva_domain_set (domain, TRUE);
	if (kind == ID_METHOD)
		err = method_commands_internal (command, (OrvaMethod *) val, domain, p, end, buf);
	else
		err = type_commands_internal (command, (OrvaClass *) val, domain, p, end, buf);
	// The command's result is held in err rather than returned at once, so the thread gets its old
	// domain back after a failure too.
	if (old_domain && domain != old_domain)
		orva_domain_set (old_domain, TRUE);
	return err;
}

/* Reads exactly len bytes; FALSE and a log line otherwise. */
static gboolean
recv_all (guint8 *buf, int len)
{
	int res = transport_recv (buf, len);
	if (res != len) {
		DEBUG_PRINTF (1, "[dbg] transport_recv () returned %d, expected %d.\n", res, len);
		return FALSE;
	}
	return TRUE;
}

/* One client's session: accepts it when deferred, then reads and answers its commands until the
 * connection ends. TRUE when the thread is to start clean for the next client. */
static gboolean
debugger_session (void)
{
	// Paired with the FALSE near the end. The function has no return in between, so failed
	// attaches and broken loops reach it as well.
	orva_set_is_debugger_attached (TRUE);

	// Either failure skips the command loop, but a wrong greeting lets the thread try the next
	// client, while a bad listening socket or a failed accept ends it.
	gboolean attach_failed = FALSE, handshake_failed = FALSE;
	if (agent_config.defer) {
		if (listen_fd == -1) {
			DEBUG_PRINTF (1, "[dbg] Invalid listening socket\n");
			attach_failed = TRUE;
		} else {
			/* A client that went away leaves its connection behind: the next one replaces it. */
			if (conn_fd != -1) {
				close (conn_fd);
				conn_fd = -1;
			}
			if (socket_transport_accept (listen_fd) == -1) {
				DEBUG_PRINTF (1, "[dbg] Bad client connection\n");
				attach_failed = TRUE;
			} else {
				DEBUG_PRINTF (1, "Accepted connection on %d\n", conn_fd);
				if (!transport_handshake ()) {
					DEBUG_PRINTF (1, "Transport handshake failed!\n");
					attach_failed = TRUE;
					handshake_failed = TRUE;
				} else {
					// runtime_initialized raised this event before the client was there, so it is
					// raised again for the newcomer.
					process_profiler_event (EVENT_KIND_VM_START, main_thread);
				}
			}
		}
	}
	if (attach_failed)
		DEBUG_PRINTF (1, "[dbg] Can't attach, aborting debugger thread.\n");

	gboolean link_lost = FALSE;
	int last_command_set = 0, last_command = 0;
	while (!attach_failed) {
		guint8 header [HEADER_LENGTH];
		if (!recv_all (header, HEADER_LENGTH)) {
			link_lost = TRUE;
			break;
		}
		// The header is complete at this point, so these reads cannot run short and their error is
		// of no interest.
		ErrorCode ignored = ERR_OK;
		guint8 *hp;
		int len = decode_int (header, &hp, header + HEADER_LENGTH, &ignored);
		int id = decode_int (header + 4, &hp, header + HEADER_LENGTH, &ignored);
		int flags = header [8];
		int command_set = header [9];
		int command = header [10];

		if (log_level >= 1) {
			// Sixteen bytes hold any int with its sign and terminating zero. The array must live
			// until the message is printed, as cmd_to_string may return it.
			char num [16];
			DEBUG_PRINTF (1, "[dbg] Command %s(%s) [%d][at=%lx].\n", command_set_to_string (command_set),
			        cmd_to_string (command_set, command, num, sizeof num), id, log_time_ms ());
		}

		/* A length no packet can have ends the connection rather than an allocation of it. */
		if (len < HEADER_LENGTH || len > MAX_PACKET_LENGTH) {
			DEBUG_PRINTF (1, "[dbg] Packet length %d out of range, closing the connection.\n", len);
			link_lost = TRUE;
			break;
		}
		// The length includes the header: 15 means 4 bytes of arguments. With none, p equals end
		// and a handler that reads an argument gets ERR_BAD_ARGUMENT.
		int body_len = len - HEADER_LENGTH;
		guint8 *data = (guint8 *) orvaeg_malloc (body_len > 0 ? body_len : 1);
		if (body_len > 0 && !recv_all (data, body_len)) {
			orvaeg_g_free (data);
			link_lost = TRUE;
			break;
		}
		guint8 *p = data, *end = data + body_len;

		OrvaAgentBuffer buf;
		buffer_init (&buf, 128);
		ErrorCode err = ERR_UNSUPPORTED;
		gboolean no_reply = FALSE;

		// A command carries zero flags. Anything else is answered with an error, and its body has
		// been read already, so the stream stays aligned on the next header.
		if (flags != 0) {
			err = ERR_BAD_ARGUMENT;
		} else {
			switch (command_set) {
			case CMD_SET_VM:
				err = vm_commands (command, id, p, end, &buf);
				// An accepted invocation gets no reply from this loop; a refused one is answered
				// with its error like other commands.
				if ((command == CMD_VM_INVOKE_METHOD || command == CMD_VM_INVOKE_METHODS) && err == ERR_OK)
					no_reply = TRUE;
				break;
			case CMD_SET_METHOD:
			case CMD_SET_TYPE:
				err = method_or_type_commands (command_set, command, p, end, &buf);
				break;
			case CMD_SET_EVENT_REQUEST:
				err = event_commands (command, p, end, &buf);
				break;
			case CMD_SET_THREAD:
				err = thread_commands (command, p, end, &buf);
				break;
			case CMD_SET_OBJECT_REF:
				err = object_commands (command, p, end, &buf);
				break;
			case CMD_SET_STRING_REF:
				err = string_commands (command, p, end, &buf);
				break;
			case CMD_SET_ARRAY_REF:
				err = array_commands (command, p, end, &buf);
				break;
			case CMD_SET_STACK_FRAME:
				err = frame_commands (command, p, end, &buf);
				break;
			case CMD_SET_APPDOMAIN:
				err = appdomain_commands (command, p, end, &buf);
				break;
			case CMD_SET_ASSEMBLY:
				err = assembly_commands (command, p, end, &buf);
				break;
			case CMD_SET_MODULE:
				err = module_commands (command, p, end, &buf);
				break;
			case CMD_SET_FIELD:
				err = field_commands (command, p, end, &buf);
				break;
			default:
				err = ERR_UNSUPPORTED;
				break;
			}
		}

		// Switched on before the reply is handled and off after the flush, so the replies to
		// START_BUFFERING and STOP_BUFFERING are buffered too. The sequence START, one query, STOP
		// puts three replies in the table and sends them as one block.
		if (command_set == CMD_SET_VM && command == CMD_VM_START_BUFFERING && flags == 0)
			buffer_replies = TRUE;
		if (!no_reply) {
			if (buffer_replies)
				buffer_reply_packet (id, err, &buf);
			else
				send_reply_packet (id, err, &buf);
		}
		if (err == ERR_OK && command_set == CMD_SET_VM && command == CMD_VM_STOP_BUFFERING) {
			send_buffered_reply_packets ();
			buffer_replies = FALSE;
		}

		orvaeg_g_free (data);
		buffer_free (&buf);
		/* A refused EXIT or DISPOSE (a short body) leaves the connection as it was. */
		last_command_set = flags == 0 && err == ERR_OK ? command_set : 0;
		// Kept beyond the loop, where it tells a DISPOSE from other ways of ending.
		last_command = command;
		if (last_command_set == CMD_SET_VM && (command == CMD_VM_EXIT || command == CMD_VM_DISPOSE))
			break;
	}

	/* A lost client must not leave the VM stopped or the agent believing it is attached. */
	if (link_lost && !vm_death_event_sent) {
		// Empties the table and ends buffering, so that the next client neither receives these
		// replies nor starts in buffering mode.
		if (buffer_replies) {
			send_buffered_reply_packets ();
			buffer_replies = FALSE;
		}
		agent_dispose_connection ();
	}

	orva_set_is_debugger_attached (FALSE);

	// A completed DISPOSE asks for a new session in either mode, whereas a lost link does so when
	// the agent is deferred. Once the death event is sent or the runtime is shutting down, no new
	// session follows.
	gboolean disposed = last_command_set == CMD_SET_VM && last_command == CMD_VM_DISPOSE;
	/* A deferred agent keeps listening after a client that went away or greeted wrongly. */
	return !vm_death_event_sent && !orva_runtime_is_shutting_down () &&
	        ((!attach_failed && (disposed || (link_lost && agent_config.defer))) || handshake_failed);
}

/* The restart after a disposed or lost client runs in the same thread: a thread per client would
 * pile up until none can be created. */
static void *
debugger_thread (void *)
{
	// The id is stored before the flag is raised, since is_debugger_thread trusts the id as soon
	// as it sees the flag.
	debugger_thread_id = orva_native_thread_id_get ();
	debugger_thread_started = TRUE;
	DEBUG_PRINTF (1, "[dbg] Agent thread started, pid=%p\n", (gpointer) debugger_thread_id);

	// The thread must be attached before it asks for its internal thread object below.
	orva_thread_attach (orva_get_root_domain ());
	OrvaInternalThread *internal = orva_thread_internal_current ();
	if (internal)
		internal->flags |= ORVA_THREAD_FLAG_DONT_MANAGE;

	while (debugger_session ())
		DEBUG_PRINTF (2, "[dbg] Detached - restarting clean debugger thread.\n");

	// Changing the flag under the mutex means a waiter in runtime_shutdown cannot miss the signal
	// between its test and its wait.
	pthread_mutex_lock (&debugger_thread_exited_mutex);
	debugger_thread_exited = TRUE;
	pthread_cond_broadcast (&debugger_thread_exited_cond);
	pthread_mutex_unlock (&debugger_thread_exited_mutex);
	DEBUG_PRINTF (1, "[dbg] Debugger thread exited.\n");

	// Once the exit is signalled, a waiting shutdown may proceed at any moment, so during shutdown
	// the thread leaves without detaching.
	if (!orva_runtime_is_shutting_down ()) {
		OrvaThread *thread = orva_thread_current ();
		if (thread)
			orva_thread_detach (thread);
	}
	return NULL;
}
