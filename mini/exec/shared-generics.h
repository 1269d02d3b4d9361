/*
 * shared-generics.h: generic code sharing. One body is compiled for all instantiations of a
 * method whose type arguments are reference types; what differs between them is read at run
 * time from runtime generic contexts (a class's, hanging off its vtable, or a method's).
 */
#ifndef ORVA_MINI_SHARED_GENERICS_H
#define ORVA_MINI_SHARED_GENERICS_H

#include "metadata/types/class-internals.h"
#include "metadata/types/generic-sets.h"
#include "metadata/runtime/object-internals.h"
#include "mini/ir/compile-context.h"
#include "mini/ir/jit-core.h"

/* Which type parameters of shared code are shared as value types: never on this target, so
 * both arrays stay NULL. */
struct _OrvaGenericSharingContext {
	int *var_is_vt;
	int *mvar_is_vt;
};

/* A method runtime generic context: its key (class vtable, method instantiation) first. */
typedef struct {
	OrvaVTable *class_vtable;
	OrvaGenericInst *method_inst;
	gpointer infos [];
} OrvaMethodRuntimeGenericContext;

/* The slot templates of one generic class definition (class slots, and method slots by method
 * argument count). */
typedef struct _OrvaRuntimeGenericContextTemplate OrvaRuntimeGenericContextTemplate;

ORVAEG_BEGIN_DECLS

gboolean orva_generic_context_is_sharable_full (OrvaGenericContext *context, gboolean allow_type_vars, gboolean allow_partial);
gboolean orva_generic_context_is_sharable (OrvaGenericContext *context, gboolean allow_type_vars);
gboolean orva_method_is_generic_sharable_full (OrvaMethod *method, gboolean allow_type_vars, gboolean allow_partial);
gboolean orva_method_is_generic_sharable (OrvaMethod *method, gboolean allow_type_vars);
gboolean orva_method_is_generic_impl (OrvaMethod *method);
gboolean orva_method_needs_static_rgctx_invoke (OrvaMethod *method, gboolean allow_type_vars);
gboolean orva_class_generic_sharing_enabled (OrvaClass *klass);
void orva_generic_sharing_reset_mode (void);
void orva_set_generic_sharing_supported (gboolean supported);
void orva_set_partial_sharing_supported (gboolean supported);
/* Value-type sharing: accepted and never on. */
void orva_set_generic_sharing_vt_supported (gboolean supported);
gboolean mini_is_gsharedvt_klass (OrvaClass *klass);

int orva_generic_context_check_used (OrvaGenericContext *context);
int orva_class_check_context_used (OrvaClass *klass);
int orva_method_check_context_used (OrvaMethod *method);

OrvaMethod *orva_method_get_declaring_generic_method (OrvaMethod *method);
OrvaGenericContext *mini_method_get_context (OrvaMethod *method);
OrvaMethod *mini_get_shared_method (OrvaMethod *method);
/* all_vt and is_gsharedvt ask for value-type sharing, which this target does not build. */
OrvaMethod *mini_get_shared_method_full (OrvaMethod *method, gboolean all_vt, gboolean is_gsharedvt);
void mini_init_gsctx (OrvaDomain *domain, OrvaMemPool *mp, OrvaGenericContext *context, OrvaGenericSharingContext *gsctx);
gboolean mini_class_is_generic_sharable (OrvaClass *klass);
gboolean orva_is_partially_sharable_inst (OrvaGenericInst *inst);
OrvaMethod *orva_class_get_method_generic (OrvaClass *klass, OrvaMethod *method);
OrvaGenericSharingContext *orva_get_generic_context_from_code (guint8 *code);
OrvaClass *mini_class_get_container_class (OrvaClass *klass);
gboolean orva_generic_context_equal_deep (OrvaGenericContext *c1, OrvaGenericContext *c2);
OrvaGenericContext orva_method_construct_object_context (OrvaMethod *method);
OrvaRuntimeGenericContextTemplate *orva_class_get_runtime_generic_context_template (OrvaClass *klass);
int mini_rgctx_info_type_to_patch_info_type (int info_type);
/* Value-type sharing's argument trampolines: never built on this target (an internal error). */
gpointer mini_get_gsharedvt_wrapper (gboolean gsharedvt_in, gpointer addr, OrvaMethodSignature *normal_sig,
        OrvaMethodSignature *gsharedvt_sig, OrvaGenericSharingContext *gsctx, gint32 vcall_offset, gboolean calli);

/* Shared-type helpers of the front end and the back end. */
gboolean mini_type_var_is_vt (OrvaCompile *cfg, OrvaType *type);
gboolean mini_type_is_vtype (OrvaCompile *cfg, OrvaType *type);
OrvaType *mini_get_basic_type_from_generic (OrvaGenericSharingContext *gsctx, OrvaType *type);
OrvaType *mini_type_get_underlying_type (OrvaGenericSharingContext *gsctx, OrvaType *type);
int mini_type_stack_size (OrvaGenericSharingContext *gsctx, OrvaType *type, int *align);
int mini_type_stack_size_full (OrvaGenericSharingContext *gsctx, OrvaType *type, guint32 *align, gboolean pinvoke);
/* The shared form to compile for a method, or NULL when the method is not compiled shared. */
OrvaMethod *mini_method_shared_form (OrvaMethod *method, guint32 opt);

guint32 orva_method_lookup_or_register_info (OrvaMethod *method, gboolean in_mrgctx, gpointer data, int info_type,
        OrvaGenericContext *context);
void orva_class_fill_runtime_generic_context (OrvaVTable *class_vtable, guint32 slot, gpointer *out);
void orva_method_fill_runtime_generic_context (gpointer mrgctx, guint32 slot, gpointer *out);
gpointer orva_method_lookup_rgctx (OrvaVTable *class_vtable, OrvaGenericInst *method_inst);
gpointer mini_method_get_rgctx (OrvaMethod *m);
int orva_class_rgctx_get_array_size (int n, gboolean mrgctx);
const char *orva_rgctx_info_type_to_str (int type);

struct _OrvaJitInfo;
gpointer mini_resolve_rgctx_fetch (OrvaJumpInfo *ji);
void mini_shared_fill_jit_info (OrvaCompile *cfg, struct _OrvaJitInfo *jinfo);
void orva_generic_sharing_init (void);
void orva_generic_sharing_cleanup (void);

ORVAEG_END_DECLS

#endif
