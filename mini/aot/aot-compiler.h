/*
 * aot-compiler.h: the ahead-of-time compiler's entry (one loaded assembly into an image beside
 * it), its option parser and its thread slicing, and the emission step it calls.
 */
#ifndef ORVA_MINI_AOT_COMPILER_H
#define ORVA_MINI_AOT_COMPILER_H

#include "mini/aot/aot-format.h"

ORVAEG_BEGIN_DECLS

/* 0 on success, 1 on failure; option errors, "help" and "info" end the process. */
int orva_compile_assembly (OrvaAssembly *assembly, guint32 opts, const char *aot_options);

/* Results of orva_aot_parse_options. */
typedef enum {
	ORVA_AOT_OPTIONS_OK = 0,
	ORVA_AOT_OPTIONS_FAIL = 1, /* *message for standard error; exit status 1 */
	ORVA_AOT_OPTIONS_DONE = 2, /* *message ("help", "info") for standard output; exit status 0 */
} OrvaAotOptionsResult;

/* Zero-fills opts and gives it the defaults. */
void orva_aot_options_init (OrvaAotOptions *opts);
/* Parses the "--aot=" text (NULL or "" for none) into opts, which holds the defaults; readonly
 * values go to the front of readonly_values. *message is set (heap) unless the result is OK. */
OrvaAotOptionsResult orva_aot_parse_options (const char *text, OrvaAotOptions *opts, char **message);
/* The help text of "help" and "?". */
const char *orva_aot_help_text (void);

/* Cuts count methods among at most nthreads threads: returns the number of threads and the
 * length of each slice but the last in *slice_len. The count is clamped to the method count, so a
 * slice is never empty; 0 methods or threads start no thread. */
guint32 orva_aot_thread_slices (guint32 count, guint32 nthreads, guint32 *slice_len);

/* Writes the whole image through acfg->w; 0 or 1 (a message was printed). */
int orva_aot_emit_image (OrvaAotCompile *acfg);

ORVAEG_END_DECLS

#endif
