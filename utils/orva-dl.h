/* Native libraries: opening (also the main program), symbol lookup, embedder fallback
 * loaders, libtool ".la" descriptions and the candidate file names of a library. */
#ifndef ORVA_UTILS_DL_H
#define ORVA_UTILS_DL_H

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

/* Flags of orva_dl_open. */
#define ORVA_DL_LAZY 1
#define ORVA_DL_LOCAL 2

/* An embedder's loader, tried when the platform loader fails. load and symbol may store a
 * heap message in *err. */
typedef void *(*OrvaDlFallbackLoad) (const char *name, int flags, char **err, void *user_data);
typedef void *(*OrvaDlFallbackSymbol) (void *handle, const char *name, char **err, void *user_data);
typedef void (*OrvaDlFallbackClose) (void *handle, void *user_data);

typedef struct {
	OrvaDlFallbackLoad load_func;
	OrvaDlFallbackSymbol symbol_func;
	OrvaDlFallbackClose close_func;
	void *user_data;
} OrvaDlFallbackHandler;

typedef struct {
	void *handle; /* from the platform loader or dl_fallback */
	gboolean main_module; /* opened with a null name */
	OrvaDlFallbackHandler *dl_fallback; /* NULL when the platform loader opened it */
} OrvaDl;

/* Error messages are heap strings the caller frees. */
OrvaDl *orva_dl_open (const char *name, int flags, char **error_msg);
/* NULL on success, else a heap message (never NULL on failure); *symbol is NULL on
 * failure. */
char *orva_dl_symbol (OrvaDl *module, const char *name, void **symbol);
void orva_dl_close (OrvaDl *module);

/* The next candidate file name for a library name (heap string), NULL when done. *iter
 * starts at 0: prefix "lib" (unless present), then the suffixes ".so", ".dylib", ".bundle". */
char *orva_dl_build_path (const char *directory, const char *name, gint *iter);

OrvaDlFallbackHandler *orva_dl_fallback_register (OrvaDlFallbackLoad load_func,
        OrvaDlFallbackSymbol symbol_func,
        OrvaDlFallbackClose close_func, void *user_data);
void orva_dl_fallback_unregister (OrvaDlFallbackHandler *handler);

/* A library of the runtime's own, searched next to the executable (".libs", "../lib",
 * "../Libraries") before the platform loader's own search. */
OrvaDl *orva_dl_open_runtime_lib (const char *lib_name, int flags, char **error_msg);

ORVAEG_END_DECLS

#endif
