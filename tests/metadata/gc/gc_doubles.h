// Test doubles of the object model the collector interface reads, and what the tests use of
// them: fake classes, vtables and domains, objects allocated from the real collector, and a
// record of the collector events passed to the profiler.
#pragma once

#include "metadata/runtime/domain.h"

#include <atomic>

#include "metadata/types/class-internals.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/gc/gc-services.h"

// Runtime code reads domain fields (the pre-allocated exceptions) at their real offsets: the fake
// is as large as the real record, and zeroed.
struct FakeDomain {
	gint32 id;
	char rest [sizeof (OrvaDomain)];
};

struct FakeClass {
	const char *name_space;
	const char *name;
	guint32 flags; // TypeAttributes; 0x18 masks the layout
	int rank;
	gint32 instance_size; // header included
	gint32 value_size;
};

struct FakeVTable {
	FakeClass *klass;
	FakeDomain *domain;
	guint8 gc_bits;
};

// An object: the header, then a magic word and room for references.
struct FakeObject {
	OrvaObject header;
	guint32 magic;
	gpointer refs [3];
};

extern FakeDomain root_domain, other_domain;
extern FakeClass plain_class, sequential_class, string_class, array_class, list_item_class, toggle_class;
extern FakeVTable plain_vtable, plain_vtable_other, sequential_vtable, string_vtable, array_vtable,
        toggle_vtable;
extern FakeDomain *current_domain;
extern std::atomic<bool> shutting_down;

// Thread and context records sized as the class library lays them out.
enum {
	INTERNAL_THREAD_SIZE = 176,
	CONTEXT_SIZE = 20
};
extern OrvaInternalThread *current_internal_thread;
extern OrvaAppContext *current_context;

// Starts the collector, the handle tables and the thread table once per process.
void gc_test_init ();
OrvaObject *new_object (FakeVTable *vtable, guint32 magic = 0x5eed);

// Collector events seen by the profiler, in order.
enum { MAX_EVENTS = 4096 };
extern std::atomic<int> event_count;
extern int events [MAX_EVENTS];
// Called for each collector event after it was recorded (under the collector's lock).
extern void (*volatile on_gc_event) (int event);
