// Concurrent hash table: lock-free lookups beside one writer at a time; writers are serialised by
// a mutex the owner supplies. Keys and values are non-null pointers.
#pragma once

#include <pthread.h>

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

typedef struct {
	gpointer volatile key; // null: empty; (gpointer)-1: removed
	gpointer volatile value;
} OrvaConcHashTableSlot;

// The slot table; replaced as a whole when the table grows.
typedef struct {
	int table_size; // a power of two
	OrvaConcHashTableSlot kvs [];
} OrvaConcHashTableSlots;

typedef struct {
	OrvaConcHashTableSlots *volatile table;
	OrvaegHashFunc hash_func;
	OrvaegEqualFunc equal_func;
	pthread_mutex_t *mutex;
	int element_count;
	int overflow_count; // grow threshold
	OrvaegDestroyNotify key_destroy_func;
	OrvaegDestroyNotify value_destroy_func;
} OrvaConcurrentHashTable;

OrvaConcurrentHashTable *orva_conc_hashtable_new (pthread_mutex_t *mutex, OrvaegHashFunc hash_func,
        OrvaegEqualFunc key_equal_func);
OrvaConcurrentHashTable *orva_conc_hashtable_new_full (pthread_mutex_t *mutex, OrvaegHashFunc hash_func,
        OrvaegEqualFunc key_equal_func,
        OrvaegDestroyNotify key_destroy_func,
        OrvaegDestroyNotify value_destroy_func);
void orva_conc_hashtable_destroy (OrvaConcurrentHashTable *hash_table);
gpointer orva_conc_hashtable_lookup (OrvaConcurrentHashTable *hash_table, gpointer key);
gpointer orva_conc_hashtable_insert (OrvaConcurrentHashTable *hash_table, gpointer key, gpointer value);
gpointer orva_conc_hashtable_remove (OrvaConcurrentHashTable *hash_table, gpointer key);

// For tests only (null otherwise): called by a lookup with an equal function between reading a
// stored key and protecting it for the compare, so that a test can change the table there.
extern void (*orva_conc_hashtable_lookup_test_hook) (OrvaConcurrentHashTable *hash_table, gpointer stored_key);

ORVAEG_END_DECLS
