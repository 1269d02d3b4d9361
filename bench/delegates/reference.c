/* Reference: the same step called through a function pointer with its context.
 * Usage: reference [COUNT] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

struct mixer {
	uint32_t factor;
};

struct step {
	void *target;
	uint32_t (*method) (void *target, uint32_t x);
};

static uint32_t
mix (void *target, uint32_t x)
{
	return x * ((struct mixer *) target)->factor + 1;
}

int
main (int argc, char **argv)
{
	int count = argc > 1 ? atoi (argv [1]) : 10000000;
	static struct mixer m = { 2654435761u };
	struct step *volatile sp = &(struct step){ &m, mix };
	struct step *s = sp;
	uint32_t x = 0;
	for (int i = 0; i < count; i++)
		x = s->method (s->target, x);
	printf ("checksum %u\n", x);
	return 0;
}
