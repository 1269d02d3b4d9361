/*
 * method-to-ir-objmodel.h: the translator's type checks, casts, boxing and field accesses:
 * the inline type-check builders other opcode families reuse, the cast and box emitters, the
 * static-field entry and the services of neighbours these files call.
 */
#ifndef ORVA_MINI_METHOD_TO_IR_OBJMODEL_H
#define ORVA_MINI_METHOD_TO_IR_OBJMODEL_H

#include "mini/front-end/method-to-ir.h"
#include "mini/exec/jit-helpers.h"
#include "metadata/loader/attributes.h"

typedef struct _OrvaClassField OrvaClassField;
typedef struct _OrvaVTable OrvaVTable;
typedef struct _OrvaException OrvaException;
typedef struct _OrvaGenericContext OrvaGenericContext;

ORVAEG_BEGIN_DECLS

/* Inline type checks: each appends to the current block and either branches to the blocks
 * given or throws InvalidCastException. */
void mini_emit_class_check_inst (OrvaCompile *cfg, int klass_reg, OrvaClass *klass);
void mini_emit_class_check_branch (OrvaCompile *cfg, int klass_reg, OrvaClass *klass, int branch_op,
        OrvaBasicBlock *target);
void mini_emit_max_iid_check (OrvaCompile *cfg, int max_iid_reg, OrvaClass *klass, OrvaBasicBlock *false_target);
/* vtable_bitmap: the bitmap of a vtable (TRUE) or of a class record (FALSE). */
void mini_emit_interface_bitmap_check (OrvaCompile *cfg, int intf_bit_reg, int base_reg, gboolean vtable_bitmap,
        OrvaClass *klass);
void mini_emit_iface_cast (OrvaCompile *cfg, int vtable_reg, OrvaClass *klass, OrvaBasicBlock *false_target,
        OrvaBasicBlock *true_target);
void mini_emit_iface_class_cast (OrvaCompile *cfg, int klass_reg, OrvaClass *klass, OrvaBasicBlock *false_target,
        OrvaBasicBlock *true_target);
void mini_emit_isninst_cast_inst (OrvaCompile *cfg, int klass_reg, OrvaClass *klass, OrvaBasicBlock *false_target,
        OrvaBasicBlock *true_target);
/* obj_reg -1: no object (an element class of an array cast). */
void mini_emit_castclass_inst (OrvaCompile *cfg, int obj_reg, int klass_reg, OrvaClass *klass,
        OrvaBasicBlock *object_is_null);
/* The classes of a cast recorded for the exception message (the "casts" debug word). */
void save_cast_details (OrvaCompile *cfg, OrvaClass *klass, int obj_reg, gboolean null_check,
        OrvaBasicBlock **out_bblock);
void reset_cast_details (OrvaCompile *cfg);
/* Whether a value of the type is a traced object reference (a type variable only in shared
 * code), and the store opcode a field of the type needs a write barrier for (0x51, stind.ref,
 * or 0). */
gboolean mini_type_is_reference (OrvaCompile *cfg, OrvaType *type);
int mini_type_to_stind (OrvaCompile *cfg, OrvaType *type);

/* Casts. */
OrvaInst *handle_castclass (OrvaCompile *cfg, OrvaClass *klass, OrvaInst *src, int context_used);
/* The inline isinst test; the result is a new register holding the object or null. */
OrvaInst *handle_isinst (OrvaCompile *cfg, OrvaClass *klass, OrvaInst *src, int context_used);
/* castclass through the castclass cache wrapper (NULL when it cannot be had), and the
 * interface test of the per-class castclass wrapper (details: record the cast's classes). */
OrvaInst *orva_emit_cache_castclass (OrvaCompile *cfg, OrvaClass *klass, OrvaInst *src);
OrvaInst *orva_emit_iface_castclass (OrvaCompile *cfg, OrvaClass *klass, OrvaInst *src, gboolean details);
/* The per-class interface wrapper of castclass or isinst inlined on the object at sp [0];
 * FALSE when there is no wrapper to inline. The result replaces sp [0]. */
gboolean orva_inline_iface_cast_wrapper (OrvaTranslator *t, OrvaClass *klass, OrvaInst **sp, gboolean castclass,
        gboolean details);
/* Whether a generic instance has a variant type parameter instantiated with a reference type. */
gboolean orva_class_has_variant_reference_arg (OrvaCompile *cfg, OrvaClass *klass);

/* Boxing. */
OrvaInst *handle_box (OrvaCompile *cfg, OrvaInst *val, OrvaClass *klass, int context_used, OrvaBasicBlock **out_bblock);
OrvaInst *handle_unbox (OrvaCompile *cfg, OrvaClass *klass, OrvaInst **sp, int context_used);
OrvaInst *handle_unbox_nullable (OrvaCompile *cfg, OrvaInst *val, OrvaClass *klass, int context_used);
OrvaInst *handle_unbox_gsharedvt (OrvaCompile *cfg, OrvaClass *klass, OrvaInst *obj, OrvaBasicBlock **out_bblock);

/* Static fields: opcode is ldsfld, ldsflda or stsfld (IL numbers); value the value stored. */
OrvaTranslateStatus orva_emit_static_field_access (OrvaTranslator *t, OrvaClassField *field, OrvaClass *klass,
        int opcode, OrvaInst *value);
/* Stores the exception a compile-time class constructor threw as the compile's failure. */
void orva_cfg_set_failure_object_exception (OrvaCompile *cfg, OrvaObject *exc);
/* Drops a failure object registered by the above (an abandoned inline resets the failure). */
void orva_cfg_clear_failure_object (OrvaCompile *cfg);

/* Typed loads and stores of a value of the type at base + offset. */
OrvaInst *orva_emit_typed_load (OrvaCompile *cfg, OrvaType *type, int base, gint32 offset);
OrvaInst *orva_emit_typed_store (OrvaCompile *cfg, OrvaType *type, int base, gint32 offset, int value);

/* Helpers the five files share. */
OrvaGenericContext *orva_translator_generic_context (OrvaTranslator *t);
/* The class named by a type token of the body (wrapper data in wrappers), initialised; NULL
 * when it cannot be loaded. */
OrvaClass *orva_translator_class_from_token (OrvaTranslator *t, guint32 token);
/* Records a type-load failure with the class (if any) as its subject. */
OrvaTranslateStatus orva_translator_type_load_failure (OrvaTranslator *t, OrvaClass *klass);
/* Records the (image, token) of the class in the compile's token table when compiling ahead of time. */
void orva_translator_add_token_info (OrvaTranslator *t, OrvaClass *klass, guint32 token);
static inline guint32
orva_read32 (const guint8 *p)
{
	return p [0] | (p [1] << 8) | (p [2] << 16) | ((guint32) p [3] << 24);
}

/* Reads of the per-thread records (jit-tls-ir.cpp). */
OrvaInst *orva_get_thread_intrinsic (OrvaCompile *cfg);
OrvaInst *orva_get_jit_tls_intrinsic (OrvaCompile *cfg);

ORVAEG_END_DECLS

#endif
