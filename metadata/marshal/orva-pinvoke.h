/* DLL maps and P/Invoke resolution: the native entry point of a P/Invoke method. */
#ifndef ORVA_METADATA_PINVOKE_H
#define ORVA_METADATA_PINVOKE_H

#include <orvaeg/orvaeg.h>
#include "metadata/loader/attributes.h"
#include "metadata/loader/dll-map.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaMethod OrvaMethod;

/* The native function of a P/Invoke method, or NULL with the exception class name and its
 * argument stored (when asked for). */
gpointer orva_lookup_pinvoke_call (OrvaMethod *method, const char **exc_class, const char **exc_arg);

ORVAEG_END_DECLS

#endif
