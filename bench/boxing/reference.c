/* Reference: the same ring loop, each box a 12-byte object (type word, lock word, value) from the
 * collector. Usage: reference [COUNT] */
#include <gc/gc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

struct box {
	const void *type;
	void *lock;
	int32_t value;
};

static const char int_type = 0;

static struct box *
box_int (int32_t v)
{
	struct box *b = GC_MALLOC (sizeof (struct box));
	b->type = &int_type;
	b->value = v;
	return b;
}

int
main (int argc, char **argv)
{
	int count = argc > 1 ? atoi (argv [1]) : 20000000;
	GC_INIT ();
	struct box **ring = GC_MALLOC (64 * sizeof (struct box *));
	for (int i = 0; i < 64; i++)
		ring [i] = box_int (0);
	uint32_t checksum = 0;
	for (int i = 0; i < count; i++) {
		ring [i & 63] = box_int (i * 3 + 1);
		struct box *b = ring [(i * 5) & 63];
		if (b->type != &int_type)
			abort ();
		checksum += (uint32_t) b->value;
	}
	printf ("checksum %u\n", checksum);
	return 0;
}
