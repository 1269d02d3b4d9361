/* Reference: the same chain of steps, each called through its class's table of function pointers
   (the C form of an interface call and a virtual call alike). Usage: reference [COUNT] [ROUNDS] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

struct step;

struct step_class {
	uint32_t (*apply) (const struct step *s, uint32_t x);
};

struct step {
	const struct step_class *klass;
	uint32_t k;
};

static uint32_t
add_apply (const struct step *s, uint32_t x)
{
	return x + s->k;
}
static uint32_t
mul_apply (const struct step *s, uint32_t x)
{
	return x * s->k;
}
static uint32_t
xor_apply (const struct step *s, uint32_t x)
{
	return x ^ s->k;
}
static uint32_t
shift_apply (const struct step *s, uint32_t x)
{
	return (x >> 3) + s->k;
}

static const struct step_class classes [4] = { { add_apply }, { mul_apply }, { xor_apply }, { shift_apply } };

int
main (int argc, char **argv)
{
	int count = argc > 1 ? atoi (argv [1]) : 1000;
	int rounds = argc > 2 ? atoi (argv [2]) : 10000;
	struct step **steps = malloc (sizeof (struct step *) * count);
	for (int i = 0; i < count; i++) {
		struct step *s = malloc (sizeof (struct step));
		s->klass = &classes [(i ^ (i >> 3) ^ (i >> 5)) & 3];
		s->k = (uint32_t) i * 2 + 1;
		steps [i] = s;
	}
	uint32_t checksum = 0;
	for (int r = 0; r < rounds; r++) {
		uint32_t acc = (uint32_t) r;
		for (int i = 0; i < count; i++)
			acc = steps [i]->klass->apply (steps [i], acc);
		checksum = checksum * 31 + acc;
	}
	printf ("checksum %u\n", checksum);
	for (int i = 0; i < count; i++)
		free (steps [i]);
	free (steps);
	return 0;
}
