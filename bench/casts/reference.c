/* Reference: the same tests on type tags, a subclass test being a compare of the ancestor at the
 * target's depth. Usage: reference [COUNT] [ROUNDS] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Tests objects against types in constant time. A type record lists its ancestors from the root
   down to itself, indexed by depth, so a subclass test needs one depth check and one pointer
   compare instead of a walk up a chain. The main loop makes two subclass tests and two exact tests
   on each object, and the checksum weights the four hit counts differently. */
struct type {
	int depth;
	const struct type *supers [4];
};

struct object {
	const struct type *type;
};

/* A type stands in its own list at index depth, so is_subclass accepts an exact match without a
   separate case. With four entries, depth can be at most 3. */
static const struct type type_object = { 0, { &type_object } };
static const struct type type_a = { 1, { &type_object, &type_a } };
static const struct type type_b = { 2, { &type_object, &type_a, &type_b } };
static const struct type type_c = { 3, { &type_object, &type_a, &type_b, &type_c } };
static const struct type type_d = { 1, { &type_object, &type_d } };
static const struct type type_string = { 1, { &type_object, &type_string } };

static int
is_subclass (const struct object *o, const struct type *t)
{
	/* A null object gives 0. For an object of type_c against type_b, 3 >= 2 holds and supers [2]
	   is type_b, so the result is 1; type_d fails at 1 >= 2. */
	return o && o->type->depth >= t->depth && o->type->supers [t->depth] == t;
}

/* A sealed class and string need only an exact compare. */
static int
is_exact (const struct object *o, const struct type *t)
{
	return o && o->type == t;
}

int
main (int argc, char **argv)
{
	int count = argc > 1 ? atoi (argv [1]) : 4096;
	int rounds = argc > 2 ? atoi (argv [2]) : 2000;
	static const struct type *const kinds [5] = { &type_a, &type_b, &type_c, &type_d, &type_string };
	struct object **objects = malloc (sizeof (struct object *) * count);
	for (int i = 0; i < count; i++) {
		objects [i] = malloc (sizeof (struct object));
		/* The i / 3 term breaks up the plain cycle of five: the indices start 0, 2, 4, 2, 4, 1. */
		objects [i]->type = kinds [(i * 7 + i / 3) % 5];
	}
	uint32_t a = 0, b = 0, c = 0, s = 0;
	for (int r = 0; r < rounds; r++) {
		for (int i = 0; i < count; i++) {
			struct object *o = objects [i];
			/* The counts overlap: an object of type_c raises a, b and c, while one of type_d
			   raises none. */
			if (is_subclass (o, &type_a)) a++;
			if (is_subclass (o, &type_b)) b++;
			if (is_exact (o, &type_c)) c++;
			if (is_exact (o, &type_string)) s++;
		}
	}
	printf ("checksum %u\n", a + b * 3 + c * 5 + s * 7);
	for (int i = 0; i < count; i++)
		free (objects [i]);
	free (objects);
	return 0;
}
