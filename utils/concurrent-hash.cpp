// Concurrent hash table with open addressing and linear probing.
//
// Readers protect the slot table in hazard slot 0 and, with an equal function, the stored key they
// compare in hazard slot 2, valid once the table is seen to be still the current one; removed keys
// are destroyed through the delayed free, so a reader never compares a destroyed key. Writers
// store the value before the key and readers check the key again after reading the value, so a
// reader never returns the value of a key that reused the slot.
#include "concurrent-hash.h"

#include "hazard-pointer.h"
#include "thread-checks.h"

#define INITIAL_SIZE 32
#define TOMBSTONE ((gpointer) (intptr_t) -1)
#define KEY_HAZARD 2

typedef OrvaConcHashTableSlot key_value_pair;

void (*orva_conc_hashtable_lookup_test_hook) (OrvaConcurrentHashTable *hash_table, gpointer stored_key);

static inline void
full_fence ()
{
	__atomic_thread_fence (__ATOMIC_SEQ_CST);
}

static inline int
mix_hash (guint hash)
{
	gint32 a = (gint32) (hash * 0x349C9u);
	return (int) ((a >> 16) ^ (gint32) (hash * 0x1BD200u));
}

static inline int
grow_threshold (int size)
{
	return (int) ((float) size * 0.75f);
}

static OrvaConcHashTableSlots *
conc_table_new (int size)
{
	OrvaConcHashTableSlots *res =
	        (OrvaConcHashTableSlots *) orvaeg_malloc0 (sizeof (OrvaConcHashTableSlots) + sizeof (key_value_pair) * size);
	res->table_size = size;
	return res;
}

static void
conc_table_free (gpointer ptr)
{
	orvaeg_g_free (ptr);
}

static void
insert_one_local (OrvaConcHashTableSlots *table, OrvaegHashFunc hash_func, gpointer key, gpointer value)
{
	int table_mask = table->table_size - 1;
	int i = mix_hash (hash_func (key)) & table_mask;
	while (table->kvs [i].key)
		i = (i + 1) & table_mask;
	table->kvs [i].key = key;
	table->kvs [i].value = value;
}

static void
expand_table (OrvaConcurrentHashTable *hash_table)
{
	OrvaConcHashTableSlots *old_table = hash_table->table;
	OrvaConcHashTableSlots *new_table = conc_table_new (old_table->table_size * 2);

	for (int i = 0; i < old_table->table_size; i++) {
		key_value_pair *kvs = &old_table->kvs [i];
		if (kvs->key && kvs->key != TOMBSTONE)
			insert_one_local (new_table, hash_table->hash_func, kvs->key, kvs->value);
	}

	full_fence ();
	hash_table->table = new_table;
	hash_table->overflow_count = grow_threshold (new_table->table_size);
	orva_thread_hazardous_free_or_queue (old_table, conc_table_free, TRUE, FALSE);
}

extern "C" OrvaConcurrentHashTable *
orva_conc_hashtable_new (pthread_mutex_t *mutex, OrvaegHashFunc hash_func, OrvaegEqualFunc key_equal_func)
{
	OrvaConcurrentHashTable *res = (OrvaConcurrentHashTable *) orvaeg_malloc0 (sizeof (OrvaConcurrentHashTable));
	res->mutex = mutex;
	res->hash_func = hash_func ? hash_func : orvaeg_g_direct_hash;
	res->equal_func = key_equal_func;
	res->table = conc_table_new (INITIAL_SIZE);
	res->element_count = 0;
	res->overflow_count = grow_threshold (INITIAL_SIZE);
	return res;
}

extern "C" OrvaConcurrentHashTable *
orva_conc_hashtable_new_full (pthread_mutex_t *mutex, OrvaegHashFunc hash_func, OrvaegEqualFunc key_equal_func,
        OrvaegDestroyNotify key_destroy_func, OrvaegDestroyNotify value_destroy_func)
{
	OrvaConcurrentHashTable *res = orva_conc_hashtable_new (mutex, hash_func, key_equal_func);
	res->key_destroy_func = key_destroy_func;
	res->value_destroy_func = value_destroy_func;
	return res;
}

extern "C" void
orva_conc_hashtable_destroy (OrvaConcurrentHashTable *hash_table)
{
	OrvaConcHashTableSlots *table = hash_table->table;
	if (hash_table->key_destroy_func || hash_table->value_destroy_func) {
		for (int i = 0; i < table->table_size; i++) {
			key_value_pair *kvs = &table->kvs [i];
			if (kvs->key && kvs->key != TOMBSTONE) {
				if (hash_table->key_destroy_func)
					hash_table->key_destroy_func (kvs->key);
				if (hash_table->value_destroy_func)
					hash_table->value_destroy_func (kvs->value);
			}
		}
	}
	conc_table_free (table);
	orvaeg_g_free (hash_table);
}

extern "C" gpointer
orva_conc_hashtable_lookup (OrvaConcurrentHashTable *hash_table, gpointer key)
{
	OrvaThreadHazard *hp = orva_hazard_pointer_get ();
	int hash = mix_hash (hash_table->hash_func (key));

retry:
	OrvaConcHashTableSlots *table =
	        (OrvaConcHashTableSlots *) get_hazardous_pointer ((gpointer volatile *) &hash_table->table, hp, 0);
	int table_mask = table->table_size - 1;
	key_value_pair *kvs = table->kvs;
	int i = hash & table_mask;

	for (;;) {
		gpointer stored = kvs [i].key;
		if (!stored)
			break;
		if (stored != TOMBSTONE) {
			gboolean match;
			if (hash_table->equal_func) {
				if (__builtin_expect (orva_conc_hashtable_lookup_test_hook != NULL, 0))
					orva_conc_hashtable_lookup_test_hook (hash_table, stored);
				// Keep the stored key alive while it is compared.
				orva_hazard_pointer_set (hp, KEY_HAZARD, stored);
				full_fence ();
				// A table replaced by growth is never written again, so its slot alone cannot
				// tell that the key was since removed (and destroyed) from the new table.
				if (hash_table->table != table) {
					orva_hazard_pointer_clear (hp, KEY_HAZARD);
					goto retry;
				}
				if (kvs [i].key != stored) {
					orva_hazard_pointer_clear (hp, KEY_HAZARD);
					continue; // the slot changed under us: look at it again
				}
				match = hash_table->equal_func (key, stored);
			} else {
				match = stored == key;
			}
			if (match) {
				full_fence ();
				gpointer value = kvs [i].value;
				full_fence ();
				// The slot may have been emptied and reused for another key meanwhile.
				if (kvs [i].key != stored) {
					orva_hazard_pointer_clear (hp, KEY_HAZARD);
					goto retry;
				}
				if (!value && hash_table->equal_func) {
					// Being removed: look again once the removal has finished.
					orva_hazard_pointer_clear (hp, KEY_HAZARD);
					goto retry;
				}
				orva_hazard_pointer_clear (hp, KEY_HAZARD);
				orva_hazard_pointer_clear (hp, 0);
				return value;
			}
			if (hash_table->equal_func)
				orva_hazard_pointer_clear (hp, KEY_HAZARD);
		}
		i = (i + 1) & table_mask;
	}

	// An empty slot: absent, unless a writer replaced the table meanwhile.
	full_fence ();
	if (hash_table->table != table)
		goto retry;
	orva_hazard_pointer_clear (hp, 0);
	return NULL;
}

static void
lock_table (OrvaConcurrentHashTable *hash_table)
{
	int ret = pthread_mutex_lock (hash_table->mutex);
	orvaeg_assert (ret == 0);
}

static void
unlock_table (OrvaConcurrentHashTable *hash_table)
{
	int ret = pthread_mutex_unlock (hash_table->mutex);
	orvaeg_assert (ret == 0);
}

extern "C" gpointer
orva_conc_hashtable_insert (OrvaConcurrentHashTable *hash_table, gpointer key, gpointer value)
{
	orvaeg_assert (key != NULL && key != TOMBSTONE);
	orvaeg_assert (value != NULL);

	int hash = mix_hash (hash_table->hash_func (key));
	lock_table (hash_table);

	if (hash_table->element_count >= hash_table->overflow_count)
		expand_table (hash_table);

	OrvaConcHashTableSlots *table = hash_table->table;
	key_value_pair *kvs = table->kvs;
	int table_mask = table->table_size - 1;
	int i = hash & table_mask;
	key_value_pair *insert_kvs = NULL;

	for (;;) {
		gpointer stored = kvs [i].key;
		if (!stored)
			break;
		if (stored == TOMBSTONE) {
			if (!insert_kvs)
				insert_kvs = &kvs [i];
		} else if (hash_table->equal_func ? hash_table->equal_func (key, stored) : stored == key) {
			gpointer existing = kvs [i].value;
			unlock_table (hash_table);
			return existing;
		}
		i = (i + 1) & table_mask;
	}
	if (!insert_kvs)
		insert_kvs = &kvs [i];

	insert_kvs->value = value;
	// Readers that see the key must see its value.
	full_fence ();
	insert_kvs->key = key;
	hash_table->element_count++;

	unlock_table (hash_table);
	return NULL;
}

extern "C" gpointer
orva_conc_hashtable_remove (OrvaConcurrentHashTable *hash_table, gpointer key)
{
	orvaeg_assert (key != NULL && key != TOMBSTONE);

	int hash = mix_hash (hash_table->hash_func (key));
	lock_table (hash_table);

	OrvaConcHashTableSlots *table = hash_table->table;
	key_value_pair *kvs = table->kvs;
	int table_mask = table->table_size - 1;
	int i = hash & table_mask;

	for (;;) {
		gpointer stored = kvs [i].key;
		if (!stored) {
			unlock_table (hash_table);
			return NULL;
		}
		if (stored != TOMBSTONE &&
		        (hash_table->equal_func ? hash_table->equal_func (key, stored) : stored == key)) {
			gpointer value = kvs [i].value;
			kvs [i].value = NULL;
			full_fence ();
			kvs [i].key = TOMBSTONE;
			unlock_table (hash_table);

			// Readers may still be comparing the stored key: destroy it once none holds it.
			if (hash_table->key_destroy_func)
				orva_thread_hazardous_free_or_queue (stored, hash_table->key_destroy_func, TRUE, FALSE);
			if (hash_table->value_destroy_func)
				hash_table->value_destroy_func (value);
			return value;
		}
		i = (i + 1) & table_mask;
	}
}
