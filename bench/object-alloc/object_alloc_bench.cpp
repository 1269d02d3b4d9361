// Allocation through the helpers generated code calls: a small object with one reference through
// orva_object_new_fast (typed, the descriptor read from the vtable) and an Int32 box through
// orva_object_new_ptrfree_box with its value stored. Usage: bench_object_alloc COUNT
// The class records are bare: the benchmark needs no metadata, only the collector. The helpers
// are the runtime's own source; the collector's entry points come from collector.c, the same
// one-line calls as the runtime's collector interface, compiled apart so each costs a call there
// too.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "metadata/runtime/object-fast.cpp"

extern "C" void bench_collector_init (void);
extern "C" void *bench_make_descriptor (gsize *bitmap, int numbits);

static double
seconds_since (const struct timespec *t0)
{
	struct timespec t1;
	clock_gettime (CLOCK_MONOTONIC, &t1);
	return (t1.tv_sec - t0->tv_sec) + (t1.tv_nsec - t0->tv_nsec) / 1e9;
}

int
main (int argc, char **argv)
{
	uint32_t count = argc > 1 ? (uint32_t) atoi (argv [1]) : 10000000;
	bench_collector_init ();

	// 16 bytes: the header, one reference (word 2) and an int.
	static OrvaClass small_class;
	small_class.instance_size = 16;
	small_class.has_references = 1;
	OrvaVTable *small_vt = (OrvaVTable *) orvaeg_malloc0 (sizeof (OrvaVTable));
	small_vt->klass = &small_class;
	gsize bitmap = 1u << 2;
	small_vt->gc_descriptor = bench_make_descriptor (&bitmap, 3);

	// 12 bytes: the header and the Int32.
	static OrvaClass int_class;
	int_class.instance_size = 12;
	int_class.valuetype = 1;
	OrvaVTable *int_vt = (OrvaVTable *) orvaeg_malloc0 (sizeof (OrvaVTable));
	int_vt->klass = &int_class;

	uint32_t checksum = 0;
	struct timespec t0;
	clock_gettime (CLOCK_MONOTONIC, &t0);
	for (uint32_t i = 0; i < count; ++i) {
		OrvaObject *o = orva_object_new_fast (small_vt);
		checksum += (o->vtable == small_vt) + (((gint32 *) o) [3] == 0);
	}
	double objects = seconds_since (&t0);

	clock_gettime (CLOCK_MONOTONIC, &t0);
	for (uint32_t i = 0; i < count; ++i) {
		OrvaObject *b = orva_object_new_ptrfree_box (int_vt);
		*(gint32 *) (b + 1) = (gint32) i;
		checksum += *(guint32 *) (b + 1) + (b->vtable == int_vt);
	}
	double boxes = seconds_since (&t0);
	printf ("checksum %u\nobjects seconds %.3f\nboxes seconds %.3f\n", checksum, objects, boxes);
	return 0;
}
