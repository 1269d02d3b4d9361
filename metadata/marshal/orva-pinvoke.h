/* DLL maps and P/Invoke resolution: the native entry point of a P/Invoke method. */
#ifndef ORVA_METADATA_PINVOKE_H
#define ORVA_METADATA_PINVOKE_H

#include <orvaeg/orvaeg.h>
#include "metadata/loader/attributes.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaMethod OrvaMethod;

typedef struct _OrvaDllMap OrvaDllMap;
struct _OrvaDllMap {
	char *dll;
	char *target;
	char *func;
	char *target_func;
	OrvaDllMap *next;
};

void orva_dllmap_insert (OrvaImage *assembly, const char *dll, const char *func, const char *tdll, const char *tfunc);
/* The native function of a P/Invoke method, or NULL with the exception class name and its
 * argument stored (when asked for). */
gpointer orva_lookup_pinvoke_call (OrvaMethod *method, const char **exc_class, const char **exc_arg);

ORVAEG_END_DECLS

#endif
