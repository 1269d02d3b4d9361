/* The loader lock and the per-thread loader error. */
#ifndef ORVA_METADATA_LOADER_H
#define ORVA_METADATA_LOADER_H

#include "orvaeg/orvaeg.h"
#include "metadata/loader/loader-error.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaException OrvaException;

void orva_loader_init (void);
void orva_loader_cleanup (void);
void orva_loader_lock (void);
void orva_loader_unlock (void);
void orva_loader_lock_if_inited (void);
void orva_loader_unlock_if_inited (void);
void orva_loader_lock_track_ownership (gboolean track);
gboolean orva_loader_lock_is_owned_by_self (void);

/* The loader-error setters and accessors are declared with the record in loader-error.h; the
 * exception of a loader error is made by the runtime (orva_loader_error_prepare_exception). */

/* The texts of an assembly that failed to load, with its name for %s: for a normal load and for
 * a reflection-only one. */
extern const char *const assembly_load_text;
extern const char *const refonly_load_text;

/* Size statistics advanced by the member loader and the signature code. */
extern gint32 inflated_signatures_size;
extern gint32 memberref_sig_cache_size;
extern gint32 methods_size;
extern gint32 signatures_size;

ORVAEG_END_DECLS

#endif
