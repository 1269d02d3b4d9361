// Stand-ins for the class loader, type system, marshalling, JIT core and JIT-helper services of
// the call opcodes, inlining and object creation. The front-end services of the other opcode
// families (call checks, boxing, intrinsics) are weak: their real definitions win.
#include <stdlib.h>
#include <string.h>

#include "metadata/types/class-setup.h"
#include "metadata/loader/loader-error.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-header.h"
#include "metadata/types/method-records.h"
#include "mini/ir/ir-emit.h"
#include "tests/mini/front-end/calls/doubles/calls_doubles.h"
#include "utils/orva-error.h"

// Answers the front end's questions from the tables in the single CallsWorld behind f4_world,
// which tests fill before a run. A lookup without an entry falls back to a plain answer, such as
// null, the method passed in, or "no". A few functions do real work: string loading interns and
// logs, block merging edits the control-flow graph, and the argument check compares stack types.
// Functions marked WEAK give way at link time to a normal definition of the same name, so they
// serve only where that definition is not linked in.
#define WEAK extern "C" __attribute__ ((weak))

CallsWorld &
f4_world ()
{
	// The world is created on first use, so it is ready even for code that runs during static
	// initialisation.
	static CallsWorld w;
	return w;
}

void
f4_reset ()
{
	// Assigning a new value empties the tables and restores the defaults, for instance tail calls
	// supported again, while references to the world stay valid. Objects the tables pointed to are
	// not freed.
	f4_world () = CallsWorld ();
}

extern "C" OrvaObject *
f4_alloc_helper (OrvaVTable *)
{
	return nullptr;
}

// Class loader and type system.
extern "C" OrvaMethod *
orva_get_method_full (OrvaImage *, guint32 token, OrvaClass *, OrvaGenericContext *)
{
	// find is used so that asking for an unknown token does not add an entry. The null result is
	// how an unresolvable token is reported.
	auto it = f4_world ().methods.find (token);
	return it == f4_world ().methods.end () ? nullptr : it->second;
}

extern "C" OrvaMethod *
orva_get_method_constrained (OrvaImage *image, guint32 token, OrvaClass *c, OrvaGenericContext *ctx,
        OrvaMethod **cil_method)
{
	// Two methods come out of this: cil_method receives the one the token names, and the return
	// value is the callee chosen for class c. Without an entry for the pair both are the same.
	OrvaMethod *m = orva_get_method_full (image, token, nullptr, ctx);
	if (cil_method)
		*cil_method = m;
	auto it = f4_world ().constrained.find ({ m, c });
	return it == f4_world ().constrained.end () ? m : it->second;
}

extern "C" OrvaMethod *
orva_get_method_constrained_with_method (OrvaImage *, OrvaMethod *method, OrvaClass *c,
        OrvaGenericContext *)
{
	auto it = f4_world ().constrained.find ({ method, c });
	return it == f4_world ().constrained.end () ? method : it->second;
}

extern "C" OrvaMethodSignature *
orva_method_get_signature_full (OrvaMethod *method, OrvaImage *, guint32 token,
        OrvaGenericContext *)
{
	// An entry describes one call site, as a vararg call needs. Otherwise the method's own
	// signature is used, so method must not be null then.
	auto it = f4_world ().call_sites.find (token);
	return it == f4_world ().call_sites.end () ? method->signature : it->second;
}

extern "C" gpointer
orva_method_get_wrapper_data (OrvaMethod *method, guint32 id)
{
	// The cast holds only for methods allocated as OrvaMethodWrapper. The id indexes the data
	// array directly with no bounds check, so the caller must keep it in range.
	gpointer *data = (gpointer *) ((OrvaMethodWrapper *) method)->method_data;
	return data ? data [id] : nullptr;
}

extern "C" OrvaMethod *
orva_class_inflate_generic_method (OrvaMethod *method, OrvaGenericContext *)
{
	// Inflation returns the same pointer, so tests can compare a callee with the method they
	// registered.
	return method;
}

extern "C" gboolean
orva_class_is_open_constructed_type (OrvaType *)
{
	return FALSE;
}

extern "C" gboolean
orva_method_can_access_method (OrvaMethod *, OrvaMethod *called)
{
	// The calling method is ignored, so access is denied per callee.
	return !f4_world ().inaccessible.count (called);
}

extern "C" gboolean
orva_class_init (OrvaClass *klass)
{
	// Only the answer is given: inited is left as it was, and a class not listed in init_fails
	// succeeds.
	return !f4_world ().init_fails.count (klass);
}

extern "C" void
orva_class_setup_vtable (OrvaClass *, OrvaMethod **, int)
{
}

extern "C" int
orva_class_interface_offset (OrvaClass *klass, OrvaClass *itf)
{
	auto it = f4_world ().interface_offsets.find ({ klass, itf });
	// The value -1 means the class does not implement the interface, since 0 is a valid offset.
	return it == f4_world ().interface_offsets.end () ? -1 : it->second;
}

extern "C" int
orva_method_get_vtable_slot (OrvaMethod *method)
{
	return method->slot;
}

extern "C" OrvaMethodSignature *
orva_metadata_parse_signature (OrvaImage *, guint32 token)
{
	auto it = f4_world ().sigs.find (token);
	return it == f4_world ().sigs.end () ? nullptr : it->second;
}

extern "C" OrvaMethodSignature *
orva_inflate_generic_signature (OrvaMethodSignature *sig, OrvaGenericContext *, OrvaError *)
{
	return sig;
}

extern "C" gboolean
orva_method_get_header_summary (OrvaMethod *method, OrvaMethodHeaderSummary *summary)
{
	// Only emitted methods and wrappers are treated as having the OrvaMethodWrapper layout, so
	// this test must come before the cast below. On FALSE the summary is left unfilled.
	if (!method->is_emitted && method->wrapper_type == ORVA_WRAPPER_NONE)
		return FALSE;
	OrvaMethodHeader *h = ((OrvaMethodWrapper *) method)->header;
	if (!h)
		return FALSE;
	summary->code_size = h->code_size;
	summary->has_clauses = h->num_clauses > 0;
	return TRUE;
}

extern "C" gboolean
orva_class_needs_cctor_run (OrvaClass *klass, OrvaMethod *)
{
	return f4_world ().needs_cctor.count (klass) != 0;
}

extern "C" void
orva_runtime_class_init (OrvaVTable *)
{
	f4_world ().runtime_class_inits++;
}

extern "C" gpointer
orva_class_get_allocation_ftn (OrvaVTable *, gboolean, gboolean *pass_size_in_words)
{
	// The out parameter is optional. FALSE tells the caller that this allocator does not take a
	// size in words.
	if (pass_size_in_words)
		*pass_size_in_words = FALSE;
	return (gpointer) f4_alloc_helper;
}

extern "C" gboolean
orva_type_is_struct (OrvaType *type)
{
	// A by-reference type is an address, and an enum is handled as its integer base type, so
	// neither counts as a struct.
	return !type->byref && type->type == ORVA_TYPE_VALUETYPE && type->data.klass && !type->data.klass->enumtype;
}

extern "C" void
orva_loader_clear_error (void)
{
}

extern "C" void
orva_metadata_free_mh (OrvaMethodHeader *)
{
}

// Objects and strings.
extern "C" OrvaString *
orva_ldstr (OrvaDomain *, OrvaImage *, guint32 index)
{
	f4_world ().ldstr_calls.push_back (index);
	// The reference points into the map, so the first request for an index creates a null slot
	// that is filled below, and later requests find the same object. Loading index 1 twice logs
	// two calls but yields one string.
	OrvaObject *&s = f4_world ().strings [index];
	if (!s)
		s = (OrvaObject *) calloc (1, 32);
	return (OrvaString *) s;
}

extern "C" gboolean
orva_ldstr_index_valid (OrvaImage *, guint32)
{
	return TRUE;
}

extern "C" OrvaString *
orva_string_new_wrapper (const char *)
{
	return nullptr;
}

extern "C" OrvaObject *
orva_object_new (OrvaDomain *, OrvaClass *)
{
	return nullptr;
}

extern "C" OrvaObject *
orva_object_new_specific (OrvaVTable *)
{
	return nullptr;
}

extern "C" OrvaMethod *
orva_gc_get_managed_allocator (OrvaClass *, gboolean, gboolean)
{
	// Null means that no managed allocator is available for the class.
	return nullptr;
}

// Marshalling.
extern "C" OrvaMethod *
orva_marshal_get_native_wrapper (OrvaMethod *method, gboolean, gboolean)
{
	auto it = f4_world ().native_wrappers.find (method);
	return it == f4_world ().native_wrappers.end () ? nullptr : it->second;
}

extern "C" OrvaMethod *
orva_marshal_method_from_wrapper (OrvaMethod *wrapper)
{
	auto it = f4_world ().wrapped_methods.find (wrapper);
	return it == f4_world ().wrapped_methods.end () ? nullptr : it->second;
}

extern "C" OrvaMethod *
orva_marshal_get_synchronized_inner_wrapper (OrvaMethod *method)
{
	auto it = f4_world ().inner_wrappers.find (method);
	return it == f4_world ().inner_wrappers.end () ? nullptr : it->second;
}

// JIT core and back end.
extern "C" gboolean
orva_arch_tail_call_supported (OrvaCompile *, OrvaMethodSignature *, OrvaMethodSignature *)
{
	return f4_world ().tail_calls_supported;
}

extern "C" int
orva_type_to_load_membase (OrvaCompile *, OrvaType *type)
{
	// This is tested first because type->type describes what a reference points to. An int32 loads
	// with OP_LOADI4_MEMBASE, but a reference to an int32 is pointer-sized and loads with
	// OP_LOAD_MEMBASE.
	if (type->byref)
		return OP_LOAD_MEMBASE;
	switch (type->type) {
	case ORVA_TYPE_I1: return OP_LOADI1_MEMBASE;
	case ORVA_TYPE_U1:
	case ORVA_TYPE_BOOLEAN: return OP_LOADU1_MEMBASE;
	case ORVA_TYPE_I2: return OP_LOADI2_MEMBASE;
	case ORVA_TYPE_U2:
	case ORVA_TYPE_CHAR: return OP_LOADU2_MEMBASE;
	case ORVA_TYPE_I4: return OP_LOADI4_MEMBASE;
	case ORVA_TYPE_U4: return OP_LOADU4_MEMBASE;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8: return OP_LOADI8_MEMBASE;
	case ORVA_TYPE_R4: return OP_LOADR4_MEMBASE;
	case ORVA_TYPE_R8: return OP_LOADR8_MEMBASE;
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_TYPEDBYREF: return OP_LOADV_MEMBASE;
	default: return OP_LOAD_MEMBASE;
	}
}

extern "C" gboolean
orva_compile_is_broken (OrvaCompile *, OrvaMethod *, gboolean)
{
	return FALSE;
}

extern "C" gboolean
orva_method_has_declsec (OrvaMethod *method)
{
	return f4_world ().declsec.count (method) != 0;
}

extern "C" int
orva_method_check_context_used (OrvaMethod *)
{
	// Together with the two answers below, this turns generic sharing off, so no callee depends on
	// a runtime context.
	return 0;
}

extern "C" gboolean
orva_method_is_generic_sharable (OrvaMethod *, gboolean)
{
	return FALSE;
}

extern "C" gboolean
orva_class_generic_sharing_enabled (OrvaClass *)
{
	return FALSE;
}

static void
unlink_blocks (OrvaBasicBlock *from, OrvaBasicBlock *to)
{
	// An edge is recorded in both blocks, so it is removed from both lists. The entries after it
	// move down one place and keep their order: removing the first of three moves two. One edge is
	// removed per call, and a missing edge changes nothing.
	for (int i = 0; i < from->out_count; ++i)
		if (from->out_bb [i] == to) {
			memmove (&from->out_bb [i], &from->out_bb [i + 1], (from->out_count - i - 1) * sizeof (OrvaBasicBlock *));
			from->out_count--;
			break;
		}
	for (int i = 0; i < to->in_count; ++i)
		if (to->in_bb [i] == from) {
			memmove (&to->in_bb [i], &to->in_bb [i + 1], (to->in_count - i - 1) * sizeof (OrvaBasicBlock *));
			to->in_count--;
			break;
		}
}

// The merge of the branch optimiser: bbn, whose only predecessor is bb, is appended to bb.
extern "C" void
orva_merge_basic_blocks (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaBasicBlock *bbn)
{
	// The edge between the two blocks goes first, as it has no meaning once they are one.
	unlink_blocks (bb, bbn);
	// The successors of bbn are linked to bb before the next loop removes them from bbn, since
	// that loop empties the list being read here.
	for (int i = 0; i < bbn->out_count; ++i)
		orva_link_bblock (cfg, bb, bbn->out_bb [i]);
	// Each call shortens the list, so the next successor is always at index 0.
	while (bbn->out_count)
		unlink_blocks (bbn, bbn->out_bb [0]);
	// The branch led to bbn, whose code now follows directly. It is turned into a nop and stays in
	// the list, so last_ins remains valid for the splice.
	if (bb->last_ins && bb->last_ins->opcode == OP_BR)
		orva_nullify_ins (bb->last_ins);
	// An empty bbn adds nothing and bb keeps its own last instruction. If bb is empty, it takes
	// over bbn's list whole.
	if (bbn->code) {
		if (bb->last_ins) {
			bb->last_ins->next = bbn->code;
			bbn->code->prev = bb->last_ins;
		} else {
			bb->code = bbn->code;
		}
		bb->last_ins = bbn->last_ins;
	}
	// Blocks are chained in one direction only, so the one before bbn has to be searched for from
	// the entry.
	for (OrvaBasicBlock *prev = cfg->bb_entry; prev; prev = prev->next_bb)
		if (prev->next_bb == bbn) {
			prev->next_bb = bbn->next_bb;
			break;
		}
	// This covers a bb that the walk from bb_entry does not reach. Otherwise the loop has already
	// done it.
	if (bb->next_bb == bbn)
		bb->next_bb = bbn->next_bb;
	// The instructions now belong to bb, so bbn must not keep pointers to them or to the block
	// chain.
	bbn->code = bbn->last_ins = nullptr;
	bbn->next_bb = nullptr;
	// If bbn used to fall through to its successor, bb may now sit elsewhere in the chain with a
	// different block after it. A single successor that is not next in order therefore needs an
	// explicit branch.
	if (bb->out_count == 1 && bb->out_bb [0] != bb->next_bb) {
		// The value -1 stands for a block without instructions. A branch turned into a nop above
		// no longer counts as one here, so it can be replaced by a new branch.
		int op = bb->last_ins ? bb->last_ins->opcode : -1;
		if (op != OP_BR && op != OP_BR_REG && op != OP_NOT_REACHED && op != OP_THROW) {
			OrvaInst *br = inst_new (cfg, OP_BR);
			br->inst_target_bb = bb->out_bb [0];
			inst_append (bb, br);
		}
	}
}

// JIT helpers (called by address only).
extern "C" gpointer
orva_get_native_calli_wrapper (OrvaImage *, OrvaMethodSignature *, gpointer)
{
	return nullptr;
}
extern "C" OrvaString *
orva_helper_ldstr (OrvaImage *, guint32)
{
	return nullptr;
}
extern "C" OrvaString *
orva_helper_ldstr_mscorlib (guint32)
{
	return nullptr;
}
extern "C" OrvaObject *
orva_helper_newobj_mscorlib (guint32)
{
	return nullptr;
}
extern "C" OrvaException *
orva_create_corlib_exception_0 (guint32)
{
	return nullptr;
}
extern "C" OrvaException *
orva_create_corlib_exception_1 (guint32, OrvaString *)
{
	return nullptr;
}
extern "C" OrvaException *
orva_create_corlib_exception_2 (guint32, OrvaString *, OrvaString *)
{
	return nullptr;
}
extern "C" OrvaArray *
orva_array_new_1 (OrvaMethod *, guint32)
{
	return nullptr;
}
extern "C" OrvaArray *
orva_array_new_2 (OrvaMethod *, guint32, guint32)
{
	return nullptr;
}
extern "C" OrvaArray *
orva_array_new_3 (OrvaMethod *, guint32, guint32, guint32)
{
	return nullptr;
}
extern "C" OrvaArray *
orva_array_new_4 (OrvaMethod *, guint32, guint32, guint32, guint32)
{
	return nullptr;
}

extern "C" OrvaJitICallInfo *
orva_get_array_new_va_icall (int n)
{
	static std::map<int, OrvaJitICallInfo> infos;
	// Entries of a std::map do not move when others are added, so the pointer returned for one n
	// stays valid.
	OrvaJitICallInfo &info = infos [n];
	// A null name marks an entry that has just been created, so each signature is built only once.
	if (!info.name) {
		// There are 16 name buffers, picked by the low four bits, so values of n from 0 to 15 each
		// have their own.
		static char names [16][32];
		snprintf (names [n & 15], sizeof names [0], "ves_array_new_va_%d", n);
		info.name = names [n & 15];
		// The map's address only fills the field. It is not a function and must not be called.
		info.func = &infos;
		// The parameter array lies behind the structure, so its room is added to the size. There
		// is one parameter more than n, as the fixed forms above take a method before their
		// lengths: n = 2 gives three.
		OrvaMethodSignature *sig = (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature) + (n + 1) * sizeof (OrvaType *));
		sig->ret = &orva_defaults.object_class->byval_arg;
		sig->param_count = n + 1;
		for (int i = 0; i <= n; ++i)
			sig->params [i] = &orva_defaults.int_class->byval_arg;
		info.sig = sig;
	}
	return &info;
}

// Front-end services of the other opcode families: their real definitions win.
static bool
fits (OrvaType *type, OrvaInst *arg)
{
	// The decision rests on the stack type alone. The class of an object or struct is not
	// compared, so any object fits any reference parameter.
	int st = arg->type;
	// This comes before the switch, where type->type would describe the target of the reference. A
	// null has type STACK_OBJ and is refused here.
	if (type->byref)
		return st == STACK_PTR || st == STACK_MP;
	switch (type->type) {
	case ORVA_TYPE_VOID: return false;
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
		// Small integers are widened to int32 on the stack, so they share one rule. A native int
		// is accepted as well, but an int64 is not.
		return st == STACK_I4 || st == STACK_PTR;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8: return st == STACK_I8;
	case ORVA_TYPE_R4:
	case ORVA_TYPE_R8: return st == STACK_R8;
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_SZARRAY:
		return st == STACK_OBJ;
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_FNPTR:
		return st == STACK_I4 || st == STACK_PTR || st == STACK_MP || st == STACK_OBJ;
	case ORVA_TYPE_VALUETYPE:
		// An enum is judged by its base type, so one over int32 takes a STACK_I4 value and not a
		// STACK_VTYPE one.
		if (type->data.klass->enumtype)
			return fits (orva_class_enum_basetype (type->data.klass), arg);
		return st == STACK_VTYPE;
	default: return st == STACK_VTYPE;
	}
}

// Returns 0 when all arguments fit and 1 at the first that does not. args must hold one entry per
// parameter, plus the receiver in front if the signature has one.
WEAK int
check_call_signature (OrvaCompile *, OrvaMethodSignature *sig, OrvaInst **args)
{
	int a = 0;
	// The receiver takes args [0], which moves parameter i to args [i + 1]. In a static call
	// parameter i is args [i].
	if (sig->hasthis) {
		int st = args [a++]->type;
		if (st != STACK_PTR && st != STACK_MP && st != STACK_OBJ)
			return 1;
	}
	for (int i = 0; i < sig->param_count; ++i, ++a)
		if (!fits (sig->params [i], args [a]))
			return 1;
	return 0;
}

WEAK void
check_method_sharing (OrvaCompile *, OrvaMethod *, gboolean *out_pass_vtable, gboolean *out_pass_mrgctx)
{
	// Either out pointer may be null. FALSE in both means the callee gets no hidden generic
	// argument.
	if (out_pass_vtable)
		*out_pass_vtable = FALSE;
	if (out_pass_mrgctx)
		*out_pass_mrgctx = FALSE;
}

WEAK gboolean
check_linkdemand (OrvaCompile *, OrvaMethod *, OrvaMethod *)
{
	return FALSE;
}

WEAK OrvaInst *
handle_box (OrvaCompile *cfg, OrvaInst *val, OrvaClass *klass, int, OrvaBasicBlock **out_bblock)
{
	// The box is allocated first because the store below needs its register. If no allocation
	// could be emitted, null is returned and out_bblock is left untouched.
	OrvaInst *obj = handle_alloc (cfg, klass, TRUE, 0);
	if (!obj)
		return nullptr;
	OrvaInst *store = emit_store_membase (cfg, val->type == STACK_VTYPE ? OP_STOREV_MEMBASE : OP_STORE_MEMBASE_REG, obj->dreg, 8, val->dreg);
	// The class tells a value-type store what it copies, which the registers alone do not show.
	store->klass = klass;
	*out_bblock = cfg->cbb;
	return obj;
}

WEAK OrvaInst *
mini_emit_inst_for_method (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *, OrvaInst **)
{
	// Null means there is no intrinsic and an ordinary call follows. Only the one method a test
	// has chosen is replaced, here by a constant in a new register.
	if (cmethod != f4_world ().intrinsic)
		return nullptr;
	OrvaInst *ins = inst_new (cfg, OP_ICONST);
	ins->dreg = orva_alloc_ireg (cfg);
	inst_append (cfg->cbb, ins);
	return ins;
}
