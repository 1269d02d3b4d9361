/* Reference: the same rounds on the collector directly. Handles live in a table per kind: a slot
 * array, a bitmap of used slots searched from a hint, and a mutex around both; a weak slot is a
 * disappearing link and is read under the collector's allocation lock. A handle is
 * (slot << 3) | (kind + 1), as the runtime numbers them. Usage: reference [COUNT] */
#include <gc/gc.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
	WEAK = 0,
	NORMAL = 2
};

struct table {
	void **slots;
	uint32_t *bits;
	uint32_t size;
	uint32_t hint;
	int weak;
};

struct item {
	const void *type;
	void *lock;
	int32_t value;
};

static pthread_mutex_t handle_lock = PTHREAD_MUTEX_INITIALIZER;
static struct table tables [4];
static const char item_type = 0;

static void *
alloc_slots (int weak, uint32_t n)
{
	/* Weak slots are not scanned: only their disappearing links refer to the objects. */
	void **s = weak ? GC_MALLOC_ATOMIC (n * sizeof (void *)) : GC_MALLOC (n * sizeof (void *));
	memset (s, 0, n * sizeof (void *));
	return s;
}

static void
grow (struct table *t)
{
	uint32_t n = t->size ? t->size * 2 : 32;
	void **slots = alloc_slots (t->weak, n);
	uint32_t *bits = calloc (n / 32, sizeof (uint32_t));
	if (t->size) {
		memcpy (bits, t->bits, t->size / 8);
		for (uint32_t i = 0; i < t->size; i++) {
			slots [i] = t->slots [i];
			if (t->weak && t->slots [i])
				GC_move_disappearing_link (&t->slots [i], &slots [i]);
		}
		free (t->bits);
	}
	t->slots = slots;
	t->bits = bits;
	t->size = n;
}

static uint32_t
handle_alloc (int kind, void *obj)
{
	struct table *t = &tables [kind];
	pthread_mutex_lock (&handle_lock);
	uint32_t slot = t->size;
	for (uint32_t i = t->hint; i < t->size; i++)
		if (!(t->bits [i / 32] & (1u << (i % 32)))) {
			slot = i;
			break;
		}
	if (slot == t->size) {
		for (uint32_t i = 0; i < t->hint && slot == t->size; i++)
			if (!(t->bits [i / 32] & (1u << (i % 32))))
				slot = i;
		if (slot == t->size) {
			grow (t);
			slot = t->size / 2;
		}
	}
	t->bits [slot / 32] |= 1u << (slot % 32);
	t->hint = slot + 1 < t->size ? slot + 1 : 0;
	t->slots [slot] = obj;
	if (t->weak && obj)
		GC_general_register_disappearing_link (&t->slots [slot], obj);
	pthread_mutex_unlock (&handle_lock);
	return (slot << 3) | (uint32_t) (kind + 1);
}

static void *
read_slot (void *slot)
{
	return *(void **) slot;
}

static void *
handle_target (uint32_t h)
{
	struct table *t = &tables [(h & 7) - 1];
	uint32_t slot = h >> 3;
	if (t->weak)
		return GC_call_with_alloc_lock (read_slot, &t->slots [slot]);
	pthread_mutex_lock (&handle_lock);
	void *obj = t->slots [slot];
	pthread_mutex_unlock (&handle_lock);
	return obj;
}

static void
handle_free (uint32_t h)
{
	struct table *t = &tables [(h & 7) - 1];
	uint32_t slot = h >> 3;
	pthread_mutex_lock (&handle_lock);
	if (t->weak && t->slots [slot])
		GC_unregister_disappearing_link (&t->slots [slot]);
	t->slots [slot] = NULL;
	t->bits [slot / 32] &= ~(1u << (slot % 32));
	pthread_mutex_unlock (&handle_lock);
}

int
main (int argc, char **argv)
{
	int count = argc > 1 ? atoi (argv [1]) : 500000;
	GC_INIT ();
	tables [WEAK].weak = 1;
	/* The tables are static data, which the collector scans. */
	for (int k = 0; k < 4; k++)
		grow (&tables [k]);
	struct item **items = GC_MALLOC (64 * sizeof (struct item *));
	for (int i = 0; i < 64; i++) {
		items [i] = GC_MALLOC (sizeof (struct item));
		items [i]->type = &item_type;
		items [i]->value = i * 7 + 1;
	}
	uint32_t weak [16];
	for (int i = 0; i < 16; i++)
		weak [i] = handle_alloc (WEAK, items [i * 3]);
	uint32_t checksum = 0;
	for (int i = 0; i < count; i++) {
		struct item *obj = items [i & 63];
		uint32_t h = handle_alloc (NORMAL, obj);
		uint32_t w = handle_alloc (WEAK, obj);
		struct item *a = handle_target (h), *b = handle_target (w);
		if (a->type != &item_type || b->type != &item_type)
			abort ();
		checksum = checksum * 3 + (uint32_t) a->value + (uint32_t) b->value;
		handle_free (h);
		handle_free (w);
		checksum += (uint32_t) ((struct item *) handle_target (weak [i & 15]))->value;
	}
	for (int i = 0; i < 16; i++)
		handle_free (weak [i]);
	printf ("checksum %u\n", checksum);
	return 0;
}
