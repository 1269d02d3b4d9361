// Hazard pointers, small ids and the delayed-free queue: safe memory reclamation for the
// runtime's lock-free structures.
#pragma once

#include "orvaeg/orvaeg.h"

// Declares the hazard record of a thread and the calls around it. A reader fetches its record,
// loads a shared pointer through get_hazardous_pointer and clears the slot when done; a remover
// unlinks the object and passes it to orva_thread_hazardous_free_or_queue.
ORVAEG_BEGIN_DECLS

#define HAZARD_POINTER_COUNT 3
#define HAZARD_TABLE_MAX_SIZE 16384
#define HAZARD_TABLE_OVERFLOW 64

typedef struct {
	gpointer volatile hazard_pointers [HAZARD_POINTER_COUNT];
} OrvaThreadHazard;

typedef void (*OrvaHazardousFreeFunc) (gpointer p);

int orva_thread_small_id_alloc (void);
void orva_thread_small_id_free (int id);

OrvaThreadHazard *orva_hazard_pointer_get (void);
gpointer get_hazardous_pointer (gpointer volatile *pp, OrvaThreadHazard *hp, int hazard_index);

static inline void
orva_hazard_pointer_set (OrvaThreadHazard *hp, int index, gpointer p)
{
	// A plain store without a fence: unless the object is already protected, the caller must fence
	// and read the source again before using it.
	hp->hazard_pointers [index] = p;
}

static inline void
orva_hazard_pointer_clear (OrvaThreadHazard *hp, int index)
{
	hp->hazard_pointers [index] = NULL;
}

int orva_hazard_pointer_save_for_signal_handler (void);
void orva_hazard_pointer_restore_for_signal_handler (int small_id);

void orva_thread_hazardous_free_or_queue (gpointer p, OrvaHazardousFreeFunc free_func, gboolean free_func_might_lock,
        gboolean lock_free_context);
void orva_thread_hazardous_try_free_all (void);
void orva_thread_hazardous_try_free_some (void);

void orva_thread_smr_init (void);
void orva_thread_smr_cleanup (void);

ORVAEG_END_DECLS
