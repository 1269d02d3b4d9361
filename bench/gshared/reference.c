/* Reference: the same work, each instantiation's statics reached through a descriptor pointer.
   Usage: reference [COUNT] [ROUNDS] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Runs a chain of small updates over two tallies and two scalers, which share their functions and
   differ only in the static record passed in. The accumulator passes through four calls per
   element and restarts from the round number, while the tallies keep growing across rounds. */
struct tally {
	uint32_t total;
};
struct scaler {
	uint32_t factor;
};

static struct tally tally_a, tally_b;
static struct scaler scaler_a = { 3 }, scaler_b = { 3 };

/* Kept out of line so that the record is reached through the pointer argument. */
__attribute__ ((noinline)) static uint32_t
mix (struct tally *t, uint32_t acc, uint32_t k)
{
	t->total += k;
	return (acc ^ t->total) + 7;
}

__attribute__ ((noinline)) static uint32_t
apply (const struct scaler *s, uint32_t acc, uint32_t k)
{
	return acc * s->factor + k;
}

int
main (int argc, char **argv)
{
	int count = argc > 1 ? atoi (argv [1]) : 1000;
	int rounds = argc > 2 ? atoi (argv [2]) : 10000;
	/* Both scalers start at 3, so they differ only after this store. */
	scaler_b.factor = 5;
	uint32_t checksum = 0;
	for (int r = 0; r < rounds; r++) {
		uint32_t acc = (uint32_t) r;
		for (int i = 0; i < count; i++) {
			uint32_t k = (uint32_t) i;
			acc = mix (&tally_a, acc, k);
			acc = mix (&tally_b, acc, k + 1);
			acc = apply (&scaler_a, acc, k);
			acc = apply (&scaler_b, acc, k + 2);
		}
		checksum = checksum * 31 + acc;
	}
	printf ("checksum %u\n", checksum);
	return 0;
}
