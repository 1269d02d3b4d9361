/*
 * method-to-ir-arrays.h: array access, the intrinsic methods, the two-byte (0xFE) and the
 * wrapper (0xF0) opcode families of the translator, and the services of other parts they call.
 */
#ifndef ORVA_MINI_METHOD_TO_IR_ARRAYS_H
#define ORVA_MINI_METHOD_TO_IR_ARRAYS_H

#include "mini/front-end/method-to-ir.h"

ORVAEG_BEGIN_DECLS

/* Element address of a vector (zero-based, one dimension), with an optional bounds check. */
OrvaInst *mini_emit_ldelema_1_ins (OrvaCompile *cfg, OrvaClass *klass, OrvaInst *arr, OrvaInst *index, gboolean bcheck);
/* Element address through an accessor of an array class (Get, Set, Address); args: the array,
 * one index per dimension and, for Set, the value. */
OrvaInst *mini_emit_ldelema_ins (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaInst **sp, gboolean is_set);
/* The exact-class test of ldelema and Address on arrays of references. */
void mini_emit_check_array_type (OrvaCompile *cfg, OrvaInst *obj, OrvaClass *array_class);
/* A store into a vector; sp holds array, index and value. NULL when nothing was stored. */
OrvaInst *emit_array_store (OrvaCompile *cfg, OrvaClass *klass, OrvaInst **sp, gboolean safety_checks);

/* The core-library methods replaced by IR at the call site; NULL: emit the call. */
OrvaInst *mini_emit_inst_for_method (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig, OrvaInst **args);

/* The class named by a type token of the translated method (wrapper data in wrappers),
 * initialised; NULL when missing or failed (the class is then the compile's failure object). */
OrvaClass *fe_class_from_token (OrvaTranslator *t, guint32 token);
/* The method named by a method token of the translated method, or NULL. */
OrvaMethod *fe_method_from_token (OrvaTranslator *t, guint32 token);

/* A type-load failure of the current instruction (kind 7), naming the class that failed when
 * there is one (the compile's failure object). */
OrvaTranslateStatus fe_load_failure (OrvaTranslator *t);

/* The handler of each second byte of the 0xFE page, filled from il-handlers-table.h; NULL
 * bytes are rejected as invalid IL. */
extern OrvaOpcodeHandler orva_fe_family_handlers [256];

/* Services of other parts. */
gboolean mini_type_is_reference (OrvaCompile *cfg, OrvaType *type);
void emit_write_barrier (OrvaCompile *cfg, OrvaInst *ptr, OrvaInst *value);
OrvaInst *handle_alloc (OrvaCompile *cfg, OrvaClass *klass, gboolean for_box, int context_used);
void mini_emit_memset (OrvaCompile *cfg, int destreg, int size, int val, int align);
void mini_emit_initobj (OrvaCompile *cfg, OrvaInst *dest, const guint8 *ip, OrvaClass *klass);
void mini_emit_stobj (OrvaCompile *cfg, OrvaInst *dest, OrvaInst *src, OrvaClass *klass, gboolean native);
void mini_emit_iface_cast (OrvaCompile *cfg, int vtable_reg, OrvaClass *klass, OrvaBasicBlock *false_target,
			   OrvaBasicBlock *true_target);
void save_cast_details (OrvaCompile *cfg, OrvaClass *klass, int obj_reg, gboolean null_check, OrvaBasicBlock **out_bblock);
void reset_cast_details (OrvaCompile *cfg);
OrvaMethod *orva_marshal_get_array_address (int rank, int elem_size);
OrvaMethod *orva_monitor_get_fast_path (OrvaMethod *enter_or_exit);
OrvaInst *orva_emit_simd_intrinsics (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig, OrvaInst **args);
OrvaInst *orva_emit_native_types_intrinsics (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig, OrvaInst **args);
gboolean orva_class_is_magic_int (OrvaClass *klass);
/* The bounds check of a vector access, abstract under abcrem. */
void emit_vector_bounds_check (OrvaCompile *cfg, int array_reg, int index_reg);
int orva_emit_vector_ldelema (OrvaCompile *cfg, OrvaType *array_type, OrvaInst *arr, OrvaInst *index, gboolean check_bounds);
gboolean orva_class_is_magic_float (OrvaClass *klass);
int orva_method_check_context_used (OrvaMethod *method);
gboolean check_linkdemand (OrvaCompile *cfg, OrvaMethod *caller, OrvaMethod *callee);
OrvaObject *orva_security_core_clr_is_call_allowed (OrvaMethod *caller, OrvaMethod *callee);
/* JIT helpers. */
gpointer orva_ldftn (OrvaMethod *method);
gpointer orva_ldvirtfn (OrvaObject *obj, OrvaMethod *method);
gpointer orva_ldvirtfn_gshared (OrvaObject *obj, OrvaMethod *method);
void orva_debugger_agent_user_break (void);

ORVAEG_END_DECLS

#endif
