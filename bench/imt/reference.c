/* Reference: the same chains as Imt.cs, each call through its class's table of function pointers
   (the collision case makes two calls per element, as the program does).
   Usage: reference slot|collision|generic [COUNT] [ROUNDS] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Threads a value through a chain of objects, where a step is an indirect call through the
   object's class table, and mixes the outcome of a round into a checksum. An object holds an
   operand and a pointer to one of three classes, which implement the same three operations
   differently. The first program argument selects between one apply call per object and an add
   followed by a mul. */
struct object;

struct object_class {
	uint32_t (*apply) (const struct object *o, uint32_t x);
	uint32_t (*add) (const struct object *o, uint32_t x);
	uint32_t (*mul) (const struct object *o, uint32_t x);
};

struct object {
	const struct object_class *klass;
	uint32_t k;
};

static uint32_t
first_apply (const struct object *o, uint32_t x)
{
	return x + o->k;
}
static uint32_t
first_add (const struct object *o, uint32_t x)
{
	return x + o->k;
}
static uint32_t
first_mul (const struct object *o, uint32_t x)
{
	return x * o->k;
}
static uint32_t
second_apply (const struct object *o, uint32_t x)
{
	return x * o->k;
}
static uint32_t
second_add (const struct object *o, uint32_t x)
{
	return x ^ o->k;
}
static uint32_t
second_mul (const struct object *o, uint32_t x)
{
	return x * o->k + 1;
}
static uint32_t
third_apply (const struct object *o, uint32_t x)
{
	return x ^ o->k;
}
static uint32_t
third_add (const struct object *o, uint32_t x)
{
	return (x >> 3) + o->k;
}
static uint32_t
third_mul (const struct object *o, uint32_t x)
{
	return (x * o->k) ^ 5;
}

/* The initialisers are positional, so each row must keep the member order of object_class: apply,
   add, mul. */
static const struct object_class classes [3] = {
	{ first_apply, first_add, first_mul },
	{ second_apply, second_add, second_mul },
	{ third_apply, third_add, third_mul },
};

int
main (int argc, char **argv)
{
	const char *kind = argc > 1 ? argv [1] : "slot";
	int count = argc > 2 ? atoi (argv [2]) : 1000;
	int rounds = argc > 3 ? atoi (argv [3]) : 10000;
	/* A word other than slot or collision gives 2, which runs the same loop as 0. */
	int mode = !strcmp (kind, "slot") ? 0 : !strcmp (kind, "collision") ? 1 :
	                                                                      2;
	struct object **objects = malloc (sizeof (struct object *) * count);
	for (int i = 0; i < count; i++) {
		struct object *o = malloc (sizeof (struct object));
		/* The shifted term keeps the classes from repeating every three objects: i = 6, 7, 8, 9
		   gives 0, 1, 0, 2. */
		o->klass = &classes [(i ^ (i >> 3)) % 3];
		/* The operands are odd, so multiplying by one modulo 2^32 loses no information from the
		   accumulator. */
		o->k = (uint32_t) i * 2 + 1;
		objects [i] = o;
	}
	uint32_t checksum = 0;
	for (int r = 0; r < rounds; r++) {
		uint32_t acc = (uint32_t) r;
		if (mode == 1) {
			/* add runs first and its result is the argument of mul. Object 1 has the second class
			   and k = 3, so an accumulator of 2 becomes 2 ^ 3 = 1 and then 1 * 3 + 1 = 4. */
			for (int i = 0; i < count; i++)
				acc = objects [i]->klass->mul (objects [i], objects [i]->klass->add (objects [i], acc));
		} else {
			/* The generic virtual method computes what the one-slot method does. */
			for (int i = 0; i < count; i++)
				acc = objects [i]->klass->apply (objects [i], acc);
		}
		checksum = checksum * 31 + acc;
	}
	printf ("checksum %u\n", checksum);
	for (int i = 0; i < count; i++)
		free (objects [i]);
	free (objects);
	return 0;
}
