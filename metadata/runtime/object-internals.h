/*
 * object-internals.h: the records of the object model that native and generated code read by
 * offset: the object header, strings, arrays, delegates, exceptions, run-time vtables, the
 * internal thread, monitors and the domain. Records mirroring class-library classes follow
 * corlib/LAYOUTS.md field for field; the assertions at the end pin them.
 */
#ifndef ORVA_METADATA_OBJECT_INTERNALS_H
#define ORVA_METADATA_OBJECT_INTERNALS_H

#include <stddef.h>

#include "orvaeg/orvaeg.h"
#include "utils/critical-sections.h"
#include "metadata/loader/mempool.h"

/* Fixes the memory layout that the runtime shares with the class library, the collector and
   generated code, so field order and width matter more here than in ordinary structs. Managed
   records begin with OrvaObject; its vtable pointer leads to the class and the domain, and its
   synchronisation word leads to the monitor record. Value types and purely native records have no
   such header. A change to a mirrored record must be made together with its managed class, and the
   assertions at the end stop the build when the two disagree. */
ORVAEG_BEGIN_DECLS

typedef struct _OrvaType OrvaType;

/* Declaring the names first lets the records point at one another. The domain, vtable, string,
   array and monitor records are defined below, while classes, methods, images and assemblies stay
   opaque here. */
typedef struct _OrvaDomain OrvaDomain;
typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaClassField OrvaClassField;
typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaAssembly OrvaAssembly;
typedef struct _OrvaVTable OrvaVTable;
typedef struct _OrvaString OrvaString;
typedef struct _OrvaArray OrvaArray;
typedef struct _OrvaThreadsSync OrvaThreadsSync;
/* Collector-visible hash table (its operations come with the collector containers). */
typedef struct _OrvaGHashTable OrvaGHashTable;
/* These three stay opaque as well: the domain record just holds pointers to them. */
typedef struct _OrvaJitInfoTable OrvaJitInfoTable;
typedef struct _OrvaLockFreePool OrvaLockFreePool;
typedef struct _OrvaInternalHashTable OrvaInternalHashTable;

/* A managed bool as the class library stores it. */
typedef guint8 OrvaBoolean;

/* The header every managed object starts with. */
typedef struct _OrvaObject {
	/* Must stay the first word: class, domain and collector descriptor are all reached through it.
	   The allocation paths that do not hand the vtable to the collector store it right after
	   getting the block. */
	OrvaVTable *vtable;
	/* NULL until the object is first locked, so allocators of uncleared blocks have to write it
	   explicitly. */
	OrvaThreadsSync *synchronisation;
} OrvaObject;

/* System.Exception exactly as the class library lays it out. */
typedef struct _OrvaException {
	/* With the header as first member, an OrvaException pointer can also be used as an OrvaObject
	   pointer. The other managed records rely on the same rule. */
	OrvaObject object;
	OrvaArray *trace_ips;
	/* Links to the exception this one wraps, so a chain is followed through this field until NULL. */
	struct _OrvaException *inner_ex;
	OrvaString *message;
	OrvaString *help_link;
	OrvaString *class_name;
	OrvaString *stack_trace;
	OrvaString *remote_stack_trace;
	gint32 remote_stack_index;
	gint32 hresult;
	OrvaString *source;
	OrvaObject *_data;
	OrvaArray *native_trace_ips;
} OrvaException;

/* Interface method table slots in front of a vtable of a class with interfaces. */
#define ORVA_IMT_SIZE 19

/* The vtable's flag byte. Generated code tests ORVA_VTABLE_INITIALIZED inline. */
#define ORVA_VTABLE_INITIALIZED 0x02
/* A bit of its own, so a failed class initialisation can be told apart from one that has not
   finished. */
#define ORVA_VTABLE_INIT_FAILED 0x04
#define ORVA_VTABLE_HAS_STATIC_FIELDS 0x08
/* The collector bits take the upper half of the flag byte: ((1 << 4) - 1) << 4 is 0xf0, which
   leaves 0x02, 0x04 and 0x08 alone. All eight bits must fit, because flags is a guint8. */
#define ORVA_VTABLE_GC_BITS_SHIFT 4
#define ORVA_VTABLE_AVAILABLE_GC_BITS 4
#define ORVA_VTABLE_GC_BITS_MASK (((1 << ORVA_VTABLE_AVAILABLE_GC_BITS) - 1) << ORVA_VTABLE_GC_BITS_SHIFT)

/* The run-time type of a class in one domain. */
struct _OrvaVTable {
	OrvaClass *klass;
	/* NULL makes the array allocator fall back to a conservatively scanned block, unless the class
	   has no references at all. */
	gpointer gc_descriptor;
	/* A class used in two domains has two vtables, which is how an object's domain can be found
	   from its header alone. */
	OrvaDomain *domain;
	gpointer type; /* the System.Type object of the class in this domain */
	guint8 *interface_bitmap;
	/* This field, rank and flags together fill one 32-bit word, at offsets 20, 22 and 23. Widening
	   any of them would move every later field. */
	guint16 max_interface_id;
	guint8 rank;
	guint8 flags; /* ORVA_VTABLE_* masks */
	guint32 imt_collisions_bitmap;
	gpointer runtime_generic_context;
	/* vtable_size method slots, then the static-data address when has_static_fields */
	gpointer vtable [];
};

/* The interface slots lie at negative offsets, so the vtable pointer is not the start of its
   memory block. On 32 bits the first slot is 19 * 4 = 76 bytes before it. Valid just for a class
   with interfaces, since nothing is checked here. */
static inline gpointer *
orva_vtable_imt (OrvaVTable *vt)
{
	return (gpointer *) vt - ORVA_IMT_SIZE;
}

/* Reads through the header without a test, so obj must not be NULL; the same holds for
   orva_object_domain. */
static inline OrvaClass *
orva_object_class (OrvaObject *obj)
{
	return obj->vtable->klass;
}

/* The answer is the domain whose vtable the object was allocated with, not the domain the calling
   thread is running in. */
static inline OrvaDomain *
orva_object_domain (OrvaObject *obj)
{
	return obj->vtable->domain;
}

/* System.String: length UTF-16 units, then a terminating zero unit not counted. */
struct _OrvaString {
	OrvaObject object;
	/* Counts 16-bit units, so a character outside the basic plane, stored as a surrogate pair,
	   counts as two. */
	gint32 length;
	/* The characters follow the length directly, inside the same block. On 32 bits they start at
	   offset 12, so 5 units and the terminating zero end at 12 + 6 * 2 = 24 bytes. */
	gunichar2 chars [];
};

/* Describes one dimension. The lower bound is signed because it may be negative: lower bound -1
   with length 3 covers the indexes -1, 0 and 1. */
typedef struct {
	gsize length;
	gssize lower_bound;
} OrvaArrayBounds;

/* An array: bounds is NULL for a vector; else rank records at the end of the block. */
struct _OrvaArray {
	OrvaObject obj;
	OrvaArrayBounds *bounds;
	/* Counts the elements of all dimensions together, so a 3 by 4 array holds 12 here while its
	   bounds hold 3 and 4. */
	gsize max_length;
	/* The declared type says nothing about the elements. Code takes the address as bytes and
	   scales the index by the element size of the array class. */
	guint64 vector [];
};

/* System.Delegate. */
typedef struct _OrvaDelegate {
	OrvaObject object;
	gpointer method_ptr;
	gpointer invoke_impl;
	/* A managed reference, which the collector must see, in contrast to the raw pointers around
	   it. */
	OrvaObject *target;
	/* Points at the runtime's own method record; method_info below is a managed object instead. */
	OrvaMethod *method;
	gpointer native_ftnptr;
	gpointer method_code;
	OrvaObject *method_info;
} OrvaDelegate;

/* System.MulticastDelegate. */
typedef struct _OrvaMulticastDelegate {
	/* Embedded first, so that a multicast delegate can be handled wherever an OrvaDelegate is
	   expected. */
	OrvaDelegate delegate;
	/* Forms a singly linked chain of delegates through their own objects, with no separate list to
	   allocate. */
	struct _OrvaMulticastDelegate *prev;
} OrvaMulticastDelegate;

/* System.TypedReference (a value type: no header). */
typedef struct {
	/* With no header in front, the first field is at offset 0, and the three pointers make up the
	   whole value. */
	OrvaType *type;
	gpointer value;
	OrvaClass *klass;
} OrvaTypedRef;

/* System.Runtime.InteropServices.SafeHandle. */
typedef struct {
	OrvaObject base;
	gpointer handle;
	gpointer invalid_handle_value;
	gint32 refcount;
	/* One byte wide like every OrvaBoolean; a wider type here would no longer match the managed
	   bool. */
	OrvaBoolean owns_handle;
} OrvaSafeHandle;

/* System.Runtime.InteropServices.HandleRef (a value type). */
typedef struct {
	/* Holding the managed owner beside the raw handle keeps it reachable while native code uses
	   the handle. */
	OrvaObject *wrapper;
	gpointer handle;
} OrvaHandleRef;

/* System.Threading.InternalThread. */
typedef struct _OrvaInternalThread {
	/* Every field from here on has a managed counterpart at the same offset. The reserved and
	   unused fields therefore have to stay, even where nothing reads them, because removing one
	   would shift all that follow. */
	OrvaObject obj;
	gint32 domain_refs_lock;
	gpointer handle;
	OrvaArray *cached_cultures;
	/* Raw UTF-16 units rather than an OrvaString, which is why the length is kept separately in
	   name_len. */
	gunichar2 *name;
	gint32 name_len;
	guint32 state;
	OrvaObject *abort_exc;
	gint32 abort_state_handle;
	/* Stays 64 bits wide on 32-bit targets too, so it takes two words of the layout there. */
	guint64 tid; /* the native thread id */
	gpointer start_semaphore;
	gpointer stack_ptr;
	/* Points to a table of chunk pointers, so reaching a thread-static value takes two steps: the
	   chunk first, then the place inside it. */
	gpointer *static_data; /* thread-static chunks */
	gpointer jit_data;
	gpointer thread_info;
	OrvaObject *current_context;
	OrvaObject *pending_exception;
	OrvaObject *root_domain_thread;
	gpointer reserved1;
	gpointer reserved2;
	gpointer domain_refs;
	gint32 interruption_requested;
	gpointer suspend_event;
	gpointer suspended_event;
	gpointer resume_event;
	gpointer synch_cs;
	/* Three one-byte flags in a row; the compiler pads them before the next pointer, and the
	   managed class must end up with the same gap. */
	OrvaBoolean threadpool_thread;
	OrvaBoolean dump_requested;
	OrvaBoolean thread_interrupt_requested;
	gpointer reserved3;
	gint32 stack_size;
	/* A single byte followed by a pointer, so on 32 bits three padding bytes come after it. */
	guint8 apartment_state;
	gpointer reserved4;
	gint32 managed_id;
	gpointer reserved5;
	gpointer manage_callback;
	gpointer reserved6;
	guint32 flags;
	gpointer reserved7;
	OrvaObject *pinning_ref;
	gint32 ignore_next_signal;
	OrvaMethod *async_invoke_method;
	gpointer reserved8;
	gpointer unused2; /* last field: its offset is checked at thread creation */
} OrvaInternalThread;

/* The monitor record an object's synchronisation word points to once the object is locked. */
struct _OrvaThreadsSync {
	/* Since 0 marks a free monitor, it cannot serve as the id of an owning thread. */
	gsize owner; /* native id of the owning thread, 0 when free */
	guint32 nest;
	gint32 entry_count;
	gpointer entry_sem;
	OrvaegSList *wait_list;
	/* The meaning depends on whether the record is attached, so that must be known before the
	   pointer is followed. */
	gpointer data; /* weak link to the object while attached, next free record otherwise */
};

/* There are no proxy types in this runtime; these placeholders only carry the fields whose
 * offsets the cross-compiler dump publishes. */
typedef struct _OrvaRemoteClass {
	OrvaObject object;
	OrvaClass *proxy_class;
} OrvaRemoteClass;

/* Has to come before OrvaTransparentProxy, which refers to it by its typedef name. */
typedef struct {
	OrvaObject object;
	gint32 target_domain_id;
	OrvaObject *context;
	OrvaObject *unwrapped_server;
} OrvaRealProxy;

typedef struct {
	OrvaObject object;
	OrvaRealProxy *rp;
	OrvaRemoteClass *remote_class;
	OrvaBoolean custom_type_info;
} OrvaTransparentProxy;

typedef struct {
	OrvaObject object;
	gpointer com_object;
} OrvaComInteropProxy;

/* One application domain. The fields from setup to empty_types are object references the
 * collector finds by scanning the record. */
struct _OrvaDomain {
	WapiCriticalSection lock;
	OrvaMemPool *mempool;
	gpointer code_manager;
	/* First of the run of object references. A new field holding a managed object belongs between
	   here and empty_types, where the collector is expected to look. */
	OrvaObject *setup;
	OrvaObject *domain;
	OrvaObject *default_context;
	/* Kept in the domain so that the exception object already exists when memory has run out and a
	   new one could not be allocated. */
	OrvaException *out_of_memory_ex;
	OrvaException *null_reference_ex;
	OrvaException *stack_overflow_ex;
	OrvaObject *void_type_object;
	OrvaObject *ephemeron_tombstone;
	/* Last field of the scanned run of references. */
	OrvaArray *empty_types;
	/* This table type is the collector-visible one, unlike the OrvaegHashTable fields further
	   down, so the two kinds are not interchangeable for tables that hold managed objects. */
	OrvaGHashTable *environment_data;
	OrvaGHashTable *interned_strings;
	OrvaGHashTable *type_objects;
	OrvaGHashTable *reflection_objects;
	gpointer *static_data_array;
	OrvaGHashTable *type_init_exceptions;
	OrvaGHashTable *delegate_table;
	guint32 state;
	gint32 domain_id;
	gint32 shadow_serial;
	guint8 inet_family_hint;
	OrvaegSList *domain_assemblies;
	OrvaAssembly *entry_assembly;
	char *friendly_name;
	OrvaegPtrArray *class_vtable_array;
	OrvaegHashTable *proxy_vtables;
	OrvaInternalHashTable *jit_code_hash;
	/* The code hash has a lock of its own, separate from the domain lock at the top of the record. */
	WapiCriticalSection jit_code_hash_lock;
	gint32 num_jit_info_tables;
	/* The pointer is volatile, not the table: each access loads it again, so a reader that needs a
	   consistent view should load it once and keep that copy. */
	OrvaJitInfoTable *volatile jit_info_table;
	gpointer aot_modules;
	OrvaegSList *jit_info_free_queue;
	char **search_path;
	char *private_bin_path;
	OrvaLockFreePool *lock_free_pool;
	OrvaMethod *create_proxy_method;
	OrvaMethod *private_invoke_method;
	OrvaegHashTable *special_static_fields;
	OrvaegSList *tls_offsets;
	OrvaegHashTable *finalizable_objects;
	/* Separate from both the domain lock and the assemblies lock, so these uses do not block one
	   another. */
	WapiCriticalSection finalizable_objects_lock;
	WapiCriticalSection assemblies_lock;
	OrvaegHashTable *method_rgctx_hash;
	OrvaegHashTable *generic_virtual_cases;
	gpointer *thunk_free_lists;
	OrvaegHashTable *generic_virtual_thunks;
	gpointer runtime_info;
	gint32 threadpool_jobs;
	gpointer cleanup_semaphore;
	gpointer finalize_runtime_invoke;
	gpointer capture_context_runtime_invoke;
	gpointer capture_context_method;
	OrvaegSList *assembly_bindings;
	/* Lets a list that is empty after parsing be told apart from one that has not been parsed yet. */
	gint32 assembly_bindings_parsed;
	OrvaImage *socket_assembly;
	OrvaClass *sockaddr_class;
	OrvaClassField *sockaddr_data_field;
	OrvaImage *system_image;
	OrvaClass *async_result_class;
	OrvaClass *socket_class;
	OrvaegHashTable *ftnptrs_hash;
	guint32 execution_context_field_offset;
};

/* System.Type: the runtime's Type objects (System.OrvaType) hold the type record in _impl. */
typedef struct _OrvaReflectionType {
	OrvaObject object;
	/* The bridge from a managed Type object back to the runtime's type record. It is a native
	   pointer, not an object reference. */
	OrvaType *type;
} OrvaReflectionType;

/* Whether allocations are reported to the profiler (on until the first allocation-helper choice
 * finds no profiler that wants them). */
extern gboolean orva_object_profile_allocs;

/* Clears the rest of a pointer-free block after its header. */
void orva_object_clear_after_header (OrvaObject *obj, gsize size);
/* A pointer-free block of size bytes with its header written and the rest cleared. */
OrvaObject *orva_object_alloc_ptrfree_cleared (OrvaVTable *vtable, gsize size);

/* System.Runtime.Remoting.Messaging.AsyncResult. */
typedef struct {
	OrvaObject obj;
	OrvaObject *async_state;
	OrvaObject *handle;
	OrvaObject *async_delegate;
	/* A raw pointer, whereas object_data next to it is a managed reference. */
	gpointer data;
	OrvaObject *object_data;
	/* Neither this flag nor async_callback has an assertion of its own below; their checked
	   neighbours hold them in place. */
	OrvaBoolean sync_completed;
	OrvaBoolean completed;
	OrvaBoolean endinvoke_called;
	OrvaObject *async_callback;
	/* The managed fields behind this one and the next are called current and original, which
	   matters when searching the class library for them. */
	OrvaObject *execution_context;
	OrvaObject *original_context;
	gint64 add_time;
} OrvaAsyncResult;

ORVAEG_END_DECLS

#if defined(__cplusplus) && defined(__i386__)
/* Offsets only the runtime fixes: generated code reads them. */
static_assert (offsetof (OrvaObject, vtable) == 0 && offsetof (OrvaObject, synchronisation) == 4, "object header");
/* These checks run just in C++ builds for 32-bit x86, so the numbers assume 4-byte pointers: five
   pointers end at 20, the three packed fields at 24, and the bitmap and context put the first
   method slot at 32. */
static_assert (offsetof (OrvaVTable, klass) == 0 && offsetof (OrvaVTable, gc_descriptor) == 4 &&
                offsetof (OrvaVTable, domain) == 8 && offsetof (OrvaVTable, type) == 12 &&
                offsetof (OrvaVTable, interface_bitmap) == 16 && offsetof (OrvaVTable, max_interface_id) == 20 &&
                offsetof (OrvaVTable, rank) == 22 && offsetof (OrvaVTable, flags) == 23 &&
                offsetof (OrvaVTable, imt_collisions_bitmap) == 24 &&
                offsetof (OrvaVTable, runtime_generic_context) == 28 && offsetof (OrvaVTable, vtable) == 32,
        "vtable layout");
/* An 8-byte object header plus two words put the elements at 16, which is also the header size the
   array allocator adds to each block. */
static_assert (offsetof (OrvaArray, bounds) == 8 && offsetof (OrvaArray, max_length) == 12 &&
                offsetof (OrvaArray, vector) == 16,
        "array layout");
/* The fixed size of 8 lets the record of dimension i be found at i * 8 from the bounds pointer. */
static_assert (offsetof (OrvaArrayBounds, length) == 0 && offsetof (OrvaArrayBounds, lower_bound) == 4 &&
                sizeof (OrvaArrayBounds) == 8,
        "array bounds layout");
/* Six words of 4 bytes make 24. Owner, nest and entry count are pinned one by one, the remaining
   fields through the total size. */
static_assert (offsetof (OrvaThreadsSync, owner) == 0 && offsetof (OrvaThreadsSync, nest) == 4 &&
                offsetof (OrvaThreadsSync, entry_count) == 8 && sizeof (OrvaThreadsSync) == 24,
        "monitor record layout");

#if __has_include("corlib-layouts.h")
#include "corlib-layouts.h"
/* Mirrors of class-library classes follow the generated layout constants. */
#define ORVA_MIRRORS(rec, field, cls, cfield) \
	static_assert (offsetof (rec, field) == ORVA_LAYOUT_##cls##_##cfield, #rec "." #field " follows " #cls "." #cfield)
/* Checked just when the generated layout header can be found. This line expands to a comparison of
   offsetof (OrvaString, length) with ORVA_LAYOUT_System_String_length; a mismatch stops the build
   and names both fields. */
ORVA_MIRRORS (OrvaString, length, System_String, length);
/* The managed string declares a single first character, and the flexible array must begin exactly
   there. */
ORVA_MIRRORS (OrvaString, chars, System_String, start_char);
ORVA_MIRRORS (OrvaDelegate, method_ptr, System_Delegate, method_ptr);
ORVA_MIRRORS (OrvaDelegate, invoke_impl, System_Delegate, invoke_impl);
/* The last argument is the managed field's name, which may differ from the native one, as m_target
   does here. */
ORVA_MIRRORS (OrvaDelegate, target, System_Delegate, m_target);
ORVA_MIRRORS (OrvaDelegate, method, System_Delegate, method);
ORVA_MIRRORS (OrvaDelegate, native_ftnptr, System_Delegate, native_ftnptr);
ORVA_MIRRORS (OrvaDelegate, method_code, System_Delegate, method_code);
ORVA_MIRRORS (OrvaDelegate, method_info, System_Delegate, method_info);
ORVA_MIRRORS (OrvaMulticastDelegate, prev, System_MulticastDelegate, prev);
/* Field checks alone would miss a field added at the end of the managed class; comparing the total
   size catches it. */
static_assert (sizeof (OrvaMulticastDelegate) == ORVA_LAYOUT_System_MulticastDelegate_SIZE, "MulticastDelegate size");
ORVA_MIRRORS (OrvaException, trace_ips, System_Exception, trace_ips);
ORVA_MIRRORS (OrvaException, inner_ex, System_Exception, inner_exception);
ORVA_MIRRORS (OrvaException, message, System_Exception, message);
ORVA_MIRRORS (OrvaException, help_link, System_Exception, help_link);
ORVA_MIRRORS (OrvaException, class_name, System_Exception, class_name);
ORVA_MIRRORS (OrvaException, stack_trace, System_Exception, stack_trace);
ORVA_MIRRORS (OrvaException, remote_stack_trace, System_Exception, remote_stack_trace);
ORVA_MIRRORS (OrvaException, remote_stack_index, System_Exception, remote_stack_index);
ORVA_MIRRORS (OrvaException, hresult, System_Exception, hresult);
ORVA_MIRRORS (OrvaException, source, System_Exception, source);
ORVA_MIRRORS (OrvaException, _data, System_Exception, _data);
ORVA_MIRRORS (OrvaException, native_trace_ips, System_Exception, native_trace_ips);
static_assert (sizeof (OrvaException) == ORVA_LAYOUT_System_Exception_SIZE, "Exception size");
/* All fields of the thread record after its header are compared, reserved ones included, so the
   first assertion that fails shows where the two layouts part. */
ORVA_MIRRORS (OrvaInternalThread, domain_refs_lock, System_Threading_InternalThread, domain_refs_lock);
ORVA_MIRRORS (OrvaInternalThread, handle, System_Threading_InternalThread, handle);
ORVA_MIRRORS (OrvaInternalThread, cached_cultures, System_Threading_InternalThread, cached_cultures);
ORVA_MIRRORS (OrvaInternalThread, name, System_Threading_InternalThread, name);
ORVA_MIRRORS (OrvaInternalThread, name_len, System_Threading_InternalThread, name_len);
ORVA_MIRRORS (OrvaInternalThread, state, System_Threading_InternalThread, state);
ORVA_MIRRORS (OrvaInternalThread, abort_exc, System_Threading_InternalThread, abort_exc);
ORVA_MIRRORS (OrvaInternalThread, abort_state_handle, System_Threading_InternalThread, abort_state_handle);
ORVA_MIRRORS (OrvaInternalThread, tid, System_Threading_InternalThread, tid);
ORVA_MIRRORS (OrvaInternalThread, start_semaphore, System_Threading_InternalThread, start_semaphore);
ORVA_MIRRORS (OrvaInternalThread, stack_ptr, System_Threading_InternalThread, stack_ptr);
ORVA_MIRRORS (OrvaInternalThread, static_data, System_Threading_InternalThread, static_data);
ORVA_MIRRORS (OrvaInternalThread, jit_data, System_Threading_InternalThread, jit_data);
ORVA_MIRRORS (OrvaInternalThread, thread_info, System_Threading_InternalThread, thread_info);
ORVA_MIRRORS (OrvaInternalThread, current_context, System_Threading_InternalThread, current_context);
ORVA_MIRRORS (OrvaInternalThread, pending_exception, System_Threading_InternalThread, pending_exception);
ORVA_MIRRORS (OrvaInternalThread, root_domain_thread, System_Threading_InternalThread, root_domain_thread);
ORVA_MIRRORS (OrvaInternalThread, reserved1, System_Threading_InternalThread, reserved1);
ORVA_MIRRORS (OrvaInternalThread, reserved2, System_Threading_InternalThread, reserved2);
ORVA_MIRRORS (OrvaInternalThread, domain_refs, System_Threading_InternalThread, domain_refs);
ORVA_MIRRORS (OrvaInternalThread, interruption_requested, System_Threading_InternalThread, interruption_requested);
ORVA_MIRRORS (OrvaInternalThread, suspend_event, System_Threading_InternalThread, suspend_event);
ORVA_MIRRORS (OrvaInternalThread, suspended_event, System_Threading_InternalThread, suspended_event);
ORVA_MIRRORS (OrvaInternalThread, resume_event, System_Threading_InternalThread, resume_event);
ORVA_MIRRORS (OrvaInternalThread, synch_cs, System_Threading_InternalThread, synch_cs);
ORVA_MIRRORS (OrvaInternalThread, threadpool_thread, System_Threading_InternalThread, threadpool_thread);
ORVA_MIRRORS (OrvaInternalThread, dump_requested, System_Threading_InternalThread, dump_requested);
ORVA_MIRRORS (OrvaInternalThread, thread_interrupt_requested, System_Threading_InternalThread, thread_interrupt_requested);
ORVA_MIRRORS (OrvaInternalThread, reserved3, System_Threading_InternalThread, reserved3);
ORVA_MIRRORS (OrvaInternalThread, stack_size, System_Threading_InternalThread, stack_size);
ORVA_MIRRORS (OrvaInternalThread, apartment_state, System_Threading_InternalThread, apartment_state);
ORVA_MIRRORS (OrvaInternalThread, reserved4, System_Threading_InternalThread, reserved4);
ORVA_MIRRORS (OrvaInternalThread, managed_id, System_Threading_InternalThread, managed_id);
ORVA_MIRRORS (OrvaInternalThread, reserved5, System_Threading_InternalThread, reserved5);
ORVA_MIRRORS (OrvaInternalThread, manage_callback, System_Threading_InternalThread, manage_callback);
ORVA_MIRRORS (OrvaInternalThread, reserved6, System_Threading_InternalThread, reserved6);
ORVA_MIRRORS (OrvaInternalThread, flags, System_Threading_InternalThread, flags);
ORVA_MIRRORS (OrvaInternalThread, reserved7, System_Threading_InternalThread, reserved7);
ORVA_MIRRORS (OrvaInternalThread, pinning_ref, System_Threading_InternalThread, pinning_ref);
ORVA_MIRRORS (OrvaInternalThread, ignore_next_signal, System_Threading_InternalThread, ignore_next_signal);
ORVA_MIRRORS (OrvaInternalThread, async_invoke_method, System_Threading_InternalThread, async_invoke_method);
ORVA_MIRRORS (OrvaInternalThread, reserved8, System_Threading_InternalThread, reserved8);
ORVA_MIRRORS (OrvaInternalThread, unused2, System_Threading_InternalThread, unused2);
static_assert (sizeof (OrvaInternalThread) == ORVA_LAYOUT_System_Threading_InternalThread_SIZE, "InternalThread size");
/* Offsets alone are compared for this class; no size check follows, unlike for the value types
   below. */
ORVA_MIRRORS (OrvaSafeHandle, handle, System_Runtime_InteropServices_SafeHandle, handle);
ORVA_MIRRORS (OrvaSafeHandle, invalid_handle_value, System_Runtime_InteropServices_SafeHandle, invalid_handle_value);
ORVA_MIRRORS (OrvaSafeHandle, refcount, System_Runtime_InteropServices_SafeHandle, refcount);
ORVA_MIRRORS (OrvaSafeHandle, owns_handle, System_Runtime_InteropServices_SafeHandle, owns_handle);
ORVA_MIRRORS (OrvaHandleRef, wrapper, System_Runtime_InteropServices_HandleRef, wrapper);
ORVA_MIRRORS (OrvaHandleRef, handle, System_Runtime_InteropServices_HandleRef, handle);
/* For a value type the size matters as much as the offsets, because it is copied and embedded by
   value. */
static_assert (sizeof (OrvaHandleRef) == ORVA_LAYOUT_System_Runtime_InteropServices_HandleRef_SIZE, "HandleRef size");
ORVA_MIRRORS (OrvaTypedRef, type, System_TypedReference, type);
ORVA_MIRRORS (OrvaTypedRef, value, System_TypedReference, value);
ORVA_MIRRORS (OrvaTypedRef, klass, System_TypedReference, klass);
static_assert (sizeof (OrvaTypedRef) == ORVA_LAYOUT_System_TypedReference_SIZE, "TypedReference size");
/* The managed field is called _impl, the native one type. */
ORVA_MIRRORS (OrvaReflectionType, type, System_Type, _impl);
static_assert (sizeof (OrvaReflectionType) == ORVA_LAYOUT_System_Type_SIZE, "Type size");
ORVA_MIRRORS (OrvaAsyncResult, async_state, System_Runtime_Remoting_Messaging_AsyncResult, async_state);
ORVA_MIRRORS (OrvaAsyncResult, handle, System_Runtime_Remoting_Messaging_AsyncResult, handle);
ORVA_MIRRORS (OrvaAsyncResult, async_delegate, System_Runtime_Remoting_Messaging_AsyncResult, async_delegate);
ORVA_MIRRORS (OrvaAsyncResult, data, System_Runtime_Remoting_Messaging_AsyncResult, data);
ORVA_MIRRORS (OrvaAsyncResult, object_data, System_Runtime_Remoting_Messaging_AsyncResult, object_data);
ORVA_MIRRORS (OrvaAsyncResult, completed, System_Runtime_Remoting_Messaging_AsyncResult, completed);
ORVA_MIRRORS (OrvaAsyncResult, endinvoke_called, System_Runtime_Remoting_Messaging_AsyncResult, endinvoke_called);
ORVA_MIRRORS (OrvaAsyncResult, execution_context, System_Runtime_Remoting_Messaging_AsyncResult, current);
ORVA_MIRRORS (OrvaAsyncResult, original_context, System_Runtime_Remoting_Messaging_AsyncResult, original);
ORVA_MIRRORS (OrvaAsyncResult, add_time, System_Runtime_Remoting_Messaging_AsyncResult, add_time);
#undef ORVA_MIRRORS
#endif
#endif

#endif
