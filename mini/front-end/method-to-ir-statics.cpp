/*
 * method-to-ir-statics.cpp: the static field accesses. The address of the storage comes from
 * the first route that applies: the thread's static chunks inline for thread statics, a
 * runtime helper for shared-domain code and special statics the compile cannot decode, the
 * generic context in shared generic code, or the class's static data block as a constant.
 * Class initialisation is a patched call once per class and block, or the class constructor
 * run at compile time; a read-only static of an initialised class becomes a constant.
 */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/class-setup.h"
#include "metadata/gc/gc-services.h"
#include "metadata/types/member-loader.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/vtable.h"
#include "mini/driver/compile-driver.h"
#include "mini/ir/ir-helpers.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir-objmodel.h"
#include "mini/aot/aot-services.h"
#include "mini/exec/shared-generics.h"
#include "mini/exec/jit-helpers.h"

// Translates one static field access in two steps: orva_emit_static_field_access first emits code
// that leaves the storage address in addr, then stores through it, pushes it, or loads from it.
// For plain statics class_init_for_static must come before the address, and a class it initialises
// at compile time can then have its read-only fields folded by fold_readonly. Failures are
// returned as a status before anything is pushed on the evaluation stack. An exception thrown by a
// constructor run at compile time is held in cfg under a GC root until it is cleared.
enum {
	BARRIER_KIND_VOLATILE = 4,
	// Top bit of a special static's offset. When set, the field is not a thread static and the
	// inline route through the thread's chunks is not taken.
	CONTEXT_STATIC_BIT = 0x80000000u
};

// The compile record holds the only reference kept here to the exception, so its slot is
// registered as a root before the object is stored. The flag keeps a second failure from
// registering the same slot again.
extern "C" void
orva_cfg_set_failure_object_exception (OrvaCompile *cfg, OrvaObject *exc)
{
	if (!cfg->failure_object_rooted) {
		orva_gc_register_root ((char *) &cfg->failure_object, sizeof (gpointer), orva_gc_make_root_descr_all_refs (1));
		cfg->failure_object_rooted = 1;
	}
	orva_cfg_set_exception (cfg, ORVA_EXCEPTION_OBJECT_SUPPLIED);
	cfg->failure_object = exc;
}

// The root is the address of a field inside cfg, so it has to be deregistered before cfg goes
// away. Calling this with no root registered just nulls the slot.
extern "C" void
orva_cfg_clear_failure_object (OrvaCompile *cfg)
{
	if (cfg->failure_object_rooted) {
		orva_gc_deregister_root ((char *) &cfg->failure_object);
		cfg->failure_object_rooted = 0;
	}
	cfg->failure_object = NULL;
}

// Placed before a volatile store and after a volatile load, which gives release and acquire
// ordering.
static void
emit_volatile_barrier (OrvaCompile *cfg)
{
	OrvaInst *ins = inst_new (cfg, OP_MEMORY_BARRIER);
	ins->backend.memory_barrier_kind = BARRIER_KIND_VOLATILE;
	inst_append (cfg->cbb, ins);
}

static OrvaInst *
domain_arg (OrvaCompile *cfg)
{
	// Shared-domain and ahead-of-time code cannot embed a domain pointer, so it reads a variable,
	// created at the first request and reused by later ones in the compile.
	if ((cfg->opt & ORVA_OPT_SHARED) || cfg->compile_aot) {
		if (!cfg->domainvar)
			cfg->domainvar = orva_compile_create_var (cfg, &orva_defaults.int_class->byval_arg, OP_LOCAL);
		return emit_temp_load (cfg, cfg->domainvar);
	}
	return emit_pconst (cfg, cfg->domain);
}

/* The address through the runtime helper taking (domain, field). */
static OrvaInst *
static_address_helper (OrvaCompile *cfg, OrvaClassField *field, int context_used)
{
	orvaeg_assert (field->parent);
	OrvaInst **args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, 2 * sizeof (OrvaInst *));
	args [0] = domain_arg (cfg);
	// In shared generic code the field belongs to a different class for each instantiation, so it
	// is fetched through the generic context rather than embedded.
	if (context_used)
		args [1] = emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_FIELD, field, ORVA_RGCTX_INFO_CLASS_FIELD);
	else
		args [1] = emit_runtime_const (cfg, ORVA_PATCH_INFO_FIELD, field, STACK_PTR);
	return &orva_emit_jit_icall (cfg, (gconstpointer) orva_class_static_field_address, args)->inst;
}

/* Thread-static field of the current thread: static_data[chunk] + offset. */
static OrvaInst *
thread_static_address (OrvaCompile *cfg, OrvaClassField *field, guint32 offset, OrvaInst *thread)
{
	// The intrinsic arrives as an instruction outside any block and is appended only here, so the
	// caller can obtain it and still choose another route without leaving code behind.
	inst_append (cfg->cbb, thread);
	int s = orva_alloc_preg (cfg);
	emit_load_membase (cfg, OP_LOAD_MEMBASE, s, thread->dreg, offsetof (OrvaInternalThread, static_data))->type = STACK_PTR;
	if (!cfg->compile_aot) {
		int chunk = orva_alloc_preg (cfg);
		// Bits 24 to 30 hold the chunk number plus one and the low 24 bits the byte offset. For
		// 0x02000010 the index is 2 - 1 = 1, so the chunk pointer is static_data[1] and the field
		// lies 0x10 bytes into it.
		gint32 idx = (gint32) (((offset >> 24) & 0x7F) - 1);
		emit_load_membase (cfg, OP_LOAD_MEMBASE, chunk, s, idx * (gint32) sizeof (gpointer))->type = STACK_PTR;
		OrvaInst *addr = emit_binop_imm (cfg, OP_ADD_IMM, orva_alloc_preg (cfg), chunk, (gint32) (offset & 0xFFFFFF));
		addr->type = STACK_PTR;
		return addr;
	}
	/* The offset is the image's to know: decode it at run time. */
	OrvaInst *o = emit_runtime_const (cfg, ORVA_PATCH_INFO_SFLDA, field, STACK_PTR);
	// Clears the top bit in place, so that the arithmetic shift below cannot produce a negative
	// chunk number.
	emit_binop_imm (cfg, OP_INT_AND_IMM, o->dreg, o->dreg, 0x7FFFFFFF)->type = STACK_I4;
	int x = orva_alloc_ireg (cfg);
	emit_binop_imm (cfg, OP_INT_SHR_IMM, x, o->dreg, 24)->type = STACK_I4;
	emit_binop_imm (cfg, OP_INT_SUB_IMM, x, x, 1)->type = STACK_I4;
	// Scales the index by the 4-byte pointer size. For 0x02000010, x goes 2, 1, 4, so the chunk
	// pointer is loaded from s + 4.
	emit_binop_imm (cfg, OP_INT_SHL_IMM, x, x, 2)->type = STACK_I4;
	int slot = orva_alloc_preg (cfg);
	emit_binop (cfg, OP_INT_ADD, slot, s, x)->type = STACK_PTR;
	int chunk = orva_alloc_preg (cfg);
	emit_load_membase (cfg, OP_LOAD_MEMBASE, chunk, slot, 0)->type = STACK_PTR;
	int low = orva_alloc_ireg (cfg);
	emit_binop_imm (cfg, OP_INT_AND_IMM, low, o->dreg, 0xFFFFFF)->type = STACK_I4;
	OrvaInst *addr = emit_binop (cfg, OP_INT_ADD, orva_alloc_preg (cfg), chunk, low);
	addr->type = STACK_PTR;
	return addr;
}

/* Class initialisation before a plain static: a patched init call once per class and block,
 * or the constructor run now. */
static OrvaTranslateStatus
class_init_for_static (OrvaTranslator *t, OrvaClassField *field, OrvaClass *klass, OrvaVTable *vtable)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethod *method = t->method;
	bool needed;
	if (!cfg->compile_aot)
		orvaeg_assert (vtable);
	// The flag is consulted only when compiling for this process; ahead of time it would describe
	// the compiler's own run, not the program's. A before-field-init class reached from the root
	// method needs no call, since its constructor may run early, as happens below. An instance
	// method of the class itself needs none either.
	if (!cfg->compile_aot && (vtable->flags & ORVA_VTABLE_INITIALIZED))
		needed = false;
	else if ((klass->flags & TYPE_ATTRIBUTE_BEFORE_FIELD_INIT) && t->is_root)
		needed = false;
	else if (!orva_class_needs_cctor_run (klass, method))
		needed = false;
	else if (!(method->flags & METHOD_ATTRIBUTE_STATIC) && method->klass == klass)
		needed = false;
	else
		needed = true;
	if (needed) {
		if (!orvaeg_g_slist_find (t->class_inits, klass)) {
			emit_patch_call (cfg, ORVA_PATCH_INFO_CLASS_INIT, klass, helper_sig_class_init_trampoline, NULL);
			if (cfg->verbose_level > 2)
				printf ("class %s.%s needs init call for %s\n", klass->name_space, klass->name, orva_field_get_name (field));
			t->class_inits = orvaeg_g_slist_prepend (t->class_inits, klass);
		}
		return ORVA_TRANSLATE_OK;
	}
	// No call was emitted, so the constructor is run now if this compile may run constructors;
	// otherwise the access is emitted as it stands.
	if (!cfg->run_cctors || !vtable)
		return ORVA_TRANSLATE_OK;
	if ((vtable->flags & ORVA_VTABLE_INITIALIZED) || t->is_root || method->wrapper_type != ORVA_WRAPPER_NONE) {
		// The exception comes back as a result and becomes the failure of the compile.
		OrvaException *exc = orva_runtime_class_init_full (vtable, FALSE);
		if (exc) {
			orva_cfg_set_failure_object_exception (cfg, (OrvaObject *) exc);
			return ORVA_TRANSLATE_EXCEPTION;
		}
		return ORVA_TRANSLATE_OK;
	}
	/* An inlinee may not run a constructor the root method would not have run yet. */
	t->inline_failure = "class init";
	return ORVA_TRANSLATE_INLINE_FAILURE;
}

/* The value of a read-only static at loc as a constant, or NULL when the type is loaded instead. */
static OrvaInst *
fold_readonly (OrvaCompile *cfg, OrvaClassField *field, const void *loc)
{
	OrvaType *type = field->type;
	// An enum is folded as its underlying integer type.
	if (!type->byref && type->type == ORVA_TYPE_VALUETYPE && type->data.klass && type->data.klass->enumtype)
		type = orva_class_enum_basetype (type->data.klass);
	if (!type || type->byref)
		return NULL;
	OrvaInst *ins;
	switch (type->type) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_U1:
		// The width and sign of the read decide the constant: the byte 0xFF gives 255 here and -1
		// in the signed case below.
		return emit_iconst (cfg, *(const guint8 *) loc);
	case ORVA_TYPE_I1:
		return emit_iconst (cfg, *(const gint8 *) loc);
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_U2:
		return emit_iconst (cfg, *(const guint16 *) loc);
	case ORVA_TYPE_I2:
		return emit_iconst (cfg, *(const gint16 *) loc);
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
		return emit_iconst (cfg, *(const gint32 *) loc);
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8: {
		gint64 v;
		// Copied bytewise, so loc need not be aligned for a 64-bit read.
		memcpy (&v, loc, sizeof (v));
		return emit_i8const (cfg, v);
	}
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_FNPTR:
		ins = emit_pconst (cfg, *(gpointer const *) loc);
		type_to_eval_stack_type (cfg, field->type, ins);
		return ins;
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_SZARRAY: {
		// A moving collector could relocate the object and leave the address embedded in the code
		// stale, so the field is loaded instead.
		if (orva_gc_is_moving ())
			return NULL;
		OrvaObject *obj = *(OrvaObject *const *) loc;
		/* The code embeds the reference: it must outlive the code, not the field's value. */
		if (obj)
			orva_cfg_keep_object_alive (cfg, obj);
		ins = emit_pconst (cfg, obj);
		type_to_eval_stack_type (cfg, field->type, ins);
		return ins;
	}
	// Floating-point values, structs and generic instances are not folded; the caller emits an
	// ordinary load.
	default:
		return NULL;
	}
}

// Emits the access and, for the two load opcodes, pushes one result on t->sp. The order of the
// address routes matters, because later branches rely on the cases that earlier ones have taken.
extern "C" OrvaTranslateStatus
orva_emit_static_field_access (OrvaTranslator *t, OrvaClassField *field, OrvaClass *klass, int opcode, OrvaInst *value)
{
	OrvaCompile *cfg = t->cfg;
	int context_used = cfg->generic_sharing_context ? orva_class_check_context_used (klass) : 0;
	gboolean shared = (cfg->opt & ORVA_OPT_SHARED) != 0;
	// A literal field is a metadata constant without storage, so there is no address to access.
	if (field->type->attrs & FIELD_ATTRIBUTE_LITERAL)
		return ORVA_TRANSLATE_UNVERIFIED;
	if ((opcode == ORVA_CEE_LDSFLD || opcode == ORVA_CEE_LDSFLDA) && !orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaVTable *vtable = NULL;
	// The vtable is fixed at compile time only if the class does not depend on type arguments and
	// the code is not shared between domains.
	if (!context_used && !shared) {
		vtable = orva_class_vtable (cfg->domain, klass);
		if (!vtable || klass->exception_type)
			return orva_translator_type_load_failure (t, klass);
	}
	// Zero means the domain's table has no entry for the field. The table is read under the domain
	// lock.
	guint32 special_offset = 0;
	if (cfg->domain) {
		orva_domain_lock (cfg->domain);
		if (cfg->domain->special_static_fields)
			special_offset = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (cfg->domain->special_static_fields, field));
		orva_domain_unlock (cfg->domain);
	}
	gboolean special = orva_class_field_is_special_static (field);
	OrvaInst *thread = NULL;
	if (special && !(special_offset & CONTEXT_STATIC_BIT))
		thread = orva_get_thread_intrinsic (cfg);

	OrvaInst *addr;
	// The inline route needs an intrinsic for the current thread and a class that is exactly
	// known; a null intrinsic falls through to the helpers.
	if (special && !(special_offset & CONTEXT_STATIC_BIT) && thread && !shared && !context_used) {
		addr = thread_static_address (cfg, field, special_offset, thread);
	} else if (shared || (special && (cfg->compile_aot || context_used))) {
		addr = static_address_helper (cfg, field, context_used);
	} else if (context_used) {
		// The static data is reached through the generic context, so initialisation must go
		// through it too, and ahead of the access.
		if (orva_class_needs_cctor_run (klass, t->method))
			emit_generic_class_init (cfg, klass);
		OrvaInst *data = emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_CLASS, klass, ORVA_RGCTX_INFO_STATIC_DATA);
		if (field->offset == 0) {
			addr = data;
		} else {
			addr = emit_binop_imm (cfg, OP_ADD_IMM, orva_alloc_preg (cfg), data->dreg, field->offset);
			addr->type = STACK_PTR;
		}
	} else if (cfg->compile_aot && special_offset) {
		addr = static_address_helper (cfg, field, 0);
	} else if (!special_offset) {
		// This may emit a call, run the constructor now, or end the translation, so it precedes
		// any use of the storage address.
		OrvaTranslateStatus st = class_init_for_static (t, field, klass, vtable);
		if (st != ORVA_TRANSLATE_OK)
			return st;
		if (cfg->compile_aot) {
			addr = emit_runtime_const (cfg, ORVA_PATCH_INFO_SFLDA, field, STACK_PTR);
		} else {
			char *data = (char *) orva_vtable_get_static_field_data (vtable);
			orvaeg_assert (data);
			addr = emit_pconst (cfg, data + field->offset);
		}
	} else {
		// Special statics with a known offset that the inline route did not take, such as context
		// statics, or thread statics when there is no intrinsic. The runtime resolves the encoded
		// offset on each access.
		OrvaInst **args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *));
		args [0] = emit_iconst (cfg, (gint32) special_offset);
		addr = &orva_emit_jit_icall (cfg, (gconstpointer) orva_get_special_static_data, args)->inst;
	}

	switch (opcode) {
	case ORVA_CEE_STSFLD: {
		// The barrier goes before the store so that earlier writes are visible by the time the new
		// value is.
		if (t->ins_flag & INST_FLAG_VOLATILE)
			emit_volatile_barrier (cfg);
		OrvaInst *store = orva_emit_typed_store (cfg, field->type, addr->dreg, 0, value->dreg);
		store->flags |= t->ins_flag;
		break;
	}
	case ORVA_CEE_LDSFLDA:
		// Records the class of the value pointed to, for later checks on the pushed address.
		addr->klass = orva_class_from_orva_type (field->type);
		addr->type = STACK_PTR;
		*t->sp++ = addr;
		break;
	default: {
		// In shared-domain code this is the first vtable lookup for the class, so a class that
		// cannot get one fails here.
		if (!context_used) {
			vtable = orva_class_vtable (cfg->domain, klass);
			if (!vtable)
				return orva_translator_type_load_failure (t, klass);
		}
		const void *loc = NULL;
		if (field->type->attrs & FIELD_ATTRIBUTE_INIT_ONLY) {
			// An override is asked for first and applies under any compile mode.
			loc = orva_aot_readonly_field_override (field);
			// The stored value is final only once the class is initialised. Ahead-of-time,
			// shared-domain and shared generic code may run against other storage than the one
			// visible now, and special statics do not live in the class's data block.
			if (!loc && !context_used && !shared && !cfg->compile_aot && vtable &&
			        (vtable->flags & ORVA_VTABLE_INITIALIZED) && !special)
				loc = (char *) orva_vtable_get_static_field_data (vtable) + field->offset;
		}
		// Folding may still refuse the type, leaving the load below. When it succeeds, the address
		// computed above is simply not used.
		OrvaInst *res = loc ? fold_readonly (cfg, field, loc) : NULL;
		if (!res) {
			res = orva_emit_typed_load (cfg, field->type, addr->dreg, 0);
			res->flags |= t->ins_flag;
		}
		// After the load, so later accesses cannot move ahead of it; it is emitted for a folded
		// value as well.
		if (t->ins_flag & INST_FLAG_VOLATILE)
			emit_volatile_barrier (cfg);
		*t->sp++ = res;
		break;
	}
	}
	return ORVA_TRANSLATE_OK;
}
