/*
 * aot-collect.h: the methods an image will hold: the MethodDef rows, the generic instances the
 * assembly's code uses, the wrappers a process without a JIT needs ("full"), and the instances
 * compiled code refers to, added while methods compile; and the release of the compile context.
 */
#ifndef ORVA_MINI_AOT_COLLECT_H
#define ORVA_MINI_AOT_COLLECT_H

#include "mini/aot/aot-format.h"
#include "mini/ir/jit-core.h"

typedef struct _OrvaGenericContext OrvaGenericContext;
typedef struct _OrvaType OrvaType;

ORVAEG_BEGIN_DECLS

/* Releases the context, its writer, its compile records and everything it owns (maps that were
 * never made are skipped). */
void acfg_free (OrvaAotCompile *acfg);

/* Fills the method list, order and extra methods; a MethodDef that does not load ends the process
 * (exit 1), as does a non-static method carrying the callback attribute. acfg->method_index must
 * be 1 before the call. */
void collect_methods (OrvaAotCompile *acfg);

/* Low level: gives method index unless it has one; extra or a wrapper also joins the extra list. */
void add_method_with_index (OrvaAotCompile *acfg, OrvaMethod *method, int index, gboolean extra);
/* Adds method with the next index (nothing when it has one) at depth. */
void add_method_full (OrvaAotCompile *acfg, OrvaMethod *method, gboolean extra, int depth);
void add_extra_method_with_depth (OrvaAotCompile *acfg, OrvaMethod *method, int depth);
void add_generic_class_with_depth (OrvaAotCompile *acfg, OrvaClass *klass, int depth, const char *reason);
void add_types_from_method_header (OrvaAotCompile *acfg, OrvaMethod *method);
/* Instances and wrappers the compiled code of cfg refers to (caller holds the compile lock). */
void add_referenced_patches (OrvaAotCompile *acfg, OrvaCompile *cfg, int depth);

gboolean has_type_vars (OrvaClass *klass);
/* TRUE when type nests generic instances too deeply to expand. */
gboolean check_type_depth (OrvaType *t, int depth);
OrvaMethod *create_gsharedvt_inst (OrvaMethod *method, OrvaGenericContext *ctx);
gboolean can_marshal_struct (OrvaClass *klass);

/* Index of method (its index + 1 in the map), 0 when it has none. Caller holds the lock. */
guint32 get_method_index (OrvaAotCompile *acfg, OrvaMethod *method);

/* The compile lock (recursive). */
void acfg_lock (OrvaAotCompile *acfg);
void acfg_unlock (OrvaAotCompile *acfg);

ORVAEG_END_DECLS

#endif
