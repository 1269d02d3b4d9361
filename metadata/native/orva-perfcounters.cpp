/*
 * orva-perfcounters.cpp: performance counters. Three sources: predefined categories described by
 * two constant tables; the counter block in this process's shared statistics page, which the
 * runtime updates in place and other processes read; and custom categories, kept as items in the
 * same page so that other processes see them too.
 *
 * The page (one per process, "/orva.<pid>"): the shared-area header (16 bytes), the end of the
 * counter data (32-bit, at 16), the block's start and size and the item area's start (16-bit, at
 * 20, 22, 24), the block at 28, the items from 296 to 4096. An item starts with a kind byte, an
 * extra byte and a 16-bit size (a multiple of 8); unused space is zero and reads as the end. A
 * writer makes an item visible by writing its kind last, so readers walk without the lock. The
 * walk trusts nothing it reads: a size that is too small, not a multiple of 8 or that reaches past
 * the end ends it, and every name is read within its item.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "metadata/types/class-internals.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/domain.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/object.h"
#include "metadata/native/orva-perfcounters-internals.h"
#include "metadata/native/orva-perfcounters.h"
#include "utils/orva-mmap.h"
#include "utils/orva-proclib.h"

// The block starts at byte 28 of the page, so 264 bytes end it at 292, just below the first item
// at 296. A larger block would run into the items, which other processes are reading.
static_assert (sizeof (OrvaPerfCounters) == 264, "the counter block is 264 bytes");
// predef_counters holds these offsets as plain numbers and predef_readonly_counter adds them to a
// block's address. If a field moved without the table, a counter would show some other field's
// value.
static_assert (offsetof (OrvaPerfCounters, unused) == 236 && offsetof (OrvaPerfCounters, threadpool_workitems) == 240 &&
                offsetof (OrvaPerfCounters, threadpool_ioworkitems) == 248 &&
                offsetof (OrvaPerfCounters, threadpool_threads) == 256 &&
                offsetof (OrvaPerfCounters, threadpool_iothreads) == 260,
        "the counter block's fixed offsets");
static_assert (offsetof (OrvaPerfCounters, gc_collections0) == 40 && offsetof (OrvaPerfCounters, loader_bytes) == 172 &&
                offsetof (OrvaPerfCounters, security_depth) == 232,
        "the counter block's fixed offsets");
// The managed side passes a CounterSample that the sample functions fill in place, so the native
// layout has to match it byte for byte.
static_assert (offsetof (OrvaPerfCounterSample, counterType) == 56 && sizeof (OrvaPerfCounterSample) == 60,
        "System.Diagnostics.CounterSample");

/* ---- the predefined tables ---- */

enum {
	// These numbers are both the id in a category's packed word and its row in predef_categories,
	// because counter_desc indexes the table with them. Categories 6 to 11 have no name here since
	// no code singles them out.
	CAT_PROCESSOR = 0,
	CAT_PROCESS = 1,
	CAT_ORVA_MEMORY = 2,
	CAT_ASPNET = 3,
	CAT_JIT = 4,
	CAT_EXCEPTIONS = 5,
	CAT_THREADPOOL = 12,
	CAT_NETWORK = 13,
	NUM_CATEGORIES = 14,
	NUM_COUNTERS = 96,
};

/* Instance kinds of the predefined categories. */
enum {
	INST_PROCESS,
	INST_THREAD,
	INST_CPU,
	INST_ORVA_PROCESS,
	INST_NETWORK
};
enum {
	SINGLE_INSTANCE = 0,
	MULTI_INSTANCE = 1,
	// Marks the row after the last category. That row exists so that "the next row's first
	// counter" also works for category 13.
	END_ROW = 3
};

/* Where a counter outside the block points: a word nobody writes. */
enum { NOT_IN_BLOCK = 236 };

// One row of the predefined categories. A row stores no counter count: its counters run from its
// own first counter up to the next row's. The packed word of "Process" is 1 | 1 << 8 | 0 << 10 | 5
// << 16 = 0x50101.
typedef struct {
	const char *name;
	const char *help;
	/* bits 0-7 id, 8-9 category type, 10-15 instance kind, 16-31 first counter */
	guint32 packed;
} PerfCategoryDesc;

// One predefined counter. The id is its position within its category, and offset is the byte
// offset of its field in OrvaPerfCounters. Rows may share an offset and differ in type: "Requests
// Total" and "Requests/Sec" both read the field at 36.
typedef struct {
	const char *name;
	const char *help;
	guint16 id;
	guint16 offset;
	guint32 type;
} PerfCounterDesc;

#define CATEGORY(name, id, type, inst, first) \
	{ \
		name, "", (guint32) (id) | ((type) << 8) | ((inst) << 10) | ((guint32) (first) << 16) \
	}

// The row order must equal the ids, and the last argument must equal the index in predef_counters
// where the category's counters begin. "Process" starts at 5 and "Orva Memory" at 12, so Process
// owns rows 5 to 11. Adding a counter shifts the start of the categories after it, the end row and
// NUM_COUNTERS.
static const PerfCategoryDesc predef_categories [NUM_CATEGORIES + 1] = {
	CATEGORY ("Processor", 0, MULTI_INSTANCE, INST_CPU, 0),
	CATEGORY ("Process", 1, MULTI_INSTANCE, INST_PROCESS, 5),
	CATEGORY ("Orva Memory", 2, SINGLE_INSTANCE, INST_ORVA_PROCESS, 12),
	CATEGORY ("ASP.NET", 3, MULTI_INSTANCE, INST_ORVA_PROCESS, 14),
	CATEGORY (".NET CLR JIT", 4, MULTI_INSTANCE, INST_ORVA_PROCESS, 17),
	CATEGORY (".NET CLR Exceptions", 5, MULTI_INSTANCE, INST_ORVA_PROCESS, 22),
	CATEGORY (".NET CLR Memory", 6, MULTI_INSTANCE, INST_ORVA_PROCESS, 27),
	CATEGORY (".NET CLR Remoting", 7, MULTI_INSTANCE, INST_ORVA_PROCESS, 49),
	CATEGORY (".NET CLR Loading", 8, MULTI_INSTANCE, INST_ORVA_PROCESS, 56),
	CATEGORY (".NET CLR LocksAndThreads", 9, MULTI_INSTANCE, INST_ORVA_PROCESS, 70),
	CATEGORY (".NET CLR Interop", 10, MULTI_INSTANCE, INST_ORVA_PROCESS, 80),
	CATEGORY (".NET CLR Security", 11, MULTI_INSTANCE, INST_ORVA_PROCESS, 83),
	CATEGORY ("Orva Threadpool", 12, MULTI_INSTANCE, INST_ORVA_PROCESS, 87),
	CATEGORY ("Network Interface", 13, MULTI_INSTANCE, INST_NETWORK, 93),
	CATEGORY ("", NUM_CATEGORIES, END_ROW, 0, NUM_COUNTERS),
};

// Rows are grouped by category in the order of predef_categories, and within a group the ids count
// up from 0 without gaps. counter_desc depends on this, as it adds the id to the group's start
// instead of searching.
static const PerfCounterDesc predef_counters [NUM_COUNTERS + 1] = {
	/* Processor */
	{ "% User Time", "", 0, NOT_IN_BLOCK, 0x20510500 },
	{ "% Privileged Time", "", 1, NOT_IN_BLOCK, 0x20510500 },
	{ "% Interrupt Time", "", 2, NOT_IN_BLOCK, 0x20510500 },
	{ "% DCP Time", "", 3, NOT_IN_BLOCK, 0x20510500 },
	{ "% Processor Time", "", 4, NOT_IN_BLOCK, 0x21510500 },
	/* Process */
	{ "% User Time", "", 0, NOT_IN_BLOCK, 0x20510500 },
	{ "% Privileged Time", "", 1, NOT_IN_BLOCK, 0x20510500 },
	{ "% Processor Time", "", 2, NOT_IN_BLOCK, 0x20510500 },
	{ "Thread Count", "", 3, NOT_IN_BLOCK, 0x10100 },
	{ "Virtual Bytes", "", 4, NOT_IN_BLOCK, 0x10100 },
	{ "Working Set", "", 5, NOT_IN_BLOCK, 0x10100 },
	{ "Private Bytes", "", 6, NOT_IN_BLOCK, 0x10100 },
	/* Orva Memory */
	{ "Allocated Objects", "", 0, NOT_IN_BLOCK, 0x10100 },
	{ "Total Physical Memory", "Physical memory installed in the machine, in bytes", 1, NOT_IN_BLOCK, 0x10100 },
	/* ASP.NET */
	{ "Requests Queued", "", 0, 32, 0x10100 },
	{ "Requests Total", "", 1, 36, 0x10000 },
	{ "Requests/Sec", "", 2, 36, 0x10410400 },
	/* .NET CLR JIT */
	{ "# of IL Bytes JITted", "", 0, 4, 0x10000 },
	{ "# of IL Methods JITted", "", 1, 0, 0x10000 },
	{ "% Time in JIT", "", 2, 8, 0x20020400 },
	{ "IL Bytes Jitted/Sec", "", 3, 4, 0x10410400 },
	{ "Standard Jit Failures", "", 4, 12, 0x10000 },
	/* .NET CLR Exceptions */
	{ "# of Exceps Thrown", "", 0, 16, 0x10000 },
	{ "# of Exceps Thrown/Sec", "", 1, 16, 0x10410400 },
	{ "# of Filters/Sec", "", 2, 20, 0x10410400 },
	{ "# of Finallys/Sec", "", 3, 24, 0x10410400 },
	{ "Throw to Catch Depth/Sec", "", 4, 28, 0x10000 },
	/* .NET CLR Memory */
	{ "# Gen 0 Collections", "", 0, 40, 0x10000 },
	{ "# Gen 1 Collections", "", 1, 44, 0x10000 },
	{ "# Gen 2 Collections", "", 2, 48, 0x10000 },
	{ "Promoted Memory from Gen 0", "", 3, 52, 0x10000 },
	{ "Promoted Memory from Gen 1", "", 4, 56, 0x10000 },
	{ "Gen 0 Promoted Bytes/Sec", "", 5, 52, 0x10410400 },
	{ "Gen 1 Promoted Bytes/Sec", "", 6, 56, 0x10410400 },
	{ "Promoted Finalization-Memory from Gen 0", "", 7, 60, 0x10000 },
	{ "Gen 0 heap size", "", 8, 64, 0x10000 },
	{ "Gen 1 heap size", "", 9, 68, 0x10000 },
	{ "Gen 2 heap size", "", 10, 72, 0x10000 },
	{ "Large Object Heap size", "", 11, 76, 0x10000 },
	{ "Finalization Survivors", "", 12, 80, 0x10000 },
	{ "# GC Handles", "", 13, 84, 0x10000 },
	{ "Allocated Bytes/sec", "", 14, 88, 0x10410400 },
	{ "# Induced GC", "", 15, 92, 0x10000 },
	{ "% Time in GC", "", 16, 96, 0x20020400 },
	{ "# Bytes in all Heaps", "", 17, 100, 0x10000 },
	{ "# Total committed Bytes", "", 18, 104, 0x10000 },
	{ "# Total reserved Bytes", "", 19, 108, 0x10000 },
	{ "# of Pinned Objects", "", 20, 112, 0x10000 },
	{ "# of Sink Blocks in use", "", 21, 116, 0x10000 },
	/* .NET CLR Remoting */
	{ "Remote Calls/sec", "", 0, 120, 0x10410400 },
	{ "Total Remote Calls", "", 1, 120, 0x10000 },
	{ "Channels", "", 2, 124, 0x10000 },
	{ "Context Proxies", "", 3, 128, 0x10000 },
	{ "Context-Bound Classes Loaded", "", 4, 132, 0x10000 },
	{ "Context-Bound Objects Alloc / sec", "", 5, 136, 0x10410400 },
	{ "Contexts", "", 6, 140, 0x10000 },
	/* .NET CLR Loading */
	{ "Current Classes Loaded", "", 0, 144, 0x10000 },
	{ "Total Classes Loaded", "", 1, 148, 0x10000 },
	{ "Rate of Classes Loaded", "", 2, 148, 0x10410400 },
	{ "Current appdomains", "", 3, 152, 0x10000 },
	{ "Total Appdomains", "", 4, 156, 0x10000 },
	{ "Rate of appdomains", "", 5, 156, 0x10410400 },
	{ "Current Assemblies", "", 6, 160, 0x10000 },
	{ "Total Assemblies", "", 7, 164, 0x10000 },
	{ "Rate of Assemblies", "", 8, 164, 0x10410400 },
	{ "Total # of Load Failures", "", 9, 168, 0x10000 },
	{ "Rate of Load Failures", "", 10, 168, 0x10410400 },
	{ "Bytes in Loader Heap", "", 11, 172, 0x10000 },
	{ "Total appdomains unloaded", "", 12, 176, 0x10000 },
	{ "Rate of appdomains unloaded", "", 13, 176, 0x10410400 },
	/* .NET CLR LocksAndThreads */
	{ "Total # of Contentions", "", 0, 180, 0x10000 },
	{ "Contention Rate / sec", "", 1, 180, 0x10410400 },
	{ "Current Queue Length", "", 2, 184, 0x10000 },
	{ "Queue Length Peak", "", 3, 188, 0x10000 },
	{ "Queue Length / sec", "", 4, 188, 0x10410400 },
	{ "# of current logical Threads", "", 5, 192, 0x10000 },
	{ "# of current physical Threads", "", 6, 196, 0x10000 },
	{ "# of current recognized threads", "", 7, 200, 0x10000 },
	{ "# of total recognized threads", "", 8, 204, 0x10000 },
	{ "rate of recognized threads / sec", "", 9, 204, 0x10410400 },
	/* .NET CLR Interop */
	{ "# of CCWs", "", 0, 208, 0x10000 },
	{ "# of Stubs", "", 1, 212, 0x10000 },
	{ "# of marshalling", "", 2, 216, 0x10000 },
	/* .NET CLR Security */
	{ "Total Runtime Checks", "", 0, 220, 0x10000 },
	{ "# Link Time Checks", "", 1, 224, 0x10000 },
	{ "% Time in RT checks", "", 2, 228, 0x20020400 },
	{ "Stack Walk Depth", "", 3, 232, 0x10000 },
	/* Orva Threadpool */
	{ "Work Items Added", "", 0, 240, 0x10100 },
	{ "Work Items Added/Sec", "", 1, 240, 0x10410400 },
	{ "IO Work Items Added", "", 2, 248, 0x10100 },
	{ "IO Work Items Added/Sec", "", 3, 248, 0x10410400 },
	{ "# of Threads", "", 4, 256, 0x10000 },
	{ "# of IO Threads", "", 5, 260, 0x10000 },
	/* Network Interface */
	{ "Bytes Received/sec", "", 0, NOT_IN_BLOCK, 0x10410500 },
	{ "Bytes Sent/sec", "", 1, NOT_IN_BLOCK, 0x10410500 },
	{ "Bytes Total/sec", "", 2, NOT_IN_BLOCK, 0x10410500 },
	{ "", "", 0, 0, 0 },
};

/* Counter types of custom counters, stored as an index into this table. */
static const guint32 simple_type_to_type [] = {
	0x0,
	0x100,
	0x10000,
	0x10100,
	0x400400,
	0x400500,
	0x410400,
	0x450400,
	0x450500,
	0x10410400,
	0x10410500,
	0x20020400,
	0x20410500,
	0x20510500,
	0x20C20400,
	0x21410500,
	0x21510500,
	0x22410500,
	0x22510500,
	0x23410500,
	0x23510500,
	0x30020400,
	0x30240500,
	0x40020500,
	0x40030401,
	0x40030402,
	0x40030403,
	0x42030500,
};
// Index 2 is 0x10000, the type used both for a requested type that the table lacks and for a
// stored index outside it.
enum {
	NUM_SIMPLE_TYPES = G_N_ELEMENTS (simple_type_to_type),
	DEFAULT_SIMPLE_TYPE = 2
};

// The four readers below undo the packing done by CATEGORY, so their shifts and masks must change
// together with the macro.
static inline int
category_id (const PerfCategoryDesc *c)
{
	return (int) (c->packed & 0xff);
}
static inline int
category_type (const PerfCategoryDesc *c)
{
	return (int) ((c->packed >> 8) & 3);
}
static inline int
category_instance_kind (const PerfCategoryDesc *c)
{
	return (int) ((c->packed >> 10) & 0x3f);
}
static inline int
category_first_counter (const PerfCategoryDesc *c)
{
	return (int) (c->packed >> 16);
}

// The index comes out of the shared page, so it is checked against the table before use; a byte of
// 200, for example, reads as type 0x10000.
static guint32
simple_type_code (guint8 index)
{
	return index < NUM_SIMPLE_TYPES ? simple_type_to_type [index] : simple_type_to_type [DEFAULT_SIMPLE_TYPE];
}

// An item has one byte for a counter's type, hence the index: 0x10410400 is stored as 9. A type
// that is not in the table is stored as 2, so the counter later reports 0x10000 instead of what
// was asked for.
static guint8
type_to_simple_type (guint32 type)
{
	for (int i = 0; i < NUM_SIMPLE_TYPES; i++)
		if (simple_type_to_type [i] == type)
			return (guint8) i;
	return DEFAULT_SIMPLE_TYPE;
}

/* ---- process-wide state ---- */

/* pid -> ForeignPage, created on first use */
static OrvaegHashTable *pid_to_shared_area;

// A mapped page of another process. The refcount is the number of live ForeignCounterImpl records
// using it; it changes under the lock, and the page is unmapped when it drops to 0.
typedef struct {
	guint8 *page;
	int refcount;
} ForeignPage;

// Holds the lock for a scope, so early returns release it too. The mutex is not recursive: code
// inside such a scope must not call anything that locks again, which includes
// orva_perfcounters_init.
struct PerfLock {
	PerfLock () { orva_perfcounters_lock (); }
	~PerfLock () { orva_perfcounters_unlock (); }
};

// This process's page, set up on first use. The first test is made without the lock;
// orva_perfcounters_init repeats it under the lock, so a late caller does not replace the page.
// Because init locks, callers fetch the page before they open a PerfLock scope.
static guint8 *
own_page (void)
{
	if (!orva_perfcounters_page)
		orva_perfcounters_init ();
	return orva_perfcounters_page;
}

/* ---- walking the items ---- */

enum {
	// Zero is the end marker so that unused, zeroed space ends a walk by itself. A deleted
	// category keeps its size, which lets walks step over it and find_room hand it out again.
	KIND_END = 0,
	KIND_CATEGORY = 'C',
	KIND_DELETED = 'D',
	KIND_INSTANCE = 'I'
};
// After the 4-byte header a category holds its counter count (16 bits at 4), the bytes of values
// per instance (16 bits at 6), its number of instances (32 bits at 8) and then its texts from 12.
// An instance holds its category's page offset (32 bits at 4), its name from 8 and then one 64-bit
// value per counter.
enum {
	ITEM_HEADER = 4,
	CATEGORY_NAME_OFFSET = 12,
	INSTANCE_NAME_OFFSET = 8
};

// What next_item read about one item, with base pointing into the page. The offset doubles as a
// category's identity, since instances refer to their category by it.
typedef struct {
	guint8 *base;
	guint32 offset;
	guint32 size;
	guint8 kind;
} PerfItem;

// The acquire load pairs with the release store of the kind by a writer: whoever sees the new kind
// also sees the size, offsets and texts stored before it.
static inline guint8
item_kind (const guint8 *p)
{
	return __atomic_load_n (p, __ATOMIC_ACQUIRE);
}

// The end is itself read from the page, so it is capped at the page size: a stored 5000 would give
// 4096, while a smaller value is taken as it is.
static guint32
items_end (const guint8 *page)
{
	guint32 end = *(const volatile guint32 *) (page + ORVA_PERF_PAGE_DATA_END);
	return end < (guint32) ORVA_PERF_PAGE_END ? end : (guint32) ORVA_PERF_PAGE_END;
}

/* The item at *offset, moving *offset past it; false at the end of the items, which is also
 * where an item whose size cannot be right stands. */
static gboolean
next_item (guint8 *page, guint32 *offset, PerfItem *item)
{
	guint32 end = items_end (page);
	guint32 off = *offset;
	// The first test must come first: with off past end the unsigned subtraction would wrap to a
	// huge number and let the walk go on.
	if (off >= end || end - off < ITEM_HEADER)
		return FALSE;
	// The kind is loaded before the size, as its acquire load is what makes the size worth
	// reading.
	guint8 kind = item_kind (page + off);
	if (kind == KIND_END)
		return FALSE;
	guint32 size = *(volatile guint16 *) (page + off + 2);
	// A size of 0 would keep the walk on the same item forever. Multiples of 8 keep the items,
	// which start at 296, and their 64-bit values aligned. At offset 4088 with the end at 4096, a
	// size of 16 is refused because 8 bytes remain. On failure *offset stays put, and find_room
	// uses it as the end of the items.
	if (size < 8 || size % 8 || size > end - off)
		return FALSE;
	item->base = page + off;
	item->offset = off;
	item->size = size;
	item->kind = kind;
	*offset = off + size;
	return TRUE;
}

/* The NUL-terminated text at off inside the item, or NULL when it does not end inside it;
 * *next receives the offset after its NUL. */
static const char *
item_text (const PerfItem *item, guint32 off, guint32 *next)
{
	// The offset may equal the item's size when the previous text's NUL was its last byte; there
	// is no further text then.
	if (off >= item->size)
		return NULL;
	const char *s = (const char *) item->base + off;
	// The search is limited to the rest of the item, so a missing NUL gives NULL and not a read
	// into the next item. With "abc" at 12 the NUL is at 15 and *next becomes 16.
	const void *nul = memchr (s, 0, item->size - off);
	if (!nul)
		return NULL;
	*next = (guint32) ((const char *) nul - (const char *) item->base) + 1;
	return s;
}

/* A custom category read out of its item: every text checked to end inside the item. */
typedef struct {
	PerfItem item;
	// Both texts point into the page and are not copies, so nothing here has to be freed, and
	// callers that keep a text duplicate it.
	const char *name;
	const char *help;
	guint16 num_counters;
	// Where the first counter starts inside the item, right after the help text's NUL. The
	// counters have varying lengths, so reaching one means walking from here with next_counter.
	guint32 counters_offset;
} PerfCategoryView;

// One counter as stored in a category: a type byte, a sequence byte, then name and help.
// type_index is a place in simple_type_to_type, and seq tells which 8-byte value slot of an
// instance belongs to the counter.
typedef struct {
	guint8 type_index;
	guint8 seq;
	const char *name;
	const char *help;
} PerfCounterView;

static gboolean next_counter (const PerfCategoryView *cat, guint32 *off, PerfCounterView *counter);

// Reads a category in the order orva_perfcounter_create writes it: name, help, then the counters.
// FALSE means that a text or a counter did not end inside the item, and the view is then only
// partly filled.
static gboolean
category_view (const PerfItem *item, PerfCategoryView *view)
{
	guint32 next;
	view->item = *item;
	view->name = item_text (item, CATEGORY_NAME_OFFSET, &next);
	if (!view->name)
		return FALSE;
	view->help = item_text (item, next, &next);
	if (!view->help)
		return FALSE;
	view->num_counters = *(guint16 *) (item->base + 4);
	view->counters_offset = next;
	/* A counter running past the item makes the whole category unreadable. */
	PerfCounterView counter;
	guint32 off = next;
	// This pass throws the counters away; it only proves that the stored count fits the item.
	// Without it a category could be found by name and then fail halfway through its counters.
	for (int i = 0; i < view->num_counters; i++)
		if (!next_counter (view, &off, &counter))
			return FALSE;
	return TRUE;
}

/* The counter at *off of the category, moving *off past it. */
static gboolean
next_counter (const PerfCategoryView *cat, guint32 *off, PerfCounterView *counter)
{
	const PerfItem *item = &cat->item;
	guint32 o = *off;
	// The type and sequence bytes must both lie inside the item. A counter named "ab" with help
	// "c" takes 2 + 3 + 2 = 7 bytes, so one at offset 20 moves *off to 27. On failure *off is left
	// alone.
	if (o + 2 > item->size)
		return FALSE;
	counter->type_index = item->base [o];
	counter->seq = item->base [o + 1];
	guint32 next;
	counter->name = item_text (item, o + 2, &next);
	if (!counter->name)
		return FALSE;
	counter->help = item_text (item, next, &next);
	if (!counter->help)
		return FALSE;
	*off = next;
	return TRUE;
}

// Returns the first category in page order with this name. Deleted items fail the kind test, and
// unreadable categories are passed over without ending the search. It takes no lock itself; a
// caller that goes on to change the item must hold it across both steps.
static gboolean
find_custom_category (guint8 *page, const char *name, PerfCategoryView *view)
{
	guint32 off = ORVA_PERF_ITEMS_OFFSET;
	PerfItem item;
	while (next_item (page, &off, &item)) {
		if (item.kind != KIND_CATEGORY)
			continue;
		if (category_view (&item, view) && !strcmp (view->name, name))
			return TRUE;
	}
	return FALSE;
}

// Walks the counters from the start of the list. The result is in *counter only after TRUE; after
// FALSE it may hold the last counter that was looked at.
static gboolean
find_custom_counter (const PerfCategoryView *cat, const char *name, PerfCounterView *counter)
{
	guint32 off = cat->counters_offset;
	for (int i = 0; i < cat->num_counters; i++) {
		if (!next_counter (cat, &off, counter))
			return FALSE;
		if (!strcmp (counter->name, name))
			return TRUE;
	}
	return FALSE;
}

// Finds an instance by its name within one category.
static gboolean
find_custom_instance (guint8 *page, const PerfCategoryView *cat, const char *name, PerfItem *found)
{
	guint32 off = ORVA_PERF_ITEMS_OFFSET;
	PerfItem item;
	while (next_item (page, &off, &item)) {
		// Instances are tied to their category by page offset, so the same instance name may occur
		// under two categories without being mixed up.
		if (item.kind != KIND_INSTANCE || *(guint32 *) (item.base + 4) != cat->item.offset)
			continue;
		guint32 next;
		const char *iname = item_text (&item, INSTANCE_NAME_OFFSET, &next);
		if (iname && !strcmp (iname, name)) {
			*found = item;
			return TRUE;
		}
	}
	return FALSE;
}

// Rounds up to a multiple of 8, the unit of item sizes and value slots: 13 gives 16, and 16 stays
// 16.
static guint32
round8 (guint32 n)
{
	return (n + 7) & ~7u;
}

/* Room for an item of exactly size bytes (lock held): a deleted category of that size, or the
 * space at the end of the items when more than size remains. 0 when there is none. */
static guint32
find_room (guint8 *page, guint32 size)
{
	guint32 off = ORVA_PERF_ITEMS_OFFSET;
	PerfItem item;
	while (next_item (page, &off, &item)) {
		// The size must match exactly, because the new item's size field has to lead the walk to
		// the item that already follows this one.
		if (item.kind == KIND_DELETED && item.size == size)
			return item.offset;
	}
	// After the loop, off is where the walk stopped. With off at 4080 and the end at 4096, an item
	// of 8 bytes fits but one of 16 does not, since more than its size must remain. 0 can stand
	// for "no room" because items start at 296.
	guint32 end = items_end (page);
	if (off < end && end - off > size)
		return off;
	return 0;
}

/* ---- strings and arrays ---- */

static gboolean
is_local_machine (OrvaString *machine)
{
	return !machine || (machine->length == 1 && machine->chars [0] == '.');
}

/* UTF-16 unit by unit against the ASCII name. */
static gboolean
ascii_equals (OrvaString *s, const char *ascii)
{
	gint32 i = 0;
	// The comparison is exact and case-sensitive. The loop catches a table name that is shorter
	// than the string, and the return catches one that is longer: "Process" against the table's
	// "Processor" runs out at 7, where 'o' is not the end.
	for (; i < s->length; i++)
		if (!ascii [i] || s->chars [i] != (guint8) ascii [i])
			return FALSE;
	return ascii [i] == 0;
}

// The loop stops before the end row, so that row is not offered as a category. The name must not
// be null.
static const PerfCategoryDesc *
find_predef_category (OrvaString *name)
{
	for (int i = 0; i < NUM_CATEGORIES; i++)
		if (ascii_equals (name, predef_categories [i].name))
			return &predef_categories [i];
	return NULL;
}

static const PerfCounterDesc *
find_predef_counter (const PerfCategoryDesc *cat, OrvaString *name)
{
	// cat + 1 is valid for the last category too, thanks to the end row: "Network Interface"
	// covers 93 up to, but not including, 96.
	int end = category_first_counter (cat + 1);
	for (int i = category_first_counter (cat); i < end; i++)
		if (ascii_equals (name, predef_counters [i].name))
			return &predef_counters [i];
	return NULL;
}

/* UTF-8 copy, NULL for null or text that is not valid UTF-16. */
static gchar *
to_utf8 (OrvaString *s)
{
	if (!s)
		return NULL;
	// The result belongs to the caller, who releases it with orvaeg_g_free.
	return orvaeg_g_utf16_to_utf8 (s->chars, s->length, NULL, NULL, NULL);
}

static OrvaString *
new_string (const char *text)
{
	return orva_string_new (orva_domain_get (), text);
}

// Builds a managed string array from native texts, or one of length 0 for NULL. The texts stay the
// caller's. References are stored through the write barrier so that the garbage collector learns
// of them.
static OrvaArray *
string_array (OrvaegPtrArray *texts)
{
	OrvaArray *res = orva_array_new (orva_domain_get (), orva_defaults.string_class, texts ? texts->len : 0);
	for (guint i = 0; texts && i < texts->len; i++)
		orva_gc_wbarrier_set_arrayref (res, (OrvaObject **) res->vector + i,
		        (OrvaObject *) new_string ((const char *) orvaeg_g_ptr_array_index (texts, i)));
	return res;
}

static OrvaArray *
empty_array (void)
{
	return string_array (NULL);
}

/* ---- implementation records ---- */

typedef gboolean (*SampleFunc) (OrvaPerfCounterImpl *impl, OrvaBoolean only_value, OrvaPerfCounterSample *sample);
// Sets the counter, or adds to it when do_incr is set, and returns the resulting value.
typedef gint64 (*UpdateFunc) (OrvaPerfCounterImpl *impl, OrvaBoolean do_incr, gint64 value);
typedef void (*CleanupFunc) (OrvaPerfCounterImpl *impl);

// The common head of the counter records handed to managed code as an opaque pointer. What arg
// holds depends on the functions beside it: packed ids, a pointer to a NetworkArg, or the address
// of a value slot. Update and cleanup may be NULL, for counters that cannot be written or own
// nothing further.
struct _OrvaPerfCounterImpl {
	gssize arg;
	SampleFunc sample;
	UpdateFunc update;
	CleanupFunc cleanup;
};

// A predefined counter of another process. impl must stay the first member, since the functions
// receive a pointer to it and cast it back. pid is the key with which predef_cleanup gives up the
// reference to the page.
typedef struct {
	OrvaPerfCounterImpl impl;
	OrvaPerfCounters *counters;
	int pid;
} ForeignCounterImpl;

// A counter of a custom category. impl comes first for the cast, its arg is the address of the
// 64-bit value, and counter points at the type byte in the category's item. Both point into this
// process's own page, so there is no cleanup.
typedef struct {
	OrvaPerfCounterImpl impl;
	guint8 *instance;
	const guint8 *counter;
} CustomCounterImpl;

// Stands behind arg for network counters, which need an interface name as well as an id. The
// record owns both this struct and the name.
typedef struct {
	int id;
	char *name;
} NetworkArg;

// size may exceed the common head, so that a larger record can be allocated in one piece; its
// extra fields are zero until the caller sets them.
static OrvaPerfCounterImpl *
new_impl (size_t size, gssize arg, SampleFunc sample, UpdateFunc update, CleanupFunc cleanup)
{
	OrvaPerfCounterImpl *impl = (OrvaPerfCounterImpl *) orvaeg_malloc0 (size);
	impl->arg = arg;
	impl->sample = sample;
	impl->update = update;
	impl->cleanup = cleanup;
	return impl;
}

// Fills the fields that accompany a value. A single clock reading serves all three stamps, so they
// agree within one sample. The ticks are 100 ns long, which makes 10000000 of them a second, the
// frequency given here.
static void
fill_times (OrvaPerfCounterSample *sample, gint64 base)
{
	gint64 now = orva_100ns_ticks ();
	sample->timeStamp = now;
	sample->timeStamp100nSec = now;
	sample->counterTimeStamp = now;
	sample->counterFrequency = 10000000;
	sample->systemFrequency = 10000000;
	sample->baseValue = base;
}

// Finds a row by arithmetic: category 12 starts at 87, so id 4 is row 91, "# of Threads". Nothing
// is range-checked, so the id must come from the category's own rows.
static const PerfCounterDesc *
counter_desc (int category, int id)
{
	return &predef_counters [category_first_counter (&predef_categories [category]) + id];
}

static gboolean
get_cpu_counter (OrvaPerfCounterImpl *impl, OrvaBoolean only_value, OrvaPerfCounterSample *sample)
{
	// arg is the processor number shifted left by 5 with the counter id in the low bits. Processor
	// 2 with id 4 is 68: 68 & 31 gives 4 and 68 >> 5 gives 2. A processor of -1, used when the
	// instance holds no number, survives the packing as well.
	int id = (int) (impl->arg & 0x1f);
	int cpu = (int) (impl->arg >> 5);
	if (!only_value)
		fill_times (sample, 1);
	sample->counterType = (gint32) counter_desc (CAT_PROCESSOR, id)->type;
	OrvaProcessError error;
	sample->rawValue = orva_cpu_get_data (cpu, (OrvaCpuData) id, &error);
	return TRUE;
}

static gboolean
get_process_counter (OrvaPerfCounterImpl *impl, OrvaBoolean only_value, OrvaPerfCounterSample *sample)
{
	// Indexed by counter id, so its order must follow the "Process" rows of predef_counters.
	static const OrvaProcessData kinds [] = { ORVA_PROCESS_USER_TIME, ORVA_PROCESS_SYSTEM_TIME, ORVA_PROCESS_TOTAL_TIME,
		ORVA_PROCESS_NUM_THREADS, ORVA_PROCESS_VIRTUAL_BYTES,
		ORVA_PROCESS_WORKING_SET, ORVA_PROCESS_PRIVATE_BYTES };
	int id = (int) (impl->arg & 0x1f);
	gssize pid = impl->arg >> 5;
	// predef_impl stores -1 when no instance was given, and there is no process to ask about then.
	// For pid 1234 and id 3, arg is 1234 * 32 + 3 = 39491.
	if (pid < 0)
		return FALSE;
	if (!only_value)
		fill_times (sample, 1);
	sample->counterType = (gint32) counter_desc (CAT_PROCESS, id)->type;
	sample->rawValue = orva_process_get_data (GINT_TO_POINTER ((int) pid), kinds [id]);
	return TRUE;
}

/* A weak reference: the internal-call table links this file into test programs without the
 * object model, where there is no count to read. */
extern OrvaStats orva_stats __attribute__ ((weak));

// The address test must come before the load, as an unresolved weak symbol has address 0. A
// relaxed load is enough, because the count is reported alone and orders no other data.
static gint64
created_objects (void)
{
	return &orva_stats ? (gint64) __atomic_load_n (&orva_stats.new_object_count, __ATOMIC_RELAXED) : 0;
}

static gint64
physical_memory (void)
{
	long pages = sysconf (_SC_PHYS_PAGES);
	long page_size = sysconf (_SC_PAGESIZE);
	// sysconf returns -1 on failure, so both numbers must be positive. The cast comes before the
	// multiplication so that the product is 64 bits wide even where long is 32. Failing that, 128
	// MiB (134217728) is reported.
	gint64 bytes = pages > 0 && page_size > 0 ? (gint64) pages * page_size : 0;
	return bytes ? bytes : 134217728;
}

static gboolean
orva_mem_counter (OrvaPerfCounterImpl *impl, OrvaBoolean only_value, OrvaPerfCounterSample *sample)
{
	int id = (int) impl->arg;
	if (id != 0 && id != 1)
		return FALSE;
	if (!only_value)
		fill_times (sample, 1);
	sample->counterType = (gint32) counter_desc (CAT_ORVA_MEMORY, id)->type;
	sample->rawValue = id == 0 ? created_objects () : physical_memory ();
	return TRUE;
}

static gboolean
get_network_counter (OrvaPerfCounterImpl *impl, OrvaBoolean only_value, OrvaPerfCounterSample *sample)
{
	NetworkArg *arg = (NetworkArg *) impl->arg;
	if (!only_value)
		fill_times (sample, 0);
	sample->counterType = (gint32) counter_desc (CAT_NETWORK, arg->id)->type;
	// Set beforehand because the return value depends on it: a failed query makes the whole sample
	// fail, even though its fields were already written.
	OrvaNetworkError error = ORVA_NETWORK_ERROR_NONE;
	sample->rawValue = orva_network_get_data (arg->name, (OrvaNetworkData) arg->id, &error);
	return error == ORVA_NETWORK_ERROR_NONE;
}

// Frees what arg owns. The record itself is freed by orva_perfcounter_free_data, which calls this
// first.
static void
network_cleanup (OrvaPerfCounterImpl *impl)
{
	NetworkArg *arg = (NetworkArg *) impl->arg;
	orvaeg_g_free (arg->name);
	orvaeg_g_free (arg);
}

// Samples a counter of this process's own block. The low 16 bits of arg are the category and the
// rest the id: "# of IO Threads" is 5 << 16 | 12 = 327692. A category or id without a case returns
// FALSE before the sample is touched.
static gboolean
predef_writable_counter (OrvaPerfCounterImpl *impl, OrvaBoolean only_value, OrvaPerfCounterSample *sample)
{
	int cat = (int) (impl->arg & 0xffff);
	int id = (int) (impl->arg >> 16);
	OrvaPerfCounters *c = orva_perfcounters;
	gint64 value;
	switch (cat) {
	case CAT_ASPNET:
		if (id == 0)
			value = c->aspnet_requests_queued;
		else if (id == 1)
			value = c->aspnet_requests;
		else
			return FALSE;
		break;
	case CAT_JIT:
		// Ids 0 and 3 are the total and the per-second rate of the same field; they differ in the
		// counter type that goes with the value.
		if (id == 0 || id == 3)
			value = c->jit_bytes;
		else if (id == 1)
			value = c->jit_methods;
		else if (id == 2)
			value = c->jit_time;
		else if (id == 4)
			value = c->jit_failures;
		else
			return FALSE;
		break;
	case CAT_EXCEPTIONS:
		if (id != 0)
			return FALSE;
		value = c->exceptions_thrown;
		break;
	case CAT_THREADPOOL:
		if (id == 0)
			value = (gint64) c->threadpool_workitems;
		else if (id == 2)
			value = (gint64) c->threadpool_ioworkitems;
		else if (id == 4)
			value = c->threadpool_threads;
		else if (id == 5)
			value = c->threadpool_iothreads;
		else
			return FALSE;
		break;
	default:
		return FALSE;
	}
	if (!only_value)
		fill_times (sample, 1);
	sample->counterType = (gint32) counter_desc (cat, id)->type;
	sample->rawValue = value;
	return TRUE;
}

// Writes a 32-bit field of the block. Steps of 1 and -1 go through atomic operations, as used for
// counts such as queued requests, and their result is widened as a signed number: 0 lowered by 1
// returns -1.
static gint64
update32 (guint32 *p, OrvaBoolean do_incr, gint64 value)
{
	if (!do_incr) {
		*p = (guint32) value;
		return value;
	}
	if (value == 1)
		return (gint32) __atomic_add_fetch (p, 1, __ATOMIC_SEQ_CST);
	if (value == -1)
		return (gint32) __atomic_sub_fetch (p, 1, __ATOMIC_SEQ_CST);
	*p += (guint32) value;
	return (gint64) *p;
}

static gint64
update64 (guint64 *p, OrvaBoolean do_incr, gint64 value)
{
	// Negative steps work through unsigned wraparound: adding -3 to 10 leaves 7.
	if (do_incr) {
		*p += (guint64) value;
		return (gint64) *p;
	}
	*p = (guint64) value;
	return value;
}

// The counterpart of predef_writable_counter, with the same packing of arg, but with fewer fields:
// the JIT and exception counters can be sampled, not set. For those, nothing is written and 0 is
// returned.
static gint64
predef_writable_update (OrvaPerfCounterImpl *impl, OrvaBoolean do_incr, gint64 value)
{
	int cat = (int) (impl->arg & 0xffff);
	int id = (int) (impl->arg >> 16);
	OrvaPerfCounters *c = orva_perfcounters;
	switch (cat) {
	case CAT_ASPNET:
		if (id == 0)
			return update32 (&c->aspnet_requests_queued, do_incr, value);
		if (id == 1)
			return update32 (&c->aspnet_requests, do_incr, value);
		break;
	case CAT_THREADPOOL:
		if (id == 0)
			return update64 (&c->threadpool_workitems, do_incr, value);
		if (id == 2)
			return update64 (&c->threadpool_ioworkitems, do_incr, value);
		if (id == 4)
			return update32 (&c->threadpool_threads, do_incr, value);
		if (id == 5)
			return update32 (&c->threadpool_iothreads, do_incr, value);
		break;
	default:
		break;
	}
	return 0;
}

static gboolean
predef_readonly_counter (OrvaPerfCounterImpl *impl, OrvaBoolean only_value, OrvaPerfCounterSample *sample)
{
	ForeignCounterImpl *f = (ForeignCounterImpl *) impl;
	int cat = (int) (impl->arg & 0xffff);
	int id = (int) (impl->arg >> 16);
	const PerfCounterDesc *desc = counter_desc (cat, id);
	if (!only_value)
		fill_times (sample, 1);
	sample->counterType = (gint32) desc->type;
	// The block belongs to another process that updates it at will, so the read is volatile and
	// goes to memory for each sample. The field is found through the table's offset, not by name
	// as for the own block.
	sample->rawValue = *(volatile guint32 *) ((guint8 *) f->counters + desc->offset);
	return TRUE;
}

static void
predef_cleanup (OrvaPerfCounterImpl *impl)
{
	ForeignCounterImpl *f = (ForeignCounterImpl *) impl;
	PerfLock lock;
	// The table is looked up by pid under the same lock that foreign_page_ref runs under, so a
	// page cannot gain a user while it is being given up.
	ForeignPage *fp = pid_to_shared_area ? (ForeignPage *) orvaeg_g_hash_table_lookup (pid_to_shared_area, GINT_TO_POINTER (f->pid)) : NULL;
	// The last user removes the entry before unmapping, so the table holds no pointer to a page
	// that is gone.
	if (fp && --fp->refcount == 0) {
		orvaeg_g_hash_table_remove (pid_to_shared_area, GINT_TO_POINTER (f->pid));
		orva_shared_area_unload (fp->page);
		orvaeg_g_free (fp);
	}
}

static gboolean
custom_writable_counter (OrvaPerfCounterImpl *impl, OrvaBoolean only_value, OrvaPerfCounterSample *sample)
{
	CustomCounterImpl *c = (CustomCounterImpl *) impl;
	if (!only_value)
		fill_times (sample, 1);
	// The type is read from the category's item at each sample and translated here, so the record
	// keeps no copy of it.
	sample->counterType = (gint32) simple_type_code (c->counter [0]);
	sample->rawValue = impl->arg ? (gint64) * (volatile guint64 *) impl->arg : 0;
	return TRUE;
}

// arg is the address of the value inside the instance item, so the change shows at once to other
// processes that have the page mapped.
static gint64
custom_writable_update (OrvaPerfCounterImpl *impl, OrvaBoolean do_incr, gint64 value)
{
	if (!impl->arg)
		return 0;
	return update64 ((guint64 *) impl->arg, do_incr, value);
}

/* The page of another process, mapped once and shared by its counters (lock held). */
static guint8 *
foreign_page_ref (int pid)
{
	if (!pid_to_shared_area)
		pid_to_shared_area = orvaeg_g_hash_table_new (NULL, NULL);
	ForeignPage *fp = (ForeignPage *) orvaeg_g_hash_table_lookup (pid_to_shared_area, GINT_TO_POINTER (pid));
	if (fp) {
		// A second counter for the same pid reuses the mapping and only raises the count; each
		// reference is matched by one predef_cleanup.
		fp->refcount++;
		return fp->page;
	}
	guint8 *page = (guint8 *) orva_shared_area_for_pid (GINT_TO_POINTER (pid));
	// Nothing is entered in the table on failure, so the next request for this pid tries to map
	// the page again.
	if (!page)
		return NULL;
	fp = (ForeignPage *) orvaeg_malloc0 (sizeof (ForeignPage));
	fp->page = page;
	fp->refcount = 1;
	orvaeg_g_hash_table_insert (pid_to_shared_area, GINT_TO_POINTER (pid), fp);
	return page;
}

/* The leading number of the instance, as strtol with base 0 reads it. */
static gboolean
parse_instance_number (OrvaString *instance, long *value)
{
	gchar *text = to_utf8 (instance);
	if (!text)
		return FALSE;
	char *end;
	// strtol reports overflow only through errno, so errno must be cleared first. Text after the
	// number is ignored, which lets "1234/name", as process_instance_name builds it, give 1234.
	// Base 0 also takes "0x10" as 16. "_Total" has no leading digits and fails.
	errno = 0;
	*value = strtol (text, &end, 0);
	gboolean ok = end != text && errno == 0;
	orvaeg_g_free (text);
	return ok;
}

// Chooses the functions and the arg for a predefined counter. The first four cases ask the system
// or the runtime; the remaining categories live in the counter block, either this process's (no
// instance) or another's (instance starting with a pid).
static OrvaPerfCounterImpl *
predef_impl (const PerfCategoryDesc *cat, const PerfCounterDesc *counter, OrvaString *instance)
{
	int id = counter->id;
	gboolean no_instance = !instance || instance->length == 0;
	long number;
	switch (category_id (cat)) {
	case CAT_PROCESSOR: {
		// -1 stands for no particular processor. It stays in place for a missing instance and for
		// one without a number, such as the "_Total" that orva_perfcounter_instance_names lists.
		gssize cpu = -1;
		if (!no_instance && parse_instance_number (instance, &number))
			cpu = number;
		return new_impl (sizeof (OrvaPerfCounterImpl), (cpu << 5) | id, get_cpu_counter, NULL, NULL);
	}
	case CAT_PROCESS: {
		// Two cases are kept apart here: -1 when no instance was given, which get_process_counter
		// refuses, and 0 when the instance does not start with a number.
		gssize pid = -1;
		if (!no_instance)
			pid = parse_instance_number (instance, &number) ? number : 0;
		return new_impl (sizeof (OrvaPerfCounterImpl), (pid << 5) | id, get_process_counter, NULL, NULL);
	}
	case CAT_ORVA_MEMORY:
		return new_impl (sizeof (OrvaPerfCounterImpl), id, orva_mem_counter, NULL, NULL);
	case CAT_NETWORK: {
		NetworkArg *arg = (NetworkArg *) orvaeg_malloc0 (sizeof (NetworkArg));
		arg->id = id;
		arg->name = instance ? to_utf8 (instance) : NULL;
		// Ensures that name is not NULL when it reaches orva_network_get_data, even if the
		// instance is null or cannot be converted.
		if (!arg->name)
			arg->name = orvaeg_strdup ("");
		return new_impl (sizeof (OrvaPerfCounterImpl), (gssize) arg, get_network_counter, NULL, network_cleanup);
	}
	default:
		break;
	}
	// Id above, category in the low 16 bits; the three functions for block counters take it apart
	// the same way.
	gssize arg = ((gssize) id << 16) | category_id (cat);
	if (no_instance) {
		// Called for its side effect: it makes orva_perfcounters point into the page, which the
		// functions stored below then use without a check.
		own_page ();
		return new_impl (sizeof (OrvaPerfCounterImpl), arg, predef_writable_counter, predef_writable_update, NULL);
	}
	gchar *text = to_utf8 (instance);
	// atoi stops at the '/' in "4321/name" and gives 4321. Text without a number gives 0.
	int pid = text ? atoi (text) : 0;
	orvaeg_g_free (text);
	guint8 *page;
	{
		// foreign_page_ref needs the lock for the table and the refcount; it is let go before the
		// record is allocated.
		PerfLock lock;
		page = foreign_page_ref (pid);
	}
	if (!page)
		return NULL;
	ForeignCounterImpl *f = (ForeignCounterImpl *) new_impl (sizeof (ForeignCounterImpl), arg, predef_readonly_counter,
	        NULL, predef_cleanup);
	f->counters = (OrvaPerfCounters *) (page + ORVA_PERF_BLOCK_OFFSET);
	f->pid = pid;
	return &f->impl;
}

/* The instance item of a custom category, made when it does not exist yet. */
static guint8 *
custom_instance (guint8 *page, const PerfCategoryView *cat, const char *name)
{
	PerfItem item;
	// The usual case, an existing instance, is settled here without the lock.
	if (find_custom_instance (page, cat, name, &item))
		return item.base;
	PerfLock lock;
	/* Another thread may have made it meanwhile. */
	if (find_custom_instance (page, cat, name, &item))
		return item.base;
	guint32 name_len = (guint32) strlen (name);
	// The name starts at 8, but 12 plus its length is rounded up, which leaves room for the NUL.
	// "web" with two counters gives round8 (15) = 16 for the values' start and 16 + 16 = 32 for
	// the size. custom_impl computes the start the same way, so the two must change together.
	guint32 data = round8 (CATEGORY_NAME_OFFSET + name_len);
	guint32 size = data + 8u * cat->num_counters;
	// The item's size field has 16 bits, and a larger size would be cut off.
	if (size > 0xffff)
		return NULL;
	guint32 off = find_room (page, size);
	if (!off)
		return NULL;
	guint8 *p = page + off;
	// Clears all but the kind byte, which is written last. Clearing matters when a deleted
	// category's space is reused: the values must start at 0 and not with old text.
	memset (p + 1, 0, size - 1);
	*(guint16 *) (p + 2) = (guint16) size;
	*(guint32 *) (p + 4) = cat->item.offset;
	memcpy (p + INSTANCE_NAME_OFFSET, name, name_len + 1);
	// Publishes the item. The release store keeps the size, category offset and name ahead of it
	// for readers that walk without the lock.
	__atomic_store_n (p, (guint8) KIND_INSTANCE, __ATOMIC_RELEASE);
	// Counts the new instance in the category's item. orva_perfcounter_category_del refuses a
	// category whose count is not 0, as its instances refer to it by offset.
	__atomic_add_fetch ((guint32 *) (cat->item.base + 8), 1, __ATOMIC_SEQ_CST);
	return p;
}

static OrvaPerfCounterImpl *
custom_impl (guint8 *page, const PerfCategoryView *cat, const PerfCounterView *counter, const guint8 *counter_at,
        OrvaString *instance)
{
	// A custom counter's value lives in an instance item, so without an instance there is nowhere
	// to read or write.
	if (!instance)
		return NULL;
	gchar *name = to_utf8 (instance);
	if (!name)
		return NULL;
	guint8 *inst = custom_instance (page, cat, name);
	orvaeg_g_free (name);
	if (!inst)
		return NULL;
	/* The value slot, checked against the instance item as another writer left it. */
	guint32 size = *(guint16 *) (inst + 2);
	// The name is measured within the item's size. For "web" in an item of 32 bytes, the counter
	// with seq 1 gets slot 16 + 8 = 24, and 24 + 8 = 32 just fits; seq 2 would be refused.
	guint32 name_len = (guint32) strnlen ((const char *) inst + INSTANCE_NAME_OFFSET, size - INSTANCE_NAME_OFFSET);
	guint32 slot = round8 (CATEGORY_NAME_OFFSET + name_len) + 8u * counter->seq;
	if (slot + 8 > size)
		return NULL;
	CustomCounterImpl *c = (CustomCounterImpl *) new_impl (sizeof (CustomCounterImpl), (gssize) (inst + slot),
	        custom_writable_counter, custom_writable_update, NULL);
	c->instance = inst;
	c->counter = counter_at;
	return &c->impl;
}

/* ---- interfaces ---- */

extern "C" {

// Makes the record behind a managed counter, which the caller later passes to
// orva_perfcounter_free_data. Predefined names are tried first, so a custom category of the same
// name is not reached. NULL means an unknown name, a remote machine or an instance that could not
// be set up; *type and *custom may be unset then.
gpointer
orva_perfcounter_get_impl (OrvaString *category, OrvaString *counter, OrvaString *instance, OrvaString *machine,
        gint32 *type, OrvaBoolean *custom)
{
	if (!category || !counter || !is_local_machine (machine))
		return NULL;
	const PerfCategoryDesc *cat = find_predef_category (category);
	if (cat) {
		*custom = FALSE;
		const PerfCounterDesc *desc = find_predef_counter (cat, counter);
		if (!desc)
			return NULL;
		*type = (gint32) desc->type;
		return predef_impl (cat, desc, instance);
	}
	guint8 *page = own_page ();
	gchar *cat_name = to_utf8 (category);
	gchar *counter_name = to_utf8 (counter);
	OrvaPerfCounterImpl *impl = NULL;
	PerfCategoryView view;
	PerfCounterView cview;
	if (cat_name && counter_name && find_custom_category (page, cat_name, &view)) {
		*custom = TRUE;
		if (find_custom_counter (&view, counter_name, &cview)) {
			*type = (gint32) simple_type_code (cview.type_index);
			// The type and sequence bytes sit right before the name, so name - 2 is the counter's
			// start in the page. The pointer remains good after the converted names are freed,
			// because cview refers to the page.
			impl = custom_impl (page, &view, &cview, (const guint8 *) cview.name - 2, instance);
		}
	}
	orvaeg_g_free (cat_name);
	orvaeg_g_free (counter_name);
	return impl;
}

// Runs the record's own sample function. With only_value set, the time stamps and base value are
// left as the caller had them; the counter type is filled either way.
OrvaBoolean
orva_perfcounter_get_sample (gpointer impl, OrvaBoolean only_value, OrvaPerfCounterSample *sample)
{
	OrvaPerfCounterImpl *i = (OrvaPerfCounterImpl *) impl;
	if (!i || !i->sample)
		return FALSE;
	return i->sample (i, only_value, sample);
}

gint64
orva_perfcounter_update_value (gpointer impl, OrvaBoolean do_incr, gint64 value)
{
	OrvaPerfCounterImpl *i = (OrvaPerfCounterImpl *) impl;
	// Counters without an update function, such as processor, process, memory, network and other
	// processes' counters, ignore the write and report 0.
	if (!i || !i->update)
		return 0;
	return i->update (i, do_incr, value);
}

void
orva_perfcounter_free_data (gpointer impl)
{
	OrvaPerfCounterImpl *i = (OrvaPerfCounterImpl *) impl;
	if (!i)
		return;
	// The cleanup reads the record, so it must run before the record is freed.
	if (i->cleanup)
		i->cleanup (i);
	orvaeg_g_free (i);
}

OrvaBoolean
orva_perfcounter_category_del (OrvaString *name)
{
	if (!name || find_predef_category (name))
		return FALSE;
	gchar *text = to_utf8 (name);
	if (!text)
		return FALSE;
	// Fetched before the lock is taken, since a first call sets up the page under that same lock.
	guint8 *page = own_page ();
	gboolean res = FALSE;
	{
		PerfLock lock;
		PerfCategoryView view;
		// The search, the count test and the marking share one hold of the lock. custom_instance
		// holds it too while it adds an instance and raises the count, so the count cannot change
		// between the test and the store.
		if (find_custom_category (page, text, &view) && *(guint32 *) (view.item.base + 8) == 0) {
			// Only the kind changes. The size stays valid, so readers in the middle of a walk
			// still step over the item.
			__atomic_store_n (view.item.base, (guint8) KIND_DELETED, __ATOMIC_RELEASE);
			res = TRUE;
		}
	}
	orvaeg_g_free (text);
	return res;
}

// Returns null for an unknown category, which differs from a category that has an empty help text.
OrvaString *
orva_perfcounter_category_help (OrvaString *category, OrvaString *machine)
{
	if (!category || !is_local_machine (machine))
		return NULL;
	const PerfCategoryDesc *cat = find_predef_category (category);
	if (cat)
		return new_string (cat->help);
	gchar *text = to_utf8 (category);
	OrvaString *res = NULL;
	PerfCategoryView view;
	if (text && find_custom_category (own_page (), text, &view))
		res = new_string (view.help);
	orvaeg_g_free (text);
	return res;
}

// With a null counter this asks about the category alone; otherwise the counter must exist in it
// as well.
OrvaBoolean
orva_perfcounter_category_exists (OrvaString *counter, OrvaString *category, OrvaString *machine)
{
	if (!category || !is_local_machine (machine))
		return FALSE;
	const PerfCategoryDesc *cat = find_predef_category (category);
	if (cat)
		return !counter || find_predef_counter (cat, counter) != NULL;
	gchar *cat_name = to_utf8 (category);
	gchar *counter_name = counter ? to_utf8 (counter) : NULL;
	gboolean res = FALSE;
	PerfCategoryView view;
	PerfCounterView cview;
	if (cat_name && find_custom_category (own_page (), cat_name, &view)) {
		// Tests the argument and not the converted name: a counter name that cannot be converted
		// must give FALSE and not pass for "no counter given".
		if (!counter)
			res = TRUE;
		else if (counter_name)
			res = find_custom_counter (&view, counter_name, &cview);
	}
	orvaeg_g_free (cat_name);
	orvaeg_g_free (counter_name);
	return res;
}

/* System.Diagnostics.CounterCreationData as our System.dll lays it out. */
typedef struct {
	// The fields must keep the order and sizes of the managed class, as orva_perfcounter_create
	// reads the objects directly through this struct.
	OrvaObject object;
	OrvaString *name;
	OrvaString *help;
	gint32 type;
} OrvaCounterCreationData;

// Adds a custom category in two stages: the texts are converted and measured first, without the
// lock, and then the item is written in one go under it. A null entry, unconvertible text, more
// than 255 counters or a full page gives FALSE and leaves the page unchanged.
OrvaBoolean
orva_perfcounter_create (OrvaString *category, OrvaString *help, gint32 type, OrvaArray *items)
{
	if (!category || !help || !items)
		return FALSE;
	guint32 count = (guint32) items->max_length;
	gchar *name = to_utf8 (category);
	gchar *chelp = to_utf8 (help);
	// The extra element avoids a request for 0 bytes when there are no counters. Zeroed arrays let
	// the cleanup loop at the end run over the full count, even when conversion stopped early.
	gchar **names = (gchar **) orvaeg_malloc0 ((count + 1) * sizeof (gchar *));
	gchar **helps = (gchar **) orvaeg_malloc0 ((count + 1) * sizeof (gchar *));
	guint8 *types = (guint8 *) orvaeg_malloc0 (count + 1);
	// A counter's sequence number is stored in one byte, which limits the count.
	gboolean ok = name && chelp && count <= 0xff;
	guint64 size = 0;
	if (ok) {
		// Fixed part, two texts and their NULs; each counter then adds 4 for its type byte,
		// sequence byte and two NULs. "Shop" with help "x" is 12 + 5 + 2 = 19, and one counter
		// "Hits" with help "h" adds 9, giving 28, rounded up to 32.
		size = CATEGORY_NAME_OFFSET + strlen (name) + strlen (chelp) + 2;
		for (guint32 i = 0; ok && i < count; i++) {
			OrvaCounterCreationData *data = ((OrvaCounterCreationData **) items->vector) [i];
			if (!data || !data->name || !data->help) {
				ok = FALSE;
				break;
			}
			names [i] = to_utf8 (data->name);
			helps [i] = to_utf8 (data->help);
			types [i] = type_to_simple_type ((guint32) data->type);
			ok = names [i] && helps [i];
			if (ok)
				size += 4 + strlen (names [i]) + strlen (helps [i]);
		}
		size = (size + 7) & ~(guint64) 7;
		// The sum is kept in 64 bits until this test, so long texts cannot wrap it into a small
		// size before it is cut to 16 bits.
		ok = ok && size <= 0xffff;
	}
	gboolean res = FALSE;
	if (ok) {
		guint8 *page = own_page ();
		PerfLock lock;
		guint32 off = find_room (page, (guint32) size);
		if (off) {
			guint8 *p = page + off;
			memset (p + 1, 0, (size_t) size - 1);
			// The header's extra byte carries the category type. The fields after it are the item
			// size, the counter count, the value bytes per instance (8 for each counter) and the
			// instance count, which starts at 0.
			p [1] = (guint8) type;
			*(guint16 *) (p + 2) = (guint16) size;
			*(guint16 *) (p + 4) = (guint16) count;
			*(guint16 *) (p + 6) = (guint16) (8 * count);
			*(guint32 *) (p + 8) = 0;
			guint8 *w = p + CATEGORY_NAME_OFFSET;
			// stpcpy returns the address of the NUL it wrote, so one more is where the next text
			// begins. This order of texts is the one category_view and next_counter expect.
			w = (guint8 *) stpcpy ((char *) w, name) + 1;
			w = (guint8 *) stpcpy ((char *) w, chelp) + 1;
			for (guint32 i = 0; i < count; i++) {
				*w++ = types [i];
				*w++ = (guint8) i;
				w = (guint8 *) stpcpy ((char *) w, names [i]) + 1;
				w = (guint8 *) stpcpy ((char *) w, helps [i]) + 1;
			}
			// Written last: until now a lock-free reader does not take the space for a category.
			__atomic_store_n (p, (guint8) KIND_CATEGORY, __ATOMIC_RELEASE);
			res = TRUE;
		}
	}
	for (guint32 i = 0; i < count; i++) {
		orvaeg_g_free (names [i]);
		orvaeg_g_free (helps [i]);
	}
	orvaeg_g_free (names);
	orvaeg_g_free (helps);
	orvaeg_g_free (types);
	orvaeg_g_free (name);
	orvaeg_g_free (chelp);
	return res;
}

OrvaBoolean
orva_perfcounter_instance_exists (OrvaString *instance, OrvaString *category, OrvaString *machine)
{
	(void) machine;
	// Predefined categories answer FALSE here whatever the instance; their instances are
	// processes, processors and interfaces, not items in the page.
	if (!instance || !category || find_predef_category (category))
		return FALSE;
	gchar *cat_name = to_utf8 (category);
	gchar *inst_name = to_utf8 (instance);
	guint8 *page = own_page ();
	gboolean res = FALSE;
	PerfCategoryView view;
	PerfItem item;
	if (cat_name && inst_name && find_custom_category (page, cat_name, &view))
		res = find_custom_instance (page, &view, inst_name, &item);
	orvaeg_g_free (cat_name);
	orvaeg_g_free (inst_name);
	return res;
}

// Lists the predefined names in table order and then the custom ones, from the last item in the
// page back to the first.
OrvaArray *
orva_perfcounter_category_names (OrvaString *machine)
{
	if (!is_local_machine (machine))
		return empty_array ();
	OrvaegPtrArray *names = orvaeg_g_ptr_array_new ();
	guint8 *page = own_page ();
	{
		// The names are copied under the lock and the managed array is built after it is released,
		// so no managed allocation happens while this leaf lock is held.
		PerfLock lock;
		for (int i = 0; i < NUM_CATEGORIES; i++)
			orvaeg_g_ptr_array_add (names, orvaeg_strdup (predef_categories [i].name));
		OrvaegPtrArray *custom = orvaeg_g_ptr_array_new ();
		guint32 off = ORVA_PERF_ITEMS_OFFSET;
		PerfItem item;
		PerfCategoryView view;
		while (next_item (page, &off, &item))
			if (item.kind == KIND_CATEGORY && category_view (&item, &view))
				orvaeg_g_ptr_array_add (custom, orvaeg_strdup (view.name));
		// Moves the pointers over in reverse order; the strings now belong to names, and just the
		// helper array is freed after it.
		for (guint i = custom->len; i > 0; i--)
			orvaeg_g_ptr_array_add (names, orvaeg_g_ptr_array_index (custom, i - 1));
		orvaeg_g_ptr_array_free (custom, TRUE);
	}
	OrvaArray *res = string_array (names);
	for (guint i = 0; i < names->len; i++)
		orvaeg_g_free (orvaeg_g_ptr_array_index (names, i));
	orvaeg_g_ptr_array_free (names, TRUE);
	return res;
}

// Takes over both the array and its strings: they are copied into managed strings first and then
// freed, so the caller must not use them again.
static OrvaArray *
array_and_free (OrvaegPtrArray *texts)
{
	OrvaArray *res = string_array (texts);
	for (guint i = 0; i < texts->len; i++)
		orvaeg_g_free (orvaeg_g_ptr_array_index (texts, i));
	orvaeg_g_ptr_array_free (texts, TRUE);
	return res;
}

OrvaArray *
orva_perfcounter_counter_names (OrvaString *category, OrvaString *machine)
{
	if (!category || !is_local_machine (machine))
		return empty_array ();
	OrvaegPtrArray *names = orvaeg_g_ptr_array_new ();
	const PerfCategoryDesc *cat = find_predef_category (category);
	if (cat) {
		// The next row marks the end: for ".NET CLR Exceptions" that is rows 22 to 26, five names.
		for (int i = category_first_counter (cat); i < category_first_counter (cat + 1); i++)
			orvaeg_g_ptr_array_add (names, orvaeg_strdup (predef_counters [i].name));
		return array_and_free (names);
	}
	gchar *text = to_utf8 (category);
	if (text) {
		guint8 *page = own_page ();
		// The lock lasts until the end of this block, so it is released before array_and_free
		// allocates managed objects.
		PerfLock lock;
		PerfCategoryView view;
		PerfCounterView cview;
		if (find_custom_category (page, text, &view)) {
			guint32 off = view.counters_offset;
			for (int i = 0; i < view.num_counters && next_counter (&view, &off, &cview); i++)
				orvaeg_g_ptr_array_add (names, orvaeg_strdup (cview.name));
		}
	}
	orvaeg_g_free (text);
	return array_and_free (names);
}

// Builds "1234/name". The number comes first because predef_impl reads the pid back from the front
// of the instance name. The buffer starts empty and its last byte is forced to 0, so it is
// terminated however much the query writes.
static char *
process_instance_name (gpointer pid)
{
	char buf [128];
	buf [0] = 0;
	orva_process_get_name (pid, buf, sizeof (buf));
	buf [sizeof (buf) - 1] = 0;
	return orvaeg_g_strdup_printf ("%d/%s", GPOINTER_TO_INT (pid), buf);
}

// For a predefined category the instances come from the system, according to its instance kind;
// for a custom one they are the instance items in the page. An unknown category gives an empty
// array.
OrvaArray *
orva_perfcounter_instance_names (OrvaString *category, OrvaString *machine)
{
	if (!category || !is_local_machine (machine))
		return empty_array ();
	OrvaegPtrArray *names = orvaeg_g_ptr_array_new ();
	const PerfCategoryDesc *cat = find_predef_category (category);
	if (cat) {
		switch (category_instance_kind (cat)) {
		case INST_PROCESS: {
			int n = 0;
			gpointer *pids = orva_process_list (&n);
			for (int i = 0; pids && i < n; i++)
				orvaeg_g_ptr_array_add (names, process_instance_name (pids [i]));
			orvaeg_g_free (pids);
			break;
		}
		case INST_CPU: {
			orvaeg_g_ptr_array_add (names, orvaeg_strdup ("_Total"));
			int n = orva_cpu_count ();
			for (int i = 0; i < n; i++)
				orvaeg_g_ptr_array_add (names, orvaeg_g_strdup_printf ("%d", i));
			break;
		}
		case INST_ORVA_PROCESS: {
			int capacity = 128;
			gpointer *pids = NULL;
			int n;
			for (;;) {
				pids = (gpointer *) orvaeg_realloc (pids, (size_t) capacity * sizeof (gpointer));
				n = orva_shared_area_instances (pids, capacity);
				// A completely filled buffer may mean that some processes did not fit, so a result
				// counts as complete only when there is space left: 128 entries returned for a
				// capacity of 128 lead to another try with 256.
				if (n < capacity)
					break;
				capacity *= 2;
			}
			for (int i = 0; i < n; i++)
				orvaeg_g_ptr_array_add (names, process_instance_name (pids [i]));
			orvaeg_g_free (pids);
			break;
		}
		case INST_NETWORK: {
			int n = 0;
			char **list = orva_networkinterface_list (&n);
			// The strings are handed over without copying. array_and_free releases them later, so
			// only the list itself is freed here.
			for (char **p = list; p && *p; p++)
				orvaeg_g_ptr_array_add (names, *p);
			orvaeg_g_free (list);
			break;
		}
		default:
			break;
		}
		return array_and_free (names);
	}
	gchar *text = to_utf8 (category);
	guint8 *page = own_page ();
	PerfCategoryView view;
	if (text && find_custom_category (page, text, &view)) {
		OrvaegPtrArray *found = orvaeg_g_ptr_array_new ();
		guint32 off = ORVA_PERF_ITEMS_OFFSET;
		PerfItem item;
		while (next_item (page, &off, &item)) {
			// Matches by the category's offset, as in find_custom_instance, but collects the names
			// instead of stopping at one.
			if (item.kind != KIND_INSTANCE || *(guint32 *) (item.base + 4) != view.item.offset)
				continue;
			guint32 next;
			const char *iname = item_text (&item, INSTANCE_NAME_OFFSET, &next);
			if (iname)
				orvaeg_g_ptr_array_add (found, orvaeg_strdup (iname));
		}
		// Reverses the page order, as orva_perfcounter_category_names does for custom categories.
		for (guint i = found->len; i > 0; i--)
			orvaeg_g_ptr_array_add (names, orvaeg_g_ptr_array_index (found, i - 1));
		orvaeg_g_ptr_array_free (found, TRUE);
	}
	orvaeg_g_free (text);
	return array_and_free (names);
}

} // extern "C"
