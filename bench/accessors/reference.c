/* Reference: the same loop over separately allocated structs through get/set functions.
   Usage: reference [COUNT] [ROUNDS] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Builds count separately allocated cells, then makes passes that read both fields of a cell and
   write new values back through the accessors. A pass works on what the one before it stored, so
   the final checksum depends on the whole sequence of updates. */
struct cell {
	uint32_t x, y;
};

static uint32_t
cell_get_x (const struct cell *c)
{
	return c->x;
}
static void
cell_set_x (struct cell *c, uint32_t v)
{
	c->x = v;
}
static uint32_t
cell_get_y (const struct cell *c)
{
	return c->y;
}
static void
cell_set_y (struct cell *c, uint32_t v)
{
	c->y = v;
}

int
main (int argc, char **argv)
{
	int count = argc > 1 ? atoi (argv [1]) : 1000;
	int rounds = argc > 2 ? atoi (argv [2]) : 10000;
	struct cell **cells = malloc (sizeof (struct cell *) * count);
	for (int i = 0; i < count; i++) {
		struct cell *c = malloc (sizeof (struct cell));
		cell_set_x (c, (uint32_t) i);
		cell_set_y (c, (uint32_t) i * 3 + 1);
		cells [i] = c;
	}
	for (int r = 0; r < rounds; r++) {
		for (int i = 0; i < count; i++) {
			struct cell *c = cells [i];
			uint32_t v = cell_get_x (c) + cell_get_y (c);
			cell_set_x (c, v ^ (uint32_t) r);
			/* y is still the value summed into v, since only x was written in between. Cell 1
			   starts with x = 1 and y = 4; round 0 gives v = 5, x = 5 and leaves y at 4, because 5
			   >> 3 is 0. */
			cell_set_y (c, cell_get_y (c) + (v >> 3));
		}
	}
	uint32_t checksum = 0;
	for (int i = 0; i < count; i++)
		checksum = checksum * 31 + cell_get_x (cells [i]) + cell_get_y (cells [i]);
	printf ("checksum %u\n", checksum);
	for (int i = 0; i < count; i++)
		free (cells [i]);
	free (cells);
	return 0;
}
