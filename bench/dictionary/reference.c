/* Reference: the same inserts and lookups in a chained hash table with prime bucket counts that
 * grows by doubling, entries in one array. Usage: reference [COUNT] [ROUNDS] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Fills a fresh hash table in each round, looks up the keys put in and their neighbours, and folds
   the results into a checksum. Entries lie densely in one array in insertion order; a bucket holds
   the index of the newest entry in its chain, and -1 ends the chain. get needs at least one
   earlier put, because an empty table has no buckets. */
struct entry {
	int32_t key, value, next;
	/* Kept so that resize can place an entry again without its key. */
	uint32_t hash;
};

struct table {
	int32_t *buckets;
	struct entry *entries;
	/* size is the length of both arrays; count is the number of entries in use and so the index of
	   the next free one. */
	int size, count;
};

/* Returns n itself if it is prime, else the next prime above: 14 gives 17. */
static int
next_prime (int n)
{
	for (;; n++) {
		int prime = n > 1;
		for (int d = 2; d * d <= n; d++)
			if (n % d == 0) {
				prime = 0;
				break;
			}
		if (prime)
			return n;
	}
}

static void
resize (struct table *t, int size)
{
	/* The old chains are worthless under a new size, so the buckets are replaced and relinked
	   below, while realloc preserves the entries. */
	free (t->buckets);
	t->buckets = malloc (sizeof (int32_t) * size);
	for (int i = 0; i < size; i++)
		t->buckets [i] = -1;
	t->entries = realloc (t->entries, sizeof (struct entry) * size);
	t->size = size;
	for (int i = 0; i < t->count; i++) {
		int b = (int) (t->entries [i].hash % (uint32_t) size);
		t->entries [i].next = t->buckets [b];
		t->buckets [b] = i;
	}
}

static void
put (struct table *t, int32_t key, int32_t value)
{
	/* Keys that differ only in the top bit get the same hash, so a match is decided by comparing
	   keys. */
	uint32_t hash = (uint32_t) key & 0x7fffffff;
	if (t->size == 0)
		resize (t, 3);
	for (int i = t->buckets [hash % (uint32_t) t->size]; i >= 0; i = t->entries [i].next)
		if (t->entries [i].key == key) {
			t->entries [i].value = value;
			return;
		}
	/* Only a new key can grow the table; overwriting returned above. The sizes run 3, 7, 17, 37. */
	if (t->count == t->size)
		resize (t, next_prime (2 * t->count));
	/* This must follow the resize, which changes the bucket a hash falls in. */
	int b = (int) (hash % (uint32_t) t->size);
	struct entry *e = &t->entries [t->count];
	e->key = key;
	e->value = value;
	e->hash = hash;
	e->next = t->buckets [b];
	t->buckets [b] = t->count++;
}

static int
get (const struct table *t, int32_t key, int32_t *value)
{
	uint32_t hash = (uint32_t) key & 0x7fffffff;
	for (int i = t->buckets [hash % (uint32_t) t->size]; i >= 0; i = t->entries [i].next)
		if (t->entries [i].key == key) {
			*value = t->entries [i].value;
			return 1;
		}
	return 0;
}

int
main (int argc, char **argv)
{
	int count = argc > 1 ? atoi (argv [1]) : 100000;
	int rounds = argc > 2 ? atoi (argv [2]) : 5;
	uint32_t checksum = 0;
	for (int r = 0; r < rounds; r++) {
		/* Null pointers are a valid start, since free and realloc accept them. */
		struct table t = { 0, 0, 0, 0 };
		for (int i = 0; i < count; i++)
			put (&t, (int32_t) ((uint32_t) i * 7919u), i + r);
		for (int i = 0; i < count; i++) {
			int32_t v;
			if (get (&t, (int32_t) ((uint32_t) i * 7919u), &v))
				checksum = checksum * 31 + (uint32_t) v;
			if (get (&t, (int32_t) ((uint32_t) i * 7919u + 1), &v))
				checksum += 1;
		}
		checksum = checksum * 31 + (uint32_t) t.count;
		free (t.buckets);
		free (t.entries);
	}
	printf ("checksum %u\n", checksum);
	return 0;
}
