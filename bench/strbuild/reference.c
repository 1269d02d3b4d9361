/* Reference: the same numbers and separators appended to a growing UTF-16 buffer (doubling from
 * 16 characters), then copied into a string of its own. Usage: reference [COUNT] [ROUNDS] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Appends comma-separated decimal numbers to a growing buffer, copies the result out and samples
   it into a checksum, once per round. append_int and append_char go through reserve before they
   write. reserve may move chars, so a pointer into the buffer must not be kept across an append. */
struct builder {
	uint16_t *chars;
	int length, capacity;
};

static void
reserve (struct builder *b, int more)
{
	if (b->length + more <= b->capacity)
		return;
	/* Doubling needs a nonzero starting capacity, or this loop would never end. */
	while (b->length + more > b->capacity)
		b->capacity *= 2;
	b->chars = realloc (b->chars, sizeof (uint16_t) * b->capacity);
}

static void
append_char (struct builder *b, uint16_t c)
{
	reserve (b, 1);
	b->chars [b->length++] = c;
}

static void
append_int (struct builder *b, int32_t v)
{
	/* Ten digits and a sign take 11 places at most. */
	char digits [12];
	int n = 0;
	/* Negating as unsigned handles the smallest int32, whose magnitude 2147483648 does not fit the
	   signed type. */
	uint32_t u = v < 0 ? 0u - (uint32_t) v : (uint32_t) v;
	do {
		digits [n++] = (char) ('0' + u % 10);
		u /= 10;
	} while (u != 0);
	if (v < 0)
		digits [n++] = '-';
	reserve (b, n);
	/* Digits were produced lowest first, so 37 sits as 7, 3 and is popped in reverse. */
	while (n > 0)
		b->chars [b->length++] = (uint16_t) digits [--n];
}

int
main (int argc, char **argv)
{
	int count = argc > 1 ? atoi (argv [1]) : 100000;
	int rounds = argc > 2 ? atoi (argv [2]) : 10;
	uint32_t checksum = 0;
	for (int r = 0; r < rounds; r++) {
		struct builder b = { malloc (sizeof (uint16_t) * 16), 0, 16 };
		for (int i = 0; i < count; i++) {
			append_int (&b, i * 37 + r);
			append_char (&b, ',');
		}
		uint16_t *s = malloc (sizeof (uint16_t) * (b.length + 1));
		memcpy (s, b.chars, sizeof (uint16_t) * b.length);
		int length = b.length;
		checksum = checksum * 31 + (uint32_t) length;
		for (int i = 0; i < length; i += 97)
			checksum = checksum * 31 + s [i];
		free (s);
		free (b.chars);
	}
	printf ("checksum %u\n", checksum);
	return 0;
}
