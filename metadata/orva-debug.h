/*
 * orva-debug.h: the debug-information registry: where each IL position of a compiled method
 * landed in its native code, per domain. Inert until orva_debug_init starts it.
 */
#ifndef ORVA_METADATA_ORVA_DEBUG_H
#define ORVA_METADATA_ORVA_DEBUG_H

#include "metadata/object-internals.h"

ORVAEG_BEGIN_DECLS

typedef struct {
	guint32 il_offset;
	guint32 native_offset;
} OrvaDebugLineEntry;

/* The decoded record of one compiled method; the caller of orva_debug_find_method owns it. */
typedef struct {
	const guint8 *code_start;
	guint32 code_size;
	guint32 prologue_end;
	guint32 epilogue_begin;
	guint32 num_line_numbers;
	OrvaDebugLineEntry *line_numbers;
} OrvaDebugMethodJitInfo;

void orva_debug_init (int format);
gboolean orva_debug_enabled (void);
void orva_debug_domain_create (OrvaDomain *domain);
void orva_debug_domain_unload (OrvaDomain *domain);
/* Registers a method's compiled code; the record stays the caller's. */
void orva_debug_add_method (OrvaMethod *method, OrvaDebugMethodJitInfo *jit, OrvaDomain *domain);
OrvaDebugMethodJitInfo *orva_debug_find_method (OrvaMethod *method, OrvaDomain *domain);
void orva_debug_free_method_jit_info (OrvaDebugMethodJitInfo *jit);
/* The IL offset of the nearest line entry at or below the native offset, -1 when none. */
gint32 orva_debug_il_offset_from_address (OrvaMethod *method, OrvaDomain *domain, guint32 native_offset);

ORVAEG_END_DECLS

#endif
