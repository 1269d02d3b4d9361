/*
 * aot-services.h: what the JIT asks while it compiles ahead of time: the GOT slot of a patch, the
 * PLT entry of an outgoing call, readable method symbols, whether a patch can be written into an
 * image, constants for readonly statics, the array method behind an array-interface wrapper, and
 * the method hash that the compiler's extra-method table and the loader's lookup share.
 */
#ifndef ORVA_MINI_AOT_SERVICES_H
#define ORVA_MINI_AOT_SERVICES_H

#include "mini/aot/aot-format.h"
#include "mini/ir/jit-core.h"

typedef struct _OrvaClassField OrvaClassField;

ORVAEG_BEGIN_DECLS

/* One PLT entry of the compiler (from the compile context's pool). */
typedef struct {
	guint32 plt_offset;
	char *symbol;
	char *llvm_symbol;
	char *debug_sym;
	OrvaJumpInfo *ji;
	gboolean jit_used;
	gboolean llvm_used;
} OrvaPltEntry;

/* The "readonly-value=" options, newest first; fixed once compilation starts. */
extern OrvaAotReadonlyValue *readonly_values;

/* The constant an option gives a static readonly field, or NULL. */
gpointer orva_aot_readonly_field_override (OrvaClassField *field);

/* GOT slot of the patch; equal patches share one, allocated on first use. */
guint32 get_got_offset (OrvaAotCompile *acfg, OrvaJumpInfo *patch);
/* A new assembler symbol for the method, unique within cache (prefix "_" when empty); the caller
 * frees it. */
char *get_debug_sym (OrvaMethod *method, const char *prefix, OrvaegHashTable *cache);
/* Whether the patch can be written into an image. */
gboolean can_encode_patch (OrvaAotCompile *acfg, OrvaJumpInfo *patch);
/* Whether a patch of this type is a call through the PLT. */
bool is_plt_patch (OrvaJumpInfoType type);
/* The PLT entry of a call patch, or NULL for a patch that is not called through the PLT. */
OrvaPltEntry *get_plt_entry (OrvaAotCompile *acfg, OrvaJumpInfo *patch);

/* Bob Jenkins' lookup3 word hash. */
guint32 orva_aot_hashword (const guint32 *k, size_t length, guint32 initval);
/* Identical in the compiler and the loader. */
guint32 orva_aot_method_hash (OrvaMethod *method);
/* The Array method ("InternalArray__...") a generic array-interface wrapper stands for. */
OrvaMethod *orva_aot_get_array_helper_from_wrapper (OrvaMethod *method);

ORVAEG_END_DECLS

#endif
