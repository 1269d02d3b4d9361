/*
 * aot-runtime.h: loading ahead-of-time images. The AOT compiler and loader are not built yet,
 * so there is never an image: start-up and clean-up do nothing.
 */
#ifndef ORVA_MINI_AOT_RUNTIME_H
#define ORVA_MINI_AOT_RUNTIME_H

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

void orva_aot_init (void);
void orva_aot_cleanup (void);
/* Whether loaded images are mapped unreadable (to catch stray reads of them). */
void orva_aot_set_make_unreadable (gboolean unreadable);

ORVAEG_END_DECLS

#endif
