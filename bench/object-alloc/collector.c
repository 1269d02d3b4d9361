/* The collector as the runtime starts it (typed allocation enabled with the same mark-procedure
 * index) and its three allocation entry points as the runtime's collector interface defines them. */
#include <gc/gc.h>
#include <gc/gc_gcj.h>
#include <gc/gc_typed.h>

void
bench_collector_init (void)
{
	GC_INIT ();
	GC_init_gcj_malloc (5, NULL);
}

void *
bench_make_descriptor (GC_word *bitmap, int numbits)
{
	return (void *) GC_make_descriptor (bitmap, numbits);
}

void *
orva_gc_alloc_typed (size_t size, void *vtable)
{
	return GC_gcj_malloc (size, vtable);
}
void *
orva_gc_alloc_conservative (size_t size)
{
	return GC_malloc (size);
}
void *
orva_gc_alloc_ptrfree (size_t size)
{
	return GC_malloc_atomic (size);
}

/* The leak checker cannot stop the world under the emulator. */
const char *
__asan_default_options (void)
{
	return "detect_leaks=0";
}
