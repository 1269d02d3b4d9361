/* Reference: the same control flow with setjmp/longjmp, each error a collector-allocated object.
 * Usage: reference [COUNT] */
#include <gc/gc.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Raises errors by longjmp: for three of every four i, inner allocates one of these, publishes it
   in current and jumps past outer to the setjmp in main. For the fourth, the value returns
   normally. */
struct error {
	const void *type;
	void *lock;
	int code;
};

static const char error_type = 0;
static jmp_buf *handler;
static struct error *volatile current;

static int __attribute__ ((noinline)) inner (int i)
{
	if ((i & 3) != 3) {
		struct error *e = GC_MALLOC (sizeof (struct error));
		e->type = &error_type;
		e->code = i & 255;
		current = e;
		longjmp (*handler, 1);
	}
	return i;
}

static int __attribute__ ((noinline)) outer (int i)
{
	return inner (i) + 1;
}

int
main (int argc, char **argv)
{
	GC_INIT ();
	int count = argc > 1 ? atoi (argv [1]) : 100000;
	/* C keeps a local changed after setjmp intact across longjmp only if it is volatile. */
	volatile uint32_t checksum = 0;
	for (int i = 0; i < count; i++) {
		jmp_buf here;
		handler = &here;
		if (setjmp (here) == 0)
			checksum = checksum * 31 + (uint32_t) outer (i);
		else
			checksum = checksum * 7 + (uint32_t) current->code;
	}
	printf ("checksum %u\n", checksum);
	return 0;
}
