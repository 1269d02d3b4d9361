/*
 * method-to-ir-arrays.h: array access, the intrinsic methods, the two-byte (0xFE) and the
 * wrapper (0xF0) opcode families of the translator, and the helpers they share with the other
 * families (native-size types, vector bounds checks).
 */
#ifndef ORVA_MINI_METHOD_TO_IR_ARRAYS_H
#define ORVA_MINI_METHOD_TO_IR_ARRAYS_H

#include "mini/front-end/method-to-ir.h"
#include "mini/front-end/method-to-ir-objmodel.h"
#include "mini/front-end/simd-intrinsics.h"
#include "mini/debugger/debugger-agent.h"
#include "mini/exec/jit-helpers.h"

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

/* Shared with the other families: the native-size types (mini-native-types.cpp) and the bounds
 * check of a vector access, which the SIMD intrinsics emit too. */
OrvaInst *orva_emit_native_types_intrinsics (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig, OrvaInst **args);
/* The bounds check of a vector access, abstract under abcrem. */
void emit_vector_bounds_check (OrvaCompile *cfg, int array_reg, int index_reg);

ORVAEG_END_DECLS

#endif
