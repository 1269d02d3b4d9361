/*
 * debugger-agent-internals.h: what the agent's files share. The wire (buffers, framing, numbers),
 * the configuration and connection state, the per-thread record, suspension and the value and id
 * codec. Command sets added later (events, inspection) include this header and nothing else of
 * the agent's.
 */
#ifndef ORVA_MINI_DEBUGGER_AGENT_INTERNALS_H
#define ORVA_MINI_DEBUGGER_AGENT_INTERNALS_H

#include <stdio.h>

#include "orvaeg/orvaeg.h"
#include "utils/orva-context.h"
#include "utils/thread-registry.h"
#include "utils/orva-error.h"
#include "mini/exec/stack-walk.h"
#include "mini/driver/compile-driver.h"
#include "mini/debugger/debugger-agent.h"

typedef struct _OrvaDomain OrvaDomain;
typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaType OrvaType;
typedef struct _OrvaObject OrvaObject;
typedef struct _OrvaInternalThread OrvaInternalThread;
typedef struct _OrvaThread OrvaThread;
typedef struct _OrvaJitInfo OrvaJitInfo;
typedef struct _OrvaMethod OrvaMethod;

/* ---- Wire: numbers ---- */

enum {
	HEADER_LENGTH = 11,
	/* Longer packets from a peer end the connection. */
	MAX_PACKET_LENGTH = 16 * 1024 * 1024,
	MAJOR_VERSION = 2,
	MINOR_VERSION = 36,
	REPLY_PACKET = 0x80,
};

typedef enum {
	CMD_SET_VM = 1,
	CMD_SET_OBJECT_REF = 9,
	CMD_SET_STRING_REF = 10,
	CMD_SET_THREAD = 11,
	CMD_SET_ARRAY_REF = 13,
	CMD_SET_EVENT_REQUEST = 15,
	CMD_SET_STACK_FRAME = 16,
	CMD_SET_APPDOMAIN = 20,
	CMD_SET_ASSEMBLY = 21,
	CMD_SET_METHOD = 22,
	CMD_SET_TYPE = 23,
	CMD_SET_MODULE = 24,
	CMD_SET_FIELD = 25,
	CMD_SET_EVENT = 64,
} CommandSet;

typedef enum {
	CMD_VM_VERSION = 1,
	CMD_VM_ALL_THREADS = 2,
	CMD_VM_SUSPEND = 3,
	CMD_VM_RESUME = 4,
	CMD_VM_EXIT = 5,
	CMD_VM_DISPOSE = 6,
	CMD_VM_INVOKE_METHOD = 7,
	CMD_VM_SET_PROTOCOL_VERSION = 8,
	CMD_VM_ABORT_INVOKE = 9,
	CMD_VM_SET_KEEPALIVE = 10,
	CMD_VM_GET_TYPES_FOR_SOURCE_FILE = 11,
	CMD_VM_GET_TYPES = 12,
	CMD_VM_INVOKE_METHODS = 13,
	CMD_VM_START_BUFFERING = 14,
	CMD_VM_STOP_BUFFERING = 15,
} CmdVM;

enum { CMD_COMPOSITE = 100 };

typedef enum {
	EVENT_KIND_VM_START = 0,
	EVENT_KIND_VM_DEATH = 1,
	EVENT_KIND_THREAD_START = 2,
	EVENT_KIND_THREAD_DEATH = 3,
	EVENT_KIND_APPDOMAIN_CREATE = 4,
	EVENT_KIND_APPDOMAIN_UNLOAD = 5,
	EVENT_KIND_METHOD_ENTRY = 6,
	EVENT_KIND_METHOD_EXIT = 7,
	EVENT_KIND_ASSEMBLY_LOAD = 8,
	EVENT_KIND_ASSEMBLY_UNLOAD = 9,
	EVENT_KIND_BREAKPOINT = 10,
	EVENT_KIND_STEP = 11,
	EVENT_KIND_TYPE_LOAD = 12,
	EVENT_KIND_EXCEPTION = 13,
	EVENT_KIND_KEEPALIVE = 14,
	EVENT_KIND_USER_BREAK = 15,
	EVENT_KIND_USER_LOG = 16,
} EventKind;

typedef enum {
	SUSPEND_POLICY_NONE = 0,
	SUSPEND_POLICY_EVENT_THREAD = 1,
	SUSPEND_POLICY_ALL = 2,
} SuspendPolicy;

typedef enum {
	ERR_OK = 0,
	ERR_BAD_OBJECT = 20,
	ERR_BAD_FIELD = 25,
	ERR_BAD_FRAME = 30,
	ERR_UNSUPPORTED = 100,
	ERR_VM_RUNNING = 101,
	ERR_BAD_ARGUMENT = 102,
	ERR_UNLOADED = 103,
	ERR_NO_INVOKE = 104,
	ERR_NO_DEBUG_INFO = 105,
	ERR_NO_SEQ_POINT = 106,
	ERR_LOADER = 200,
} ErrorCode;

/* Value tags besides the element types. */
enum {
	VALUE_TAG_NULL = 0xF0,
	VALUE_TAG_TYPE = 0xF1,
	VALUE_TAG_PARENT_VTYPE = 0xF2,
};

typedef enum {
	ID_ASSEMBLY = 0,
	ID_MODULE = 1,
	ID_TYPE = 2,
	ID_METHOD = 3,
	ID_FIELD = 4,
	ID_DOMAIN = 5,
	ID_PROPERTY = 6,
	ID_NUM
} OrvaIdKind;

/* ---- Wire: buffers and primitives (debugger-agent-wire.cpp) ---- */

/* Every reply, event and encoded value is built in one of these: start, write position, end. */
typedef struct {
	guint8 *buf, *p, *end;
} OrvaAgentBuffer;

void buffer_init (OrvaAgentBuffer *buf, int size);
int buffer_len (OrvaAgentBuffer *buf);
void buffer_make_room (OrvaAgentBuffer *buf, int size);
void buffer_add_byte (OrvaAgentBuffer *buf, guint8 val);
void buffer_add_short (OrvaAgentBuffer *buf, guint32 val);
void buffer_add_int (OrvaAgentBuffer *buf, guint32 val);
void buffer_add_long (OrvaAgentBuffer *buf, guint64 l);
void buffer_add_id (OrvaAgentBuffer *buf, int id);
void buffer_add_data (OrvaAgentBuffer *buf, const guint8 *data, int len);
/* A null string goes out as length 0. */
void buffer_add_string (OrvaAgentBuffer *buf, const char *str);
void buffer_add_buffer (OrvaAgentBuffer *buf, OrvaAgentBuffer *data);
void buffer_free (OrvaAgentBuffer *buf);

/* Readers of an incoming body: each checks that its bytes lie before limit; on a short body it
 * sets *err to ERR_BAD_ARGUMENT (never cleared by later reads), returns 0 or NULL and leaves
 * *endbuf at buf. A caller reads on and checks err once. */
int decode_byte (guint8 *buf, guint8 **endbuf, guint8 *limit, ErrorCode *err);
int decode_int (guint8 *buf, guint8 **endbuf, guint8 *limit, ErrorCode *err);
gint64 decode_long (guint8 *buf, guint8 **endbuf, guint8 *limit, ErrorCode *err);
int decode_id (guint8 *buf, guint8 **endbuf, guint8 *limit, ErrorCode *err);
/* A malloc'd NUL-terminated copy; a negative length gives NULL, a length past limit an error. */
char *decode_string (guint8 *buf, guint8 **endbuf, guint8 *limit, ErrorCode *err);

/* Framing and sending: every packet goes out whole under one send mutex. */
gboolean send_packet (int command_set, int command, OrvaAgentBuffer *data);
gboolean send_reply_packet (int id, int error, OrvaAgentBuffer *data);
void buffer_reply_packet (int id, int error, OrvaAgentBuffer *data);
void send_buffered_reply_packets (void);
gboolean transport_handshake (void);
/* Sends bytes through the selected transport, whole, under the send mutex. */
gboolean transport_send (void *buf, int len);
int transport_recv (void *buf, int len);
void transport_close1 (void);
void transport_close2 (void);

/* Milliseconds of the monotonic clock: the time stamps of the log. */
long log_time_ms (void);

/* The client's declared protocol version is at least major.minor. */
gboolean CHECK_PROTOCOL_VERSION (int major, int minor);

/* ---- Configuration and agent state (debugger-agent-transport.cpp, debugger-agent.cpp) ---- */

typedef struct {
	gboolean enabled;
	char *transport;
	char *address;
	int log_level;
	char *log_file;
	gboolean suspend;
	gboolean server;
	gboolean onuncaught;
	OrvaegSList *onthrow;
	int timeout;
	char *launch;
	gboolean embedding;
	gboolean defer;
	int keepalive;
	gboolean setpgid;
} OrvaAgentConfig;

extern OrvaAgentConfig agent_config;
extern int log_level;
extern FILE *log_file;
extern volatile gboolean disconnected;
extern volatile gboolean vm_start_event_sent, vm_death_event_sent;
extern OrvaNativeThreadId debugger_thread_id;
extern volatile gint32 agent_inited;
extern int conn_fd, listen_fd;
extern gboolean protocol_version_set;
extern int major_version, minor_version;
extern gboolean buffer_replies;
extern gboolean embedding;

/* Logging: one line, flushed; the debugger thread's lines start "[dbg]". */
#define DEBUG_PRINTF(level, ...) do { \
	if (__builtin_expect ((level) <= log_level, 0)) { fprintf (log_file, __VA_ARGS__); fflush (log_file); } \
} while (0)

/* Locks: loader lock, a domain's lock, debug_mutex; loader lock before suspend_mutex. */
void orva_debugger_agent_lock (void);   /* debug_mutex */
void orva_debugger_agent_unlock (void);

gboolean is_debugger_thread (void);
void start_debugger_thread (void);
void finish_agent_init (gboolean on_startup);
/* The DISPOSE steps, also run when the connection breaks: requests cleared, VM resumed to
 * count 0, disconnected. */
void agent_dispose_connection (void);
/* Registers the built-in transports (once) and selects the named one; FALSE when none has it. */
gboolean transport_select (const char *name);
void transport_connect (const char *address);
/* Accepts a client on the listening socket into conn_fd; -1 (and a message) on failure. */
int socket_transport_accept (int socket_fd);
/* The agent's profiler callbacks besides the thread and domain ones. */
void runtime_initialized (gpointer prof);
void runtime_shutdown (gpointer prof);
void assembly_load (gpointer prof, gpointer assembly, int result);
void assembly_unload (gpointer prof, gpointer assembly);
void jit_end (gpointer prof, OrvaMethod *method, OrvaJitInfo *jinfo, int result);
void start_runtime_invoke (gpointer prof, OrvaMethod *method);
void end_runtime_invoke (gpointer prof, OrvaMethod *method);
/* The event-request list (loader lock), created at init; emptied by DISPOSE and EXIT. */
extern OrvaegPtrArray *event_requests;
void agent_events_init (void);
void clear_event_requests (void);
/* Handlers of the METHOD and TYPE sets, called with the decoded id's domain current. */
ErrorCode method_commands_internal (int command, OrvaMethod *method, OrvaDomain *domain, guint8 *p, guint8 *end,
	OrvaAgentBuffer *buf);
ErrorCode type_commands_internal (int command, OrvaClass *klass, OrvaDomain *domain, guint8 *p, guint8 *end,
	OrvaAgentBuffer *buf);
/* The distinct source files of the class's methods' line tables, first seen first; owned strings. */
OrvaegPtrArray *get_source_files_for_type (OrvaClass *klass);

/* ---- Raising events (debugger-agent-events.cpp) ---- */

/* Sends one composite packet for the list (freed on every path) and applies the policy. arg by
 * kind: the thread object for VM_START, a domain, method, assembly or class, the OrvaEventInfo of
 * EXCEPTION and USER_LOG, the runtime thread of THREAD_START/DEATH. */
void process_event (EventKind event, gpointer arg, gint32 il_offset, OrvaContext *ctx, OrvaegSList *events,
	int suspend_policy);
/* Loader lock held: the ids of the requests (reqs, or every request) that take the event; ei is an
 * OrvaEventInfo or NULL. */
OrvaegSList *create_event_list (EventKind event, OrvaegPtrArray *reqs, OrvaJitInfo *ji, gpointer ei,
	int *suspend_policy);
/* Raises an event without event info: list under the loader lock, then send. */
void process_profiler_event (EventKind event, gpointer arg);

/* ---- Per-thread record and suspension (debugger-agent-suspend.cpp) ---- */

typedef struct _OrvaInvokeData OrvaInvokeData;
typedef struct _OrvaDebuggerFrame OrvaDebuggerFrame;

typedef struct {
	OrvaThreadUnwindState context;
	int frame_count;
	OrvaDebuggerFrame **frames;
	gboolean frames_up_to_date;
	OrvaInvokeData *pending_invoke;
	gboolean suspended;
	gboolean suspending;
	gboolean really_suspended;
	OrvaContext handler_ctx;
	gboolean terminated;
	gint32 interrupt_pending;
	gboolean disable_breakpoints;
	guint32 resume_count;
	OrvaInternalThread *thread;
	OrvaStackFrameInfo async_last_frame;
	OrvaThreadUnwindState async_state;
	OrvaThreadUnwindState filter_state;
	gpointer invoke_addr;
	gboolean abort_requested;
	/* The invoke last aborted, until the next one is requested: a repeated abort of it succeeds
	 * whether or not it has ended meanwhile. */
	int aborted_invoke_id;
	OrvaInvokeData *invoke;
	OrvaThreadUnwindState catch_state;
	OrvaContext restore_ctx;
	OrvaDomain *domain_unloading;
} OrvaDebuggerTlsData;

extern int suspend_count;

void suspend_init (void);
void suspend_vm (void);
void resume_vm (void);
void resume_thread (OrvaInternalThread *thread);
void suspend_current (void);
void wait_for_suspend (void);
gboolean is_suspended (void);
void save_thread_context (OrvaContext *ctx);
void notify_thread (gpointer key, gpointer value, gpointer user_data);
/* The calling thread's record, or NULL. */
OrvaDebuggerTlsData *get_debugger_tls (void);
/* Another thread's record (loader lock held), or NULL. */
OrvaDebuggerTlsData *lookup_thread_tls (OrvaInternalThread *thread);
/* VM ALL_THREADS: every thread object, under the loader lock. */
void add_all_threads (OrvaAgentBuffer *buf);
gboolean true_pred (gpointer key, gpointer value, gpointer user_data);
/* Global single stepping with a holder count. */
void start_single_stepping (void);
void stop_single_stepping (void);

/* Runtime hooks (the profiler callbacks of the agent). */
void thread_startup (gpointer prof, gsize tid);
void thread_end (gpointer prof, gsize tid);
void appdomain_load (gpointer prof, OrvaDomain *domain, int result);
void appdomain_start_unload (gpointer prof, OrvaDomain *domain);
void appdomain_unload (gpointer prof, OrvaDomain *domain);
/* Called on the interrupted thread (SIGUSR1, sigctx given) or, with the thread stopped, on its
 * saved state (info given). True when the interruption was the agent's. */
gboolean thread_interrupt (OrvaDebuggerTlsData *tls, OrvaThreadInfo *info, void *sigctx, OrvaJitInfo *ji);
/* Known domains (loader lock). */
void foreach_domain (void (*func) (OrvaDomain *domain, gpointer user_data), gpointer user_data);

/* Thread tables (loader lock): runtime thread -> record, native id -> runtime thread, native id
 * -> thread object. Collector-visible. */
extern OrvaGHashTable *thread_to_tls, *tid_to_thread, *tid_to_thread_obj;
/* Ends the signal handler on sigctx and runs func on the thread's own stack, the trap's context
 * kept in the record's handler_ctx. */
void resume_from_signal_handler (void *sigctx, void (*func) (void));
/* A trap at a sequence point while a suspend is pending: park unless the thread must not. */
void process_suspend (OrvaDebuggerTlsData *tls, OrvaContext *ctx);
/* Frees the record's frames; they are recomputed at the next stop. */
void invalidate_frames (OrvaDebuggerTlsData *tls);
/* Drops a freed domain from the known domains. */
void forget_domain (OrvaDomain *domain);

/* ---- Values and ids (debugger-agent-values.cpp) ---- */

typedef struct {
	int id;
	guint32 handle; /* weak GC handle */
} OrvaObjRef;

typedef struct {
	int id;
	OrvaDomain *domain;
	gpointer value;
} OrvaAgentId;

typedef struct {
	OrvaegHashTable *val_to_id [ID_NUM];
	OrvaGHashTable *loaded_classes;
	OrvaegHashTable *source_files;
	OrvaegHashTable *source_file_to_class;
	OrvaegHashTable *source_file_to_class_ignorecase;
} OrvaAgentDomainInfo;

void ids_init (void);
void ids_cleanup (void);
OrvaAgentDomainInfo *get_agent_domain_info (OrvaDomain *domain);
int get_id (OrvaDomain *domain, OrvaIdKind kind, gpointer val);
int buffer_add_ptr_id (OrvaAgentBuffer *buf, OrvaDomain *domain, OrvaIdKind kind, gpointer val);
/* A typed id read from a body: 0 gives NULL with ERR_OK; never issued: ERR_BAD_ARGUMENT; freed
 * domain: ERR_UNLOADED. */
gpointer decode_ptr_id (guint8 *buf, guint8 **endbuf, guint8 *limit, OrvaIdKind kind, OrvaDomain **domain,
	ErrorCode *err);
void buffer_add_typeid (OrvaAgentBuffer *buf, OrvaDomain *domain, OrvaClass *klass);
void buffer_add_methodid (OrvaAgentBuffer *buf, OrvaDomain *domain, OrvaMethod *method);
void buffer_add_assemblyid (OrvaAgentBuffer *buf, OrvaDomain *domain, gpointer assembly);
void buffer_add_moduleid (OrvaAgentBuffer *buf, OrvaDomain *domain, gpointer image);
void buffer_add_fieldid (OrvaAgentBuffer *buf, OrvaDomain *domain, gpointer field);
void buffer_add_propertyid (OrvaAgentBuffer *buf, OrvaDomain *domain, gpointer property);
void buffer_add_domainid (OrvaAgentBuffer *buf, OrvaDomain *domain);

OrvaObjRef *get_objref (OrvaObject *obj);
void buffer_add_objid (OrvaAgentBuffer *buf, OrvaObject *o);
ErrorCode get_object (int objid, OrvaObject **obj);

void buffer_add_value (OrvaAgentBuffer *buf, OrvaType *t, void *addr, OrvaDomain *domain);
void buffer_add_value_full (OrvaAgentBuffer *buf, OrvaType *t, void *addr, OrvaDomain *domain, gboolean as_vtype,
	OrvaegHashTable *parent_vtypes);
ErrorCode decode_value (OrvaType *t, OrvaDomain *domain, guint8 *addr, guint8 *buf, guint8 **endbuf, guint8 *limit);
/* Empties the set of objects kept alive while suspended (VM RESUME). */
void clear_suspended_objs (void);
/* Instance fields that cross the wire: not static, not deleted. */
gboolean field_counts_on_wire (gpointer field);

/* ==== e-events: event requests, matching and sending, runtime hooks ==== */

typedef struct _OrvaAssembly OrvaAssembly;
typedef struct _OrvaBreakpoint OrvaBreakpoint;
typedef struct _OrvaSingleStepReq OrvaSingleStepReq;

typedef enum {
	MOD_COUNT = 1,
	MOD_THREAD_ONLY = 3,
	MOD_LOCATION_ONLY = 7,
	MOD_EXCEPTION_ONLY = 8,
	MOD_STEP = 10,
	MOD_ASSEMBLY_ONLY = 11,
	MOD_SOURCE_FILE_ONLY = 12,
	MOD_TYPE_NAME_ONLY = 13,
	/* Never on the wire: a filter whose type's assembly was unloaded. */
	MOD_DISABLED = 14,
} OrvaModifierKind;

/* Bits of the MOD_STEP filter. */
typedef enum {
	SKIP_STATIC_CTORS = 1,
	SKIP_HIDDEN = 2,
	SKIP_STEP_THROUGH = 4,
	SKIP_NON_USER_CODE = 8,
} OrvaStepFilter;

typedef struct {
	OrvaModifierKind kind;
	union {
		int count;
		/* MOD_THREAD_ONLY: held by thread_handle, freed with the request. */
		OrvaInternalThread *thread;
		/* MOD_EXCEPTION_ONLY: NULL for any exception. */
		OrvaClass *exc_class;
		/* MOD_ASSEMBLY_ONLY: NULL-terminated; NULL itself matches nothing. */
		OrvaAssembly **assemblies;
		/* MOD_SOURCE_FILE_ONLY (lower-cased) and MOD_TYPE_NAME_ONLY: string sets. */
		OrvaegHashTable *names;
		int filter; /* MOD_STEP: OrvaStepFilter bits */
	} data;
	guint32 thread_handle;
	gboolean caught, uncaught, subclasses; /* MOD_EXCEPTION_ONLY */
} OrvaEventModifier;

/* One block with its modifiers. */
typedef struct _OrvaEventRequest {
	int id;
	int event_kind;
	int suspend_policy;
	int nmodifiers;
	/* The OrvaBreakpoint of BREAKPOINT, METHOD_ENTRY and METHOD_EXIT, the OrvaSingleStepReq of
	 * STEP, else NULL. */
	gpointer info;
	OrvaEventModifier modifiers [];
} OrvaEventRequest;

/* What an event carries while it is matched and sent. */
typedef struct _OrvaEventInfo {
	OrvaObject *exc;
	OrvaContext catch_ctx;
	gboolean caught;
	int level;
	char *category, *message;
	OrvaClass *klass; /* TYPE_LOAD */
} OrvaEventInfo;

typedef enum {
	CMD_EVENT_REQUEST_SET = 1,
	CMD_EVENT_REQUEST_CLEAR = 2,
	CMD_EVENT_REQUEST_CLEAR_ALL_BREAKPOINTS = 3,
} CmdEvent;

/* What REQUEST_SET's modifiers give the request itself: a breakpoint's place, a step's thread. */
typedef struct {
	OrvaMethod *location;
	gint32 il_offset;
	gboolean has_location;
	OrvaInternalThread *step_thread;
	int step_size, step_depth;
	gboolean has_step;
} OrvaRequestArgs;

/* debugger-agent-requests.cpp */
/* The EVENT_REQUEST set on the debugger thread. */
ErrorCode event_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf);
/* A request with n zeroed modifiers and the next id. */
OrvaEventRequest *event_request_new (int event_kind, int suspend_policy, int nmodifiers);
/* Frees what the modifiers hold and the request; not its info. */
void event_request_free (OrvaEventRequest *req);
/* Decodes one modifier (kind byte first) into mod, or answers the error REQUEST_SET gives; on an
 * error mod holds nothing. */
ErrorCode decode_modifier (OrvaEventModifier *mod, guint8 *p, guint8 **endbuf, guint8 *end, OrvaRequestArgs *args);

/* debugger-agent-events.cpp */
/* The event's name in the log. */
const char *event_to_string (EventKind event);
/* The thread that started the runtime: a deferred agent's own events are attributed to it. */
extern OrvaThread *main_thread;
/* Loader lock held: removes the request with that id and kind and releases its breakpoint or
 * step. An unknown id is ignored. */
void clear_event_request (int req_id, int event_kind);
/* Whether one request takes the event; MOD_COUNT is consumed as it goes. Loader lock held.
 * thread: the raising thread. */
gboolean event_request_matches (OrvaEventRequest *req, OrvaJitInfo *ji, OrvaEventInfo *ei,
	OrvaInternalThread *thread);
/* Replays for a client of a deferred agent (debugger thread, no lock held). */
void emit_thread_start (OrvaInternalThread *thread);
void emit_assembly_load (OrvaAssembly *assembly, OrvaDomain *domain);
void emit_type_load (OrvaClass *klass, OrvaDomain *domain);
/* The debugger attribute classes of the core library, looked up once (NULL when absent). */
OrvaClass *get_debugger_hidden_class (void);
OrvaClass *get_debugger_step_through_class (void);
OrvaClass *get_debugger_non_user_code_class (void);

/* debugger-agent-hooks.cpp: the profiler callbacks declared above (assembly_load, jit_end, ...). */

/* ==== e-bp: breakpoints (debugger-agent-breakpoints.cpp), frames (debugger-agent-frames.cpp) ==== */

typedef struct _OrvaSeqPointInfo OrvaSeqPointInfo;

/* One armed place: a sequence point of one compiled copy (domain, generic instance, JIT info). */
typedef struct _OrvaBreakpointInstance {
	long native_offset;
	guint8 *ip;
	OrvaJitInfo *ji;
	OrvaDomain *domain;
	SeqPoint *sp;
} OrvaBreakpointInstance;

/* One per request or step hop. A NULL method applies to every method: the METHOD_ENTRY/EXIT
 * arming, whose hits are reported from the marker sequence points. */
typedef struct _OrvaBreakpoint {
	OrvaMethod *method;
	gint64 il_offset;
	OrvaEventRequest *req;
	OrvaegPtrArray *children; /* OrvaBreakpointInstance */
} OrvaBreakpoint;

void breakpoints_init (void);
void breakpoints_cleanup (void);
/* Arms the breakpoint in every compiled copy it applies to and records it. With error given, a
 * copy without the sequence point fails the whole call: nothing stays registered, NULL returned. */
OrvaBreakpoint *set_breakpoint (OrvaMethod *method, gint64 il_offset, OrvaEventRequest *req, OrvaError *error);
/* Arms one compiled copy; the bp_locs count and the code change under one hold of debug_mutex. */
void insert_breakpoint (OrvaSeqPointInfo *seq_points, OrvaDomain *domain, OrvaJitInfo *ji, OrvaBreakpoint *bp,
	OrvaError *error);
/* Disarms one instance (the address only when it is the last there); does not free it. */
void remove_breakpoint (OrvaBreakpointInstance *inst);
/* Disarms and frees every instance, drops the breakpoint from the list, frees it. */
void clear_breakpoint (OrvaBreakpoint *bp);
/* The method's map in the domain (or its generic definition's, or its shared instance's). */
OrvaSeqPointInfo *get_seq_points (OrvaDomain *domain, OrvaMethod *method);
/* Whether a breakpoint on bp_method applies to method (NULL: every method). */
gboolean bp_matches_method (OrvaMethod *bp_method, OrvaMethod *method);
/* The JIT-end hook for a successful compile: arms the breakpoints that apply and have no
 * instance in ji yet. */
void add_pending_breakpoints (OrvaMethod *method, OrvaJitInfo *ji);
/* Domain unload: the instances in the domain are disarmed and dropped. */
void clear_breakpoints_for_domain (OrvaDomain *domain);
/* Lookups in a map: the last sequence point at or before / the first at or after a native
 * offset, and the one at an IL offset; NULL when none. Markers (IL -1, 0xFFFFFF) are skipped
 * by the native-offset lookups. */
SeqPoint *find_prev_seq_point_for_native_offset (OrvaSeqPointInfo *info, int native_offset);
SeqPoint *find_next_seq_point_for_native_offset (OrvaSeqPointInfo *info, int native_offset);
SeqPoint *find_seq_point (OrvaSeqPointInfo *info, int il_offset);
/* The processing of a trap on the thread's own stack: the record's restore context is set from
 * the handler context, func runs, execution resumes from the (possibly changed) restore context. */
void process_signal_event (void (*func) (OrvaDebuggerTlsData *tls));
/* A STEP request's breakpoint was hit (e-step's, debugger-agent-step.cpp): on the stepping
 * thread it runs ss_update, then ss_start from sp; TRUE when the hop completes the step (a STEP
 * event goes out). Another thread: FALSE, nothing changes. */
gboolean ss_breakpoint_hop (OrvaEventRequest *req, OrvaDebuggerTlsData *tls, OrvaMethod *method, OrvaJitInfo *ji,
	SeqPoint *sp, OrvaSeqPointInfo *info, OrvaContext *ctx);

/* Frames of a suspended thread. */
enum {
	FRAME_IN_INVOKE = 1,
	FRAME_TO_NATIVE = 2,
};

struct _OrvaDebuggerFrame {
	int id;
	guint32 il_offset; /* -1 unknown */
	int native_offset;
	OrvaDomain *domain;
	OrvaMethod *method;
	OrvaMethod *actual_method;
	OrvaMethod *api_method;
	OrvaContext ctx;
	gpointer jit; /* OrvaDebugMethodJitInfo, looked up on first use */
	OrvaJitInfo *ji;
	int flags;
	gpointer reg_locations [8];
	gboolean has_ctx;
};

/* Makes the record's frames current (thread suspended, or the calling thread). */
void compute_frame_info (OrvaInternalThread *thread, OrvaDebuggerTlsData *tls);
/* Stack-walk callbacks building the frames; user_data is the walk's state. */
gboolean process_frame (OrvaStackFrameInfo *info, OrvaContext *ctx, gpointer user_data);
gboolean process_filter_frame (OrvaStackFrameInfo *info, OrvaContext *ctx, gpointer user_data);
enum {
	CMD_THREAD_GET_FRAME_INFO = 1,
	CMD_THREAD_GET_NAME = 2,
	CMD_THREAD_GET_STATE = 3,
	CMD_THREAD_GET_INFO = 4,
	CMD_THREAD_GET_ID = 5,
	CMD_THREAD_GET_TID = 6,
	CMD_THREAD_SET_IP = 7,
};

/* THREAD GET_FRAME_INFO and SET_IP, the body after the thread id (debugger-agent-frames.cpp). */
ErrorCode thread_get_frame_info (OrvaInternalThread *thread, guint8 *p, guint8 *end, OrvaAgentBuffer *buf);
ErrorCode thread_set_ip (OrvaInternalThread *thread, guint8 *p, guint8 *end, OrvaAgentBuffer *buf);
/* The STACK_FRAME set (debugger-agent-frames.cpp). */
ErrorCode frame_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf);
/* The sets of objects and runtime entities (debugger-agent-inspect.cpp). */
ErrorCode thread_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf);
ErrorCode object_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf);
ErrorCode string_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf);
ErrorCode array_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf);
ErrorCode appdomain_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf);
ErrorCode assembly_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf);
ErrorCode module_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf);
ErrorCode field_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf);
/* VM INVOKE_METHOD, INVOKE_METHODS and ABORT_INVOKE (debugger-agent-invoke.cpp); id is the
 * command's packet id. */
ErrorCode vm_invoke_commands (int command, int id, guint8 *p, guint8 *end, OrvaAgentBuffer *buf);

/* ---- e-step: single stepping, exception events (debugger-agent-step.cpp, -exceptions.cpp) ---- */

typedef enum {
	STEP_DEPTH_INTO = 0,
	STEP_DEPTH_OVER = 1,
	STEP_DEPTH_OUT = 2,
} OrvaStepDepth;

typedef enum {
	STEP_BY_SEQPOINT = 0,
	STEP_BY_LINE = 1,
} OrvaStepSize;

/* The one active step (ss_req); also the info of its STEP request. Created and destroyed on the
 * debugger thread while the VM is suspended, read by the stepping thread when it traps. */
typedef struct _OrvaSingleStepReq {
	OrvaEventRequest *req;
	OrvaInternalThread *thread;
	guint32 thread_handle; /* GC handle keeping thread alive while the step lives */
	OrvaStepDepth depth;
	OrvaStepSize size;
	gpointer last_sp;
	OrvaMethod *last_method;
	int last_line;
	gboolean global;
	OrvaegSList *bps; /* OrvaBreakpoint armed for this step */
	int nframes;
} OrvaSingleStepReq;

extern OrvaSingleStepReq *ss_req;

/* REQUEST_SET of a STEP request, after its modifiers were parsed (debugger thread): ERR_VM_RUNNING,
 * ERR_UNSUPPORTED (a step is active, or the thread's position has no sequence point),
 * ERR_BAD_OBJECT (the thread has no agent record). On ERR_OK req->info is the step; the caller
 * appends req to event_requests. */
ErrorCode ss_create (OrvaInternalThread *thread, int size, int depth, OrvaEventRequest *req);
/* Stops and frees a step (its request is cleared; loader lock held). */
void ss_destroy (OrvaSingleStepReq *ss);
/* Assembly unload (loader lock held): the step's breakpoints in the assembly's methods go. */
void ss_clear_for_assembly (OrvaSingleStepReq *ss, OrvaAssembly *assembly);
/* A runtime invoke returned (invoke_frame as recorded in the record's invoke_addr): in embedding
 * mode the step begun inside that host call ends without an event. */
void ss_runtime_invoke_returned (gpointer invoke_frame);
/* Arms the step from a position; sp may be NULL. */
void ss_start (OrvaSingleStepReq *ss, OrvaMethod *method, SeqPoint *sp, OrvaSeqPointInfo *info, OrvaContext *ctx,
	OrvaDebuggerTlsData *tls, gboolean step_to_catch);
/* Whether a trap or hit at sp completes the step. */
gboolean ss_update (OrvaSingleStepReq *ss, OrvaJitInfo *ji, SeqPoint *sp, OrvaDebuggerTlsData *tls, OrvaContext *ctx);
/* The single-step trap's processing on the thread's own stack (restore_ctx is the trap context). */
void process_single_step_inner (OrvaDebuggerTlsData *tls);

/* ==== i-inspect: the object, string, array, thread, domain, assembly, module and field sets ==== */

#include <string.h>

#include "metadata/gc/gc-services.h"

/* Scratch for a value type read from the wire that may hold references: on the stack when it
 * fits, else in collector memory; the collector scans both. */
class ValueScratch {
public:
	explicit ValueScratch (gsize size)
	{
		if (size <= sizeof (local)) {
			memset (local, 0, sizeof (local));
			data = local;
		} else {
			data = (guint8 *) orva_gc_alloc_fixed (size, NULL);
			memset (data, 0, size);
		}
	}
	~ValueScratch ()
	{
		if (data != local)
			orva_gc_free_fixed (data);
	}
	guint8 *data;

private:
	guint8 local [256] __attribute__ ((aligned (8)));
};

/* ==== i-types: the METHOD and TYPE sets (debugger-agent-method.cpp, debugger-agent-type.cpp) ==== */

typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaCustomAttrInfo OrvaCustomAttrInfo;

/* The custom-attribute list of cinfo (NULL: none) whose constructors' classes are attr_klass or
 * derive from it (NULL: every attribute), blobs decoded with image. */
ErrorCode buffer_add_cattrs (OrvaAgentBuffer *buf, OrvaDomain *domain, OrvaImage *image, OrvaClass *attr_klass,
	OrvaCustomAttrInfo *cinfo);
/* Adds every interface klass declares, and theirs, to set; FALSE at the first set-up error. */
gboolean collect_interfaces (OrvaClass *klass, OrvaegHashTable *set, OrvaError *error);

/* ==== i-invoke: invocations for the client (debugger-agent-invoke.cpp) ==== */

typedef enum {
	INVOKE_NO_BREAKPOINTS = 1,
	INVOKE_ONE_THREAD = 2,
	INVOKE_RETURN_THIS = 4,
	INVOKE_RETURN_ARGS = 8,
} OrvaInvokeFlags;

/* The receiver and argument storage of one call, in one collector-scanned block: a box the
 * decoder makes for an argument is referenced from here alone until the call returns. */
typedef struct {
	OrvaMethod *method;
	int nargs;
	/* A value-type receiver's data, or a pointer slot holding the receiver object. */
	guint8 *this_buf;
	/* Per parameter: the storage its value is decoded into. */
	guint8 **slots;
	/* What the runtime invoke gets per parameter: the object, or the address of the storage. */
	gpointer *params;
} OrvaInvokeArgs;

/* A thread object id: the runtime thread behind it, or ERR_BAD_OBJECT (0, unknown, collected, or
 * not a thread). Shared by the sets that name a thread (debugger-agent-requests.cpp). */
ErrorCode decode_thread_id (guint8 *p, guint8 **endbuf, guint8 *end, OrvaInternalThread **thread);

OrvaInvokeArgs *invoke_args_new (OrvaMethod *method);
/* Decodes the value of parameter i (by-reference ones by their element type) into its slot. */
ErrorCode invoke_arg_decode (OrvaInvokeArgs *args, int i, OrvaDomain *domain, guint8 *p, guint8 **endp, guint8 *end);
/* Run by a thread that leaves suspend_current with a pending invoke: performs the calls and sends
 * the replies; the caller parks again. */
void run_pending_invoke (OrvaDebuggerTlsData *tls);

/* ==== i-frames: stack frames, SET_IP and the STACK_FRAME set (debugger-agent-frames.cpp) ==== */

#include "metadata/debug-profiler/orva-debug.h"

typedef struct _OrvaMethodHeader OrvaMethodHeader;

/* The sequence point of the map a SET_IP to il_offset resumes at, from a position at
 * current_il: NULL when there is none, or when every one there lost its code, has values on
 * the evaluation stack or lies in another handler, filter, finally or fault block. */
SeqPoint *set_ip_target (OrvaSeqPointInfo *info, OrvaMethodHeader *header, gint64 il_offset, guint32 current_il);
/* Writes the value of one variable of a frame (jit: the method's OrvaDebugMethodJitInfo, var: an
 * OrvaDebugVarInfo); a dead variable, or one whose stored pointer, runtime-info or locals record
 * is null, answers ERR_NO_DEBUG_INFO with nothing written. */
ErrorCode add_var (OrvaAgentBuffer *buf, OrvaDebugMethodJitInfo *jit, OrvaType *t, OrvaDebugVarInfo *var, OrvaContext *ctx,
	OrvaDomain *domain, gboolean as_vtype);
/* Stores size bytes at val into a register variable of a frame: through the register for a
 * by-reference type; else widened to a word (sign-extended for i1, i2, i4, i8) into the slot a
 * callee saved the register in, or, still live, into the thread's restore context; the frame's
 * context follows. */
ErrorCode store_register_var (OrvaDebuggerFrame *frame, OrvaDebuggerTlsData *tls, int reg, OrvaType *t, guint8 *val,
	int size);

#endif
