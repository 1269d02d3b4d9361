/*
 * thread-local-data.cpp: freeing the storage behind ThreadLocal<T> and the named data slots. An
 * instance's thread-static slot is recorded in its domain, which frees what is left on unload.
 */
#include "metadata/gc/gc-services.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/types/type-info.h"
#include "metadata/runtime/domain.h"

// Bits 24 to 30 hold a one-based chunk number and the low 24 bits a byte offset within that chunk;
// bit 31 is masked off. 0x02000010 gives index 1 and offset 0x10.
#define CHUNK_INDEX(offset) ((((offset) >> 24) & 0x7f) - 1)
#define CHUNK_OFFSET(offset) ((offset) &0xffffff)

extern "C" void
orva_thread_destroy_tls (guint32 offset)
{
	OrvaDomain *domain = orva_domain_get ();
	guint32 size = 0;
	orva_domain_lock (domain);
	for (OrvaegSList *l = domain->tls_offsets; l; l = l->next) {
		TlsDataRecord *record = (TlsDataRecord *) l->data;
		if (record->offset == offset) {
			size = record->size;
			// This unlinks the node l points at, so the loop must break before it would read
			// l->next. The size was copied out first because the record is freed next.
			domain->tls_offsets = orvaeg_g_slist_remove (domain->tls_offsets, record);
			orvaeg_g_free (record);
			break;
		}
	}
	orva_domain_unlock (domain);
	/* An unknown offset frees nothing: the slot may belong to a live field. */
	if (size)
		orva_special_static_data_free_slot (offset, size);
}

extern "C" void
orva_thread_destroy_domain_tls (OrvaDomain *domain)
{
	OrvaegSList *records;
	orva_domain_lock (domain);
	// Detaching the whole list under the lock gives each record one owner: a concurrent
	// orva_thread_destroy_tls finds either its record or an empty list, so no slot is freed twice.
	records = domain->tls_offsets;
	domain->tls_offsets = NULL;
	orva_domain_unlock (domain);
	for (OrvaegSList *l = records; l; l = l->next) {
		TlsDataRecord *record = (TlsDataRecord *) l->data;
		orva_special_static_data_free_slot (record->offset, record->size);
		orvaeg_g_free (record);
	}
	orvaeg_g_slist_free (records);
}

/* ---- named data slots ---- */

static OrvaClassField *local_slots_field;

typedef struct {
	guint32 offset;
	guint32 slot;
} LocalSlotClear;

// Runs once per entry of the threads table, with the thread as value, and nulls one element of
// that thread's own slot array.
static void
clear_local_slot (gpointer key, gpointer value, gpointer user)
{
	(void) key;
	LocalSlotClear *clear = (LocalSlotClear *) user;
	gpointer *static_data = *(gpointer **) orva_internal_thread_static_data_addr ((OrvaInternalThread *) value);
	int idx = CHUNK_INDEX (clear->offset);
	// A thread without this chunk has no slot array to clear.
	if (!static_data || !static_data [idx])
		return;
	OrvaArray *slots = *(OrvaArray **) ((char *) static_data [idx] + CHUNK_OFFSET (clear->offset));
	if (slots && clear->slot < slots->max_length)
		orva_gc_wbarrier_set_arrayref (slots, (OrvaObject **) slots->vector + clear->slot, NULL);
}

extern "C" void
orva_thread_free_local_slot_values (int slot, OrvaBoolean is_thread_local)
{
	if (!is_thread_local)
		return; /* context data slots are left as they are */
	if (!local_slots_field) {
		local_slots_field = orva_class_get_field_from_name (orva_defaults.thread_class, "local_slots");
		if (!local_slots_field) {
			orvaeg_warning ("local_slots field not found in Thread class");
			return;
		}
	}
	OrvaDomain *domain = orva_domain_get ();
	orva_domain_lock (domain);
	// The table stores the offset itself as a pointer-sized value, so NULL covers both a missing
	// table and a field without an entry.
	gpointer offset = domain->special_static_fields ? orvaeg_g_hash_table_lookup (domain->special_static_fields, local_slots_field) : NULL;
	orva_domain_unlock (domain);
	if (!offset)
		return;
	// A negative slot becomes a huge unsigned number, which the length test in clear_local_slot
	// rejects.
	LocalSlotClear clear = { GPOINTER_TO_UINT (offset), (guint32) slot };
	EnterCriticalSection (&threads_mutex);
	if (threads)
		orva_g_hash_table_foreach (threads, clear_local_slot, &clear);
	LeaveCriticalSection (&threads_mutex);
}
