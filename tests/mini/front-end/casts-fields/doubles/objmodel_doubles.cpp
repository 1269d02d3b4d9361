/*
 * Answers the type system, collector and JIT calls of the code under test from one process-wide
 * ObjModelWorld. A test fills its maps and sets before translating a method; the functions look
 * entries up there and report null or false for what is absent. Calls that a test wants to
 * observe, such as allocations, barriers, class initialisations and inlines, are also recorded in
 * the world and read after the run. A few functions build real IR in the caller's compile context,
 * so they need a valid one. Since all state is shared, entries persist until objw_reset.
 */
#include "tests/mini/front-end/casts-fields/doubles/objmodel_doubles.h"

#include <stdlib.h>
#include <string.h>

#include "mini/ir/ir-emit.h"
#include "mini/driver/jit-startup.h"

ObjModelWorld &
objw ()
{
	// The world is allocated once and deliberately not destroyed at exit, so static destructors
	// that run late can still reach it.
	static ObjModelWorld *w = new ObjModelWorld ();
	return *w;
}

void
objw_reset ()
{
	// Assigns a fresh value in place, so references from objw stay valid while iterators into its
	// containers do not. The classes, fields and methods the old maps pointed to are not freed.
	objw () = ObjModelWorld ();
}

extern "C" OrvaObject *
test_alloc_helper (void)
{
	// Generated code only needs this function's address as a call target; if it is run it yields
	// null.
	return nullptr;
}

// Class loader and type system.
extern "C" OrvaClass *
orva_class_get_full (OrvaImage *, guint32 token, OrvaGenericContext *)
{
	auto it = objw ().classes.find (token);
	return it == objw ().classes.end () ? nullptr : it->second;
}

extern "C" gboolean
orva_class_init (OrvaClass *klass)
{
	// A class counts as loadable unless a test has given it a non-zero exception type.
	return klass->exception_type == 0;
}

extern "C" OrvaClassField *
orva_field_from_token (OrvaImage *, guint32 token, OrvaClass **retklass, OrvaGenericContext *)
{
	// On an unknown token the function returns before writing retklass, so the caller may read
	// that only after a non-null result.
	auto it = objw ().fields.find (token);
	if (it == objw ().fields.end ())
		return nullptr;
	*retklass = it->second.second;
	return it->second.first;
}

extern "C" gboolean
orva_method_can_access_field (OrvaMethod *, OrvaClassField *field)
{
	return !objw ().inaccessible.count (field);
}

// Builds the table the inline checks index: slot n - 1 holds the ancestor of depth n, and the last
// used slot holds the class itself. The parent is set up first because its entries are copied. A
// class of depth 3 gets root, parent, itself and three null slots; one of depth 8 gets exactly
// eight slots. An existing table is kept, even if the parent has changed since.
extern "C" void
orva_class_setup_supertypes (OrvaClass *klass)
{
	if (klass->supertypes)
		return;
	if (klass->parent)
		orva_class_setup_supertypes (klass->parent);
	int idepth = klass->parent ? klass->parent->idepth + 1 : 1;
	int slots = idepth > 6 ? idepth : 6;
	OrvaClass **st = (OrvaClass **) calloc (slots, sizeof (OrvaClass *));
	if (klass->parent)
		memcpy (st, klass->parent->supertypes, sizeof (OrvaClass *) * klass->parent->idepth);
	st [idepth - 1] = klass;
	klass->idepth = idepth;
	klass->supertypes = st;
}

extern "C" gboolean
orva_class_is_nullable (OrvaClass *klass)
{
	return objw ().nullable.count (klass) != 0;
}

extern "C" gpointer
orva_vtable_get_static_field_data (OrvaVTable *vt)
{
	auto it = objw ().static_data.find (vt);
	return it == objw ().static_data.end () ? nullptr : it->second;
}

// Asks for a run unless the class has no constructor or the caller is that constructor itself,
// which would otherwise trigger its own class again. The initialized flag of the vtable is not
// consulted, and a null caller counts as foreign code.
extern "C" gboolean
orva_class_needs_cctor_run (OrvaClass *klass, OrvaMethod *caller)
{
	if (!objw ().has_cctor.count (klass))
		return FALSE;
	return !(caller && caller->klass == klass && caller->name && !strcmp (caller->name, ".cctor"));
}

extern "C" OrvaException *
orva_runtime_class_init_full (OrvaVTable *vtable, gboolean)
{
	// The attempt is recorded before the outcome is known, so a throwing constructor appears in
	// the list too. In that case the vtable stays without its initialized flag.
	objw ().cctors_run.push_back (vtable);
	if (objw ().cctor_exception)
		return objw ().cctor_exception;
	vtable->flags |= ORVA_VTABLE_INITIALIZED;
	return nullptr;
}

extern "C" gboolean
orva_class_field_is_special_static (OrvaClassField *field)
{
	return objw ().special.count (field) != 0;
}

extern "C" OrvaClassField *
orva_class_get_field_from_name (OrvaClass *klass, const char *name)
{
	// The key holds the name as a string, so fields are matched by the name's content and not by
	// its pointer.
	auto it = objw ().fields_by_name.find ({ klass, name });
	return it == objw ().fields_by_name.end () ? nullptr : it->second;
}

extern "C" OrvaClass *
orva_get_thread_class (void)
{
	return objw ().thread_class;
}

extern "C" gpointer
orva_domain_alloc0 (OrvaDomain *, guint size)
{
	return calloc (1, size);
}

extern "C" void
orva_domain_lock (OrvaDomain *)
{}
extern "C" void
orva_domain_unlock (OrvaDomain *)
{}

extern "C" gpointer
orva_aot_readonly_field_override (OrvaClassField *field)
{
	auto it = objw ().readonly_overrides.find (field);
	return it == objw ().readonly_overrides.end () ? nullptr : it->second;
}

// Collector roots.
extern "C" gboolean
orva_gc_register_root (char *start, size_t, void *)
{
	// Counts every registration but remembers only the latest start address; deregistering changes
	// its own counter and leaves root as it was.
	objw ().roots_registered++;
	objw ().root = start;
	return TRUE;
}

extern "C" void
orva_gc_deregister_root (char *)
{
	objw ().roots_deregistered++;
}

extern "C" void *
orva_gc_make_root_descr_all_refs (int)
{
	return nullptr;
}

extern "C" gboolean
orva_gc_is_moving (void)
{
	return FALSE;
}

// Neighbouring front-end families and the JIT core.
extern "C" OrvaInst *
handle_alloc (OrvaCompile *cfg, OrvaClass *klass, gboolean, int)
{
	objw ().allocs++;
	if (objw ().alloc_fails) {
		cfg->exception_type = ORVA_EXCEPTION_TYPE_LOAD;
		cfg->failure_object = klass;
		return nullptr;
	}
	OrvaCallInst *call = orva_emit_jit_icall (cfg, (gconstpointer) test_alloc_helper, nullptr);
	call->inst.klass = klass;
	return &call->inst;
}

extern "C" void
emit_write_barrier (OrvaCompile *, OrvaInst *ptr, OrvaInst *value)
{
	// Only records the operands and emits nothing, so tests can check the order of the surrounding
	// instructions without barrier code between them.
	objw ().barriers.push_back ({ ptr, value });
}

// Decides by the type's kind, after ruling out byref types. A generic instance follows its
// container class, so an instance of a struct is no reference. Type variables count as references
// only under generic sharing.
extern "C" gboolean
mini_type_is_reference (OrvaCompile *cfg, OrvaType *type)
{
	if (type->byref)
		return FALSE;
	switch (type->type) {
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_SZARRAY:
	case ORVA_TYPE_ARRAY:
		return TRUE;
	case ORVA_TYPE_GENERICINST:
		return !type->data.generic_class->container_class->valuetype;
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR:
		return cfg->generic_sharing_context != nullptr;
	default:
		return FALSE;
	}
}

extern "C" int
mini_type_to_stind (OrvaCompile *cfg, OrvaType *type)
{
	return mini_type_is_reference (cfg, type) ? 0x51 : 0;
}

extern "C" void
check_method_sharing (OrvaCompile *, OrvaMethod *, gboolean *pass_vtable, gboolean *pass_mrgctx)
{
	*pass_vtable = FALSE;
	*pass_mrgctx = FALSE;
}

extern "C" OrvaMethod *
orva_marshal_get_castclass_with_cache (void)
{
	return objw ().castclass_cache;
}

extern "C" OrvaMethod *
orva_marshal_get_isinst_with_cache (void)
{
	return objw ().isinst_cache;
}

extern "C" OrvaMethod *
orva_marshal_get_castclass (OrvaClass *klass)
{
	auto it = objw ().castclass_wrappers.find (klass);
	return it == objw ().castclass_wrappers.end () ? nullptr : it->second;
}

extern "C" OrvaMethod *
orva_marshal_get_isinst (OrvaClass *klass)
{
	auto it = objw ().isinst_wrappers.find (klass);
	return it == objw ().isinst_wrappers.end () ? nullptr : it->second;
}

extern "C" gpointer
orva_class_static_field_address (OrvaDomain *, OrvaClassField *)
{
	return nullptr;
}

// Inline thread-local reads at fixed offsets.
static OrvaInst *
tls_get (OrvaCompile *cfg, int offset)
{
	// With inline reads switched off the null result makes the caller fall back to a real call for
	// the same data.
	if (!objw ().tls)
		return nullptr;
	OrvaInst *ins = inst_new (cfg, OP_TLS_GET);
	ins->inst_c0 = offset;
	ins->dreg = orva_alloc_preg (cfg);
	ins->type = STACK_PTR;
	return ins;
}

extern "C" OrvaInst *
orva_get_thread_intrinsic (OrvaCompile *cfg)
{
	// This offset differs from the one for the JIT data, so the two reads can be told apart by
	// inst_c0.
	return tls_get (cfg, 0x40);
}

extern "C" OrvaInst *
orva_get_jit_tls_intrinsic (OrvaCompile *cfg)
{
	return tls_get (cfg, 0x44);
}

extern "C" gpointer
orva_get_special_static_data (guint32)
{
	return nullptr;
}

// Inlining: records the callee and, when accepted, leaves a copy of the argument as the result.
extern "C" int
inline_method (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *, OrvaInst **sp, const guint8 *,
        guint, OrvaegList *, gboolean)
{
	// Recorded before the cost is looked at, so refused inlines are listed as well. A refusal
	// returns 0 and leaves the argument slot untouched; acceptance replaces sp [0] with a move
	// into a new reference register.
	objw ().inlined.push_back (cmethod);
	if (objw ().inline_cost <= 0)
		return 0;
	OrvaInst *move = emit_unop (cfg, OP_MOVE, orva_alloc_ireg_ref (cfg), sp [0]->dreg);
	move->type = STACK_OBJ;
	sp [0] = move;
	return objw ().inline_cost;
}

extern "C" gboolean
mini_is_gsharedvt_klass (OrvaClass *klass)
{
	return objw ().gsharedvt.count (klass) != 0;
}

extern "C" OrvaObject *
orva_object_castclass_unbox (OrvaObject *obj, OrvaClass *)
{
	return obj;
}
