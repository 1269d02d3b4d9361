/* Starting the runtime and taking it down: the top floor of metadata/, which calls every
 * subsystem's initialisation and clean-up. */
#ifndef ORVA_METADATA_STARTUP_H
#define ORVA_METADATA_STARTUP_H

#include <stdint.h>

#include "metadata/runtime/domain.h"

ORVAEG_BEGIN_DECLS

/* The first half: the lower layers, the root domain, the runtime version and the core library. */
OrvaDomain *orva_init (const char *domain_name);
OrvaDomain *orva_init_version (const char *domain_name, const char *version);
OrvaDomain *orva_init_from_assembly (const char *domain_name, const char *filename);
void orva_close_exe_image (void);
void orva_cleanup (void);

/* The second half, once the JIT is in place, and its clean-up. */
void orva_runtime_init (OrvaDomain *domain, void (*start_cb) (intptr_t, gpointer, gpointer),
        void (*attach_cb) (intptr_t, gpointer));
void orva_runtime_cleanup (OrvaDomain *domain);

ORVAEG_END_DECLS

#endif
