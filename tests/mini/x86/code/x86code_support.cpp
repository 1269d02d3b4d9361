// Test support of the x86 back end (see x86code_support.h).
#include "x86code_support.h"

#include <gtest/gtest.h>

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>

#include "metadata/types/class-internals.h"
#include "metadata/types/method-records.h"
#include "mini/passes/local-regalloc.h"
#include "mini/x86/x86-call-conv.h"
#include "pipeline_support.h"
#include "metadata/marshal/marshal.h"

// Hand-built IR is turned into native code here, and doubles stand in for the runtime services
// that the code generation or the generated code reaches. A test fills an IrMethod block by block,
// and generate links the blocks, runs orva_codegen and returns the code. Trampolines and exception
// classes live in maps that must be filled before a lookup asks for them. The throw doubles share
// one record and one jump buffer, so code that may throw has to run under run_catching.
OrvaType *
i4_type ()
{
	static OrvaType *t = test_type (ORVA_TYPE_I4);
	return t;
}

OrvaType *
void_type ()
{
	static OrvaType *t = test_type (ORVA_TYPE_VOID);
	return t;
}

OrvaMethodSignature *
test_sig (OrvaType *ret, std::initializer_list<OrvaType *> params, int call_convention, bool pinvoke)
{
	// The params array trails the struct, so its slots are allocated along with it; calloc leaves
	// the unset fields zero.
	auto *sig = (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature) + sizeof (OrvaType *) * (params.size () + 1));
	sig->ret = ret;
	sig->param_count = (guint16) params.size ();
	sig->sentinelpos = -1;
	sig->call_convention = call_convention;
	sig->pinvoke = pinvoke;
	int i = 0;
	for (OrvaType *p : params)
		sig->params [i++] = p;
	return sig;
}

IrMethod::IrMethod (OrvaMethodSignature *sig, const char *name)
{
	test_domain ();
	register_throw_helpers (); // also makes the helper registry the driver consults
	method = test_method (name, test_class ("Tests", "X86Code"));
	method->signature = sig;
	cfg = (OrvaCompile *) orvaeg_malloc0 (sizeof (OrvaCompile));
	cfg->method = method;
	cfg->mempool = orva_mempool_new ();
	cfg->domain = test_domain ();
	cfg->run_cctors = TRUE;
	cfg->rs = orva_regstate_new ();
	// Numbers below ORVA_MAX_IREGS name hard registers, so a test can mix X86_EAX with results of
	// vreg () in one instruction.
	cfg->next_vreg = ORVA_MAX_IREGS;
	cfg->frame_reg = X86_EBP;
	exit = (OrvaBasicBlock *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock));
	// The zeroed context makes exit block 0, and the first block () gets 1. Exit stays out of
	// layout; generate appends it.
	exit->block_num = cfg->num_bblocks++;
	exit->region = (guint32) -1;
}

IrMethod::~IrMethod ()
{
	orva_destroy_compile (cfg);
}

OrvaBasicBlock *
IrMethod::block ()
{
	OrvaBasicBlock *bb = (OrvaBasicBlock *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock));
	bb->block_num = cfg->num_bblocks++;
	bb->region = (guint32) -1;
	layout.push_back (bb);
	return bb;
}

OrvaInst *
IrMethod::add (OrvaBasicBlock *bb, int op, int dreg, int sreg1, int sreg2, gint32 c0, gint32 c1)
{
	OrvaInst *ins = inst_new (cfg, op);
	ins->dreg = dreg;
	ins->sreg1 = sreg1;
	ins->sreg2 = sreg2;
	ins->inst_c0 = c0;
	ins->inst_c1 = c1;
	inst_append (bb, ins);
	return ins;
}

OrvaInst *
IrMethod::branch (OrvaBasicBlock *bb, int op, OrvaBasicBlock *t, OrvaBasicBlock *f)
{
	OrvaInst *ins = add (bb, op);
	// The two-entry array must exist before the targets are assigned, since they are stored in it.
	ins->inst_many_bb = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, 2 * sizeof (OrvaBasicBlock *));
	ins->inst_true_bb = t;
	ins->inst_false_bb = f;
	return ins;
}

static OrvaCallInst *
new_call (IrMethod *m, OrvaBasicBlock *bb, int op, int dreg, OrvaMethodSignature *sig,
        guint32 stack)
{
	auto *call = (OrvaCallInst *) orva_mempool_alloc0 (m->cfg->mempool, sizeof (OrvaCallInst));
	call->inst.opcode = (guint16) op;
	call->inst.dreg = dreg;
	// Zero would name EAX as a source, so the unused registers are set to -1 explicitly.
	call->inst.sreg1 = call->inst.sreg2 = call->inst.sreg3 = -1;
	call->signature = sig;
	// The caller has already emitted the pushes; this counts their bytes with any padding, such as
	// 8 for two ints plus 8 of padding = 16.
	call->stack_size = stack;
	call->call_info = orva_x86_get_call_info (m->cfg, m->cfg->mempool, sig);
	inst_append (bb, &call->inst);
	m->cfg->flags |= ORVA_CFG_HAS_CALLS;
	return call;
}

OrvaCallInst *
IrMethod::call_native (OrvaBasicBlock *bb, int op, int dreg, gconstpointer fn, OrvaMethodSignature *sig,
        guint32 stack)
{
	OrvaCallInst *call = new_call (this, bb, op, dreg, sig, stack);
	call->target = (gpointer) fn;
	return call;
}

OrvaCallInst *
IrMethod::call_method (OrvaBasicBlock *bb, int op, int dreg, OrvaMethod *m, guint32 stack)
{
	// The signature comes from the callee, so m->signature must be set by now; the IrMethod
	// constructor does that, which also lets a method call itself.
	OrvaCallInst *call = new_call (this, bb, op, dreg, m->signature, stack);
	call->method = m;
	call->inst.flags |= INST_FLAG_HAS_METHOD;
	return call;
}

gpointer
IrMethod::generate ()
{
	OrvaBasicBlock *prev = nullptr;
	for (OrvaBasicBlock *bb : layout) {
		if (prev)
			prev->next_bb = bb;
		prev = bb;
	}
	if (prev)
		prev->next_bb = exit;
	cfg->bb_entry = layout.empty () ? exit : layout.front ();
	cfg->bb_exit = exit;
	// Every block, exit included, gets the final vreg count, so all vregs must be created before
	// generate is called.
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		bb->max_vreg = (guint32) cfg->next_vreg;
	orva_codegen (cfg);
	// A failed expectation does not stop the test here: native_code is returned regardless, and
	// callers may check it for null.
	EXPECT_EQ (cfg->exception_type, 0) << (cfg->exception_message ? cfg->exception_message : "");
	return cfg->native_code;
}

// ---------------------------------------------------------------------------------------
// Trampoline and throw doubles.

static std::map<OrvaMethod *, gpointer> &
trampolines ()
{
	static std::map<OrvaMethod *, gpointer> m;
	return m;
}

void
set_test_trampoline (OrvaMethod *m, gpointer tramp)
{
	trampolines () [m] = tramp;
}

extern "C" gpointer
orva_create_jit_trampoline_in_domain (OrvaDomain *, OrvaMethod *method)
{
	auto it = trampolines ().find (method);
	EXPECT_NE (it, trampolines ().end ()) << "no trampoline for " << method->name;
	return it == trampolines ().end () ? nullptr : it->second;
}

static ThrowRecord record;
static jmp_buf catch_point;

ThrowRecord &
last_throw ()
{
	return record;
}

// The direct setjmp return is 0 and runs fn; a helper's longjmp makes it return 1, hence true. The
// frames in between are dropped without unwinding, and catch_point is valid only while this call
// is active.
bool
run_catching (void (*fn) (void *), void *arg)
{
	record = ThrowRecord ();
	if (setjmp (catch_point))
		return true;
	fn (arg);
	return false;
}

extern "C" void
test_throw_corlib_exception (guint32 type_token, guint32 pc_offset)
{
	record.corlib = true;
	record.type_token = type_token;
	// The stub pushes the distance from its return address back to the throwing branch: a return
	// address of 0x1050 and an offset of 0x30 give 0x1020.
	record.throw_ip = (guint8 *) __builtin_return_address (0) - pc_offset;
	// With a frame pointer, the frame address holds the saved EBP and the return address lies
	// above it, so adding 8 gives ESP as it was before the call.
	record.esp_mod16 = (guint32) (((gsize) __builtin_frame_address (0) + 8) % 16);
	longjmp (catch_point, 1);
}

extern "C" void
test_throw_exception (gpointer object)
{
	record.corlib = false;
	record.object = object;
	record.esp_mod16 = (guint32) (((gsize) __builtin_frame_address (0) + 8) % 16);
	longjmp (catch_point, 1);
}

void
register_throw_helpers ()
{
	static std::once_flag once;
	// Each IrMethod constructor comes through here as well as some tests, so the registration is
	// guarded to happen once.
	std::call_once (once, [] {
		orva_register_jit_icall ((gconstpointer) test_throw_corlib_exception, "orva_arch_throw_corlib_exception", NULL, TRUE);
		orva_register_jit_icall ((gconstpointer) test_throw_exception, "orva_arch_throw_exception", NULL, TRUE);
	});
}

static std::map<std::string, OrvaClass *> &
exception_classes ()
{
	static std::map<std::string, OrvaClass *> m;
	return m;
}

OrvaClass *
test_exception_class (const char *name, guint32 type_token)
{
	// The reference is to the map's own slot, so assigning k stores the class. A later call with
	// the same name returns that class and ignores its type_token.
	OrvaClass *&k = exception_classes () [name];
	if (!k) {
		k = test_class ("System", name);
		k->type_token = type_token;
	}
	return k;
}

extern "C" OrvaClass *
orva_class_from_name (OrvaImage *, const char *name_space, const char *name)
{
	if (strcmp (name_space, "System") != 0)
		return nullptr;
	auto it = exception_classes ().find (name);
	return it == exception_classes ().end () ? nullptr : it->second;
}

std::string
hex (const guint8 *code, size_t len)
{
	std::string s;
	// Room for a space, two digits and the terminator; the first byte has no space, giving "55
	// 8B".
	char b [4];
	for (size_t i = 0; i < len; i++) {
		snprintf (b, sizeof b, i ? " %02X" : "%02X", code [i]);
		s += b;
	}
	return s;
}

// Native layout of the hand-made value types: their managed layout (the marshalling layer's
// answer needs metadata these classes do not have).
extern "C" gint32
orva_class_native_size (OrvaClass *klass, guint32 *align)
{
	if (align)
		*align = 4;
	// instance_size counts the object header, which an unboxed value does not have.
	return klass->instance_size - (gint32) sizeof (OrvaObject);
}
