/* Reference: the same loops on C structures. A store compares the value's type with the array's
 * element type (a sealed element type needs only the exact compare); the class test compares the
 * ancestor at the target's depth. Usage: reference MODE [COUNT] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Runs one of two type-check loops over plain structures and prints a checksum. stores writes
   values into an array after an exact type comparison, while isinst looks up an ancestor in the
   object's type. Types are constant and compared by address, so each type must exist as a single
   instance. */
struct type {
	int depth;
	/* Ancestors from the root down to the type itself, indexed by depth; type_leaf at depth 3
	   fills all four entries, so a deeper type needs a larger array. */
	const struct type *supers [4];
};

struct object {
	const struct type *type;
	int length;
};

struct array {
	const struct type *element;
	struct object *slots [1024];
};

static const struct type type_object = { 0, { &type_object } };
static const struct type type_string = { 1, { &type_object, &type_string } };
static const struct type type_base = { 1, { &type_object, &type_base } };
static const struct type type_middle = { 2, { &type_object, &type_base, &type_middle } };
static const struct type type_leaf = { 3, { &type_object, &type_base, &type_middle, &type_leaf } };

static void
store (struct array *a, int i, struct object *v)
{
	/* A null value is stored without a check; a value of another type ends the process. */
	if (v && v->type != a->element)
		abort ();
	a->slots [i] = v;
}

static int
is_subclass (const struct object *o, const struct type *t)
{
	/* The depth test comes first so that the entry read belongs to the object's own chain. For
	   type_middle against type_base, supers [1] is type_base and the result is 1; a null object
	   gives 0. */
	return o && o->type->depth >= t->depth && o->type->supers [t->depth] == t;
}

static uint32_t
stores (int count)
{
	static struct object values [4];
	for (int k = 0; k < 4; k++) {
		values [k].type = &type_string;
		values [k].length = k + 1;
	}
	struct array *a = calloc (1, sizeof (struct array));
	a->element = &type_string;
	/* The value changes every 8 stores and the slot index wraps at 1024, so once every slot is
	   filled the sum is 32 * 8 * (1 + 2 + 3 + 4) = 2560. */
	for (int i = 0; i < count; i++)
		store (a, i & 1023, &values [(i >> 3) & 3]);
	uint32_t sum = 0;
	for (int i = 0; i < 1024; i++)
		if (a->slots [i])
			sum += a->slots [i]->length;
	free (a);
	return sum;
}

static uint32_t
isinst (int count)
{
	struct object **objects = malloc (sizeof (struct object *) * 256);
	for (int i = 0; i < 256; i++) {
		objects [i] = malloc (sizeof (struct object));
		/* Both types descend from type_base, so the test succeeds for every object, from depth 3
		   or 2. */
		objects [i]->type = i % 3 == 0 ? &type_leaf : &type_middle;
	}
	uint32_t hits = 0;
	for (int i = 0; i < count; i++)
		if (is_subclass (objects [i & 255], &type_base))
			hits += i & 7;
	for (int i = 0; i < 256; i++)
		free (objects [i]);
	free (objects);
	return hits;
}

int
main (int argc, char **argv)
{
	const char *mode = argc > 1 ? argv [1] : "stores";
	int count = argc > 2 ? atoi (argv [2]) : 10000000;
	uint32_t checksum = strcmp (mode, "isinst") == 0 ? isinst (count) : stores (count);
	printf ("checksum %u\n", checksum);
	return 0;
}
