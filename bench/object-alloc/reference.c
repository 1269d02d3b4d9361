/* Reference: the collector called directly with the same sizes, descriptor and stores.
 * Usage: reference COUNT */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <gc/gc.h>
#include <gc/gc_gcj.h>
#include <gc/gc_typed.h>

/* Times two allocation loops against the collector: typed 16-byte objects, then pointer-free
   12-byte boxes. A typed object's first word points to this structure, and the collector reads the
   mark descriptor from its second word, so descr must stay there. */
struct vtable {
	void *klass;
	GC_descr descr;
};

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
	GC_INIT ();
	GC_init_gcj_malloc (5, NULL);

	static struct vtable small_vt, int_vt;
	/* Bit 2 marks word 2 as the only one of the first three words that holds a reference. */
	GC_word bitmap = 1u << 2;
	small_vt.descr = GC_make_descriptor (&bitmap, 3);

	uint32_t checksum = 0;
	struct timespec t0;
	clock_gettime (CLOCK_MONOTONIC, &t0);
	for (uint32_t i = 0; i < count; ++i) {
		void **o = GC_gcj_malloc (16, &small_vt);
		/* Adds 2 per object: one for the vtable pointer, one for memory that arrives cleared. */
		checksum += (o [0] == &small_vt) + (((int32_t *) o) [3] == 0);
	}
	double objects = seconds_since (&t0);

	clock_gettime (CLOCK_MONOTONIC, &t0);
	for (uint32_t i = 0; i < count; ++i) {
		void **b = GC_malloc_atomic (12);
		/* GC_malloc_atomic does not clear memory, so both header words are written by hand. */
		b [0] = &int_vt;
		b [1] = NULL;
		*(int32_t *) (b + 2) = (int32_t) i;
		checksum += *(uint32_t *) (b + 2) + (b [0] == &int_vt);
	}
	double boxes = seconds_since (&t0);
	printf ("checksum %u\nobjects seconds %.3f\nboxes seconds %.3f\n", checksum, objects, boxes);
	return 0;
}

/* The leak checker cannot stop the world under the emulator. */
const char *
__asan_default_options (void)
{
	return "detect_leaks=0";
}
