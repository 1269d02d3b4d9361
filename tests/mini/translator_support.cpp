// Test support shared by the translator tests and the translator fuzz target (no test
// framework here): primitive classes, images, and the driver's test handlers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/loader/metadata-internals.h"
#include "mini/ir/ir-verify.h"
#include "mini/ir/jit-core.h"
#include "tests/mini/translator_harness.h"
#include "metadata/debug-profiler/profiler.h"

// Allocates a zeroed class whose by-value type carries the element code and points back at the
// class. The by-reference type is copied from it, so it has to be set last. The two names are kept
// as pointers and must outlive the class.
static OrvaClass *
make_class (const char *ns, const char *name, int elem, bool valuetype)
{
	OrvaClass *k = (OrvaClass *) calloc (1, sizeof (OrvaClass));
	k->name_space = ns;
	k->name = name;
	k->valuetype = valuetype;
	k->byval_arg.type = elem;
	k->byval_arg.data.klass = k;
	k->this_arg = k->byval_arg;
	k->this_arg.byref = 1;
	return k;
}

void
harness_init_classes ()
{
	// One class stands for the whole set: once it exists nothing is rebuilt, and type pointers
	// handed out earlier stay the current ones.
	if (orva_defaults.int32_class)
		return;
	orva_defaults.object_class = make_class ("System", "Object", ORVA_TYPE_OBJECT, false);
	orva_defaults.void_class = make_class ("System", "Void", ORVA_TYPE_VOID, true);
	orva_defaults.boolean_class = make_class ("System", "Boolean", ORVA_TYPE_BOOLEAN, true);
	orva_defaults.char_class = make_class ("System", "Char", ORVA_TYPE_CHAR, true);
	orva_defaults.sbyte_class = make_class ("System", "SByte", ORVA_TYPE_I1, true);
	orva_defaults.byte_class = make_class ("System", "Byte", ORVA_TYPE_U1, true);
	orva_defaults.int16_class = make_class ("System", "Int16", ORVA_TYPE_I2, true);
	orva_defaults.uint16_class = make_class ("System", "UInt16", ORVA_TYPE_U2, true);
	orva_defaults.int32_class = make_class ("System", "Int32", ORVA_TYPE_I4, true);
	orva_defaults.uint32_class = make_class ("System", "UInt32", ORVA_TYPE_U4, true);
	orva_defaults.int64_class = make_class ("System", "Int64", ORVA_TYPE_I8, true);
	orva_defaults.uint64_class = make_class ("System", "UInt64", ORVA_TYPE_U8, true);
	orva_defaults.single_class = make_class ("System", "Single", ORVA_TYPE_R4, true);
	orva_defaults.double_class = make_class ("System", "Double", ORVA_TYPE_R8, true);
	orva_defaults.int_class = make_class ("System", "IntPtr", ORVA_TYPE_I, true);
	orva_defaults.uint_class = make_class ("System", "UIntPtr", ORVA_TYPE_U, true);
	orva_defaults.string_class = make_class ("System", "String", ORVA_TYPE_STRING, false);
	orva_defaults.typed_reference_class = make_class ("System", "TypedReference", ORVA_TYPE_TYPEDBYREF, true);
}

OrvaClass *
harness_class (const char *name_space, const char *name, bool valuetype)
{
	harness_init_classes ();
	// A new class is made on each call, so equal names still give distinct classes and a caller
	// may free its own.
	return make_class (name_space, name, valuetype ? ORVA_TYPE_VALUETYPE : ORVA_TYPE_CLASS, valuetype);
}

OrvaType *
harness_type (int elem)
{
	harness_init_classes ();
	// The probe lives on the stack and serves only for the lookup. The pointer returned lies
	// inside the class that was found, so it stays good after this call.
	OrvaType probe = {};
	probe.type = elem;
	if (elem == ORVA_TYPE_VOID)
		return &orva_defaults.void_class->byval_arg;
	OrvaClass *k = orva_class_from_orva_type (&probe);
	return k ? &k->byval_arg : nullptr;
}

OrvaImage *
harness_image (OrvaAssembly *assembly)
{
	// One image is kept for all calls with a null assembly, so a caller must not free or alter it
	// for its own use.
	static OrvaImage *plain;
	if (!assembly) {
		if (!plain) {
			// An assembly whose optimiser answer is already known (no attribute).
			OrvaAssembly *a = (OrvaAssembly *) calloc (1, sizeof (OrvaAssembly));
			a->jit_optimizer_disabled_inited = 1;
			plain = (OrvaImage *) calloc (1, sizeof (OrvaImage));
			plain->assembly = a;
		}
		return plain;
	}
	OrvaImage *img = (OrvaImage *) calloc (1, sizeof (OrvaImage));
	img->assembly = assembly;
	return img;
}

void register_test_icall (const char *name, gconstpointer func);

extern "C" {
void orva_debugger_agent_user_break (void);
}

void
harness_register_helper (const char *name, gconstpointer func, bool returns_ptr, int nparams)
{
	harness_init_classes ();
	// The lookup goes by address, not by name: a function already registered under another name
	// keeps that entry.
	if (!orva_find_jit_icall_by_addr (func))
		register_test_icall (name, func);
	OrvaJitICallInfo *info = orva_find_jit_icall_by_addr (func);
	// The first signature wins; a later call with other values for returns_ptr or nparams changes
	// nothing.
	if (info->sig)
		return;
	OrvaMethodSignature *sig = (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature) + nparams * sizeof (OrvaType *));
	sig->ret = returns_ptr ? &orva_defaults.int_class->byval_arg : &orva_defaults.void_class->byval_arg;
	sig->param_count = nparams;
	for (int i = 0; i < nparams; ++i)
		sig->params [i] = &orva_defaults.int_class->byval_arg;
	info->sig = sig;
}

void
harness_register_helpers ()
{
	harness_register_helper ("orva_debugger_agent_user_break", (gconstpointer) orva_debugger_agent_user_break, false, 0);
	harness_register_helper ("orva_profiler_method_enter", (gconstpointer) orva_profiler_method_enter, false, 1);
}

// The driver's stand-ins for the opcode families that are not built yet.
namespace {

OrvaTranslateStatus
h_ldloc (OrvaTranslator *t)
{
	// The slot comes from the opcode itself: 0x06 gives local 0 and 0x07 gives local 1, so one
	// handler serves both table entries.
	int n = *t->ip - 0x06;
	// Both checks come before the push, so a local the header does not declare, or a full stack,
	// leaves the stack as it was.
	if (n >= t->header->num_locals || !orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	*t->sp++ = emit_temp_load (t->cfg, t->cfg->locals [n]);
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

// Passes the values still on the evaluation stack to the successor blocks and empties the stack.
// Both callers link the current block to its targets before they call this. An empty stack needs
// no work and succeeds.
OrvaTranslateStatus
end_block_with_stack (OrvaTranslator *t)
{
	if (t->sp != t->stack_start) {
		handle_stack_args (t->cfg, t->stack_start, (int) (t->sp - t->stack_start));
		t->sp = t->stack_start;
		// The call reports trouble through this flag, so it is read right after.
		if (t->cfg->unverifiable)
			return ORVA_TRANSLATE_UNVERIFIED;
	}
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
h_br (OrvaTranslator *t)
{
	// 0x2B carries one signed byte and 0x38 four bytes, low byte first. The operand is checked
	// before it is read, so a cut-off instruction is rejected without touching bytes past the IL.
	bool shortf = *t->ip == 0x2B;
	int size = shortf ? 1 : 4;
	if (!orva_operand_fits (t, t->ip, size))
		return ORVA_TRANSLATE_UNVERIFIED;
	gint32 disp = shortf ? (gint8) t->ip [1] : (gint32) (t->ip [1] | t->ip [2] << 8 | t->ip [3] << 16 | (guint32) t->ip [4] << 24);
	// The displacement counts from the following instruction. In the short form an operand of 0xFE
	// is -2, and with next at ip + 2 the branch targets itself.
	const guint8 *next = t->ip + 1 + size;
	OrvaBasicBlock *target = block_for_il (t->cfg, next + disp);
	if (!target)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaCompile *cfg = t->cfg;
	orva_link_bblock (cfg, cfg->cbb, target);
	OrvaTranslateStatus st = end_block_with_stack (t);
	if (st != ORVA_TRANSLATE_OK)
		return st;
	OrvaInst *br = inst_new (cfg, OP_BR);
	br->inst_target_bb = target;
	inst_append (cfg->cbb, br);
	t->inline_cost += 10;
	t->start_new_bblock = 1;
	t->ip = next;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
h_brtrue (OrvaTranslator *t)
{
	if (!orva_operand_fits (t, t->ip, 1) || !orva_stack_has (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaCompile *cfg = t->cfg;
	const guint8 *next = t->ip + 2;
	OrvaBasicBlock *target = block_for_il (cfg, next + (gint8) t->ip [1]);
	OrvaBasicBlock *fall = block_for_il (cfg, next);
	if (!target || !fall)
		return ORVA_TRANSLATE_UNVERIFIED;
	// The condition is looked at before it is popped; floating-point, structure and invalid
	// entries are turned down with the stack unchanged.
	OrvaInst *v = t->sp [-1];
	if (v->type == STACK_R8 || v->type == STACK_VTYPE || v->type == STACK_INV)
		return ORVA_TRANSLATE_UNVERIFIED;
	t->sp--;
	// One flag picks both the compare and the branch further down, so a 64-bit value gets the long
	// form of each and the two stay matched.
	bool wide = v->type == STACK_I8;
	OrvaInst *cmp = inst_new (cfg, wide ? OP_LCOMPARE_IMM : OP_ICOMPARE_IMM);
	cmp->sreg1 = v->dreg;
	cmp->inst_imm = 0;
	orva_link_bblock (cfg, cfg->cbb, target);
	orva_link_bblock (cfg, cfg->cbb, fall);
	// The stack goes to the successors first: the compare must stay next to the branch.
	OrvaTranslateStatus st = end_block_with_stack (t);
	if (st != ORVA_TRANSLATE_OK)
		return st;
	inst_append (cfg->cbb, cmp);
	OrvaInst *br = inst_new (cfg, wide ? OP_LONG_BNE_UN : OP_INT_BNE_UN);
	br->inst_many_bb = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, 2 * sizeof (OrvaBasicBlock *));
	br->inst_true_bb = target;
	br->inst_false_bb = fall;
	inst_append (cfg->cbb, br);
	t->inline_cost += 10;
	// Here the value is 2 and tblock names the fall-through block; the unconditional jumps use 1
	// and leave tblock alone.
	t->start_new_bblock = 2;
	t->tblock = fall;
	t->ip = next;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
h_ret (OrvaTranslator *t)
{
	// The methods built in this test support return void, so a value left on the stack makes the
	// return unverifiable.
	if (t->sp != t->stack_start)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaCompile *cfg = t->cfg;
	// A translation that is not the root leaves through its own end block, not through the exit of
	// the whole compile.
	OrvaBasicBlock *exit_bb = t->is_root ? cfg->bb_exit : t->end_bblock;
	OrvaInst *br = inst_new (cfg, OP_BR);
	br->inst_target_bb = exit_bb;
	inst_append (cfg->cbb, br);
	orva_link_bblock (cfg, cfg->cbb, exit_bb);
	t->start_new_bblock = 1;
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

} // namespace

TestHandlers::TestHandlers ()
{
	// The whole table is saved before any entry is replaced, so the destructor can put back
	// exactly what was there. Overlapping objects must end in reverse order, as scoped locals do;
	// otherwise an older table overwrites a newer one.
	memcpy (saved, orva_opcode_handlers, sizeof saved);
	harness_register_helpers ();
	// Constants and pop are the translator's own.
	orva_opcode_handlers [0x06] = h_ldloc;
	orva_opcode_handlers [0x07] = h_ldloc;
	orva_opcode_handlers [0x2B] = h_br;
	orva_opcode_handlers [0x38] = h_br;
	orva_opcode_handlers [0x2D] = h_brtrue;
	orva_opcode_handlers [0x2A] = h_ret;
}

TestHandlers::~TestHandlers ()
{
	memcpy (orva_opcode_handlers, saved, sizeof saved);
}

// One fuzz input: byte 0 the maximum stack depth, byte 1 the locals choice, byte 2 a clause
// choice, the rest the IL. Returns the driver's result; the verifier must accept a success.
int
translator_fuzz_one (const guint8 *data, size_t size)
{
	// Three choice bytes plus at least one byte of IL are needed, so len below is at least 1.
	if (size < 4)
		return 0;
	harness_init_classes ();
	// refanytype pushes a type handle: the runtime always has its class.
	if (!orva_defaults.typehandle_class)
		orva_defaults.typehandle_class = harness_class ("System", "RuntimeTypeHandle", true);
	// Being static, the structure class is made once and reused by later inputs.
	static OrvaClass *vt = harness_class ("Tests", "F", true);
	TestHandlers handlers;
	OrvaCompile *c = (OrvaCompile *) calloc (1, sizeof (OrvaCompile));
	c->mempool = orva_mempool_new ();
	c->next_vreg = ORVA_MAX_IREGS;
	size_t len = size - 3;
	OrvaType *locals [2] = { nullptr, nullptr };
	int nloc = 0;
	// The remainder makes each byte value a legal choice: 6 gives 2, an I8 local followed by a
	// structure local. Remainder 0 means no locals.
	switch (data [1] % 4) {
	case 1:
		locals [0] = harness_type (ORVA_TYPE_I4);
		nloc = 1;
		break;
	case 2:
		locals [0] = harness_type (ORVA_TYPE_I8);
		locals [1] = &vt->byval_arg;
		nloc = 2;
		break;
	case 3:
		locals [0] = &vt->byval_arg;
		locals [1] = harness_type (ORVA_TYPE_I4);
		nloc = 2;
		break;
	default: break;
	}
	OrvaMethodHeader *header = (OrvaMethodHeader *) calloc (1, sizeof (OrvaMethodHeader) + 2 * sizeof (OrvaType *));
	// The copy is exactly len bytes long, so a memory checker can notice a read just past the IL.
	guint8 *code = (guint8 *) malloc (len);
	memcpy (code, data + 3, len);
	header->code = code;
	header->code_size = len;
	header->max_stack = data [0] % 16;
	header->num_locals = nloc;
	for (int i = 0; i < nloc; ++i)
		header->locals [i] = locals [i];
	OrvaExceptionClause clause = {};
	// Bit 7 switches the clause on and the lower bits shape it. For 0xA3 the flags are 1, the try
	// range covers offsets 0 to 3, and handler and filter both start at 3. The handler thus begins
	// on the last byte of the try range, and nothing here keeps the offsets inside the IL, so the
	// translator has to cope with malformed clauses.
	if (data [2] & 0x80) {
		clause.flags = (data [2] >> 5) & 3;
		clause.try_offset = 0;
		clause.try_len = (data [2] & 0x1f) + 1;
		clause.handler_offset = data [2] & 0x1f;
		clause.handler_len = 1;
		clause.data.filter_offset = (data [2] & 0x0f);
		header->num_clauses = 1;
		// The header borrows the clause from this stack frame, so it must not be used after the
		// function returns, and the clause is not freed with the rest.
		header->clauses = &clause;
	}
	OrvaMethodWrapper *mw = (OrvaMethodWrapper *) calloc (1, sizeof (OrvaMethodWrapper));
	OrvaMethod *method = &mw->method;
	mw->header = header;
	method->is_emitted = 1;
	method->name = "M";
	method->klass = harness_class ("Tests", "Fuzz", false);
	method->klass->image = harness_image (nullptr);
	OrvaMethodSignature *sig = (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature));
	sig->ret = &orva_defaults.void_class->byval_arg;
	method->signature = sig;
	c->method = method;
	c->header = header;
	c->args = (OrvaInst **) orva_mempool_alloc0 (c->mempool, sizeof (OrvaInst *));
	c->locals = (OrvaInst **) orva_mempool_alloc0 (c->mempool, 3 * sizeof (OrvaInst *));
	for (int i = 0; i < nloc; ++i)
		c->locals [i] = orva_compile_create_var (c, locals [i], OP_LOCAL);
	int r = orva_method_to_ir (c, method, nullptr, nullptr, nullptr, nullptr, nullptr, 0, FALSE);
	if (r >= 0) {
		char *msg = nullptr;
		if (!orva_ir_verify (c, &msg)) {
			fprintf (stderr, "verifier: %s\n", msg ? msg : "");
			abort ();
		}
	} else if (!c->exception_type) {
		abort ();
	}
	// What hangs off the compile is released before the compile itself, and the class before mw,
	// because method lies inside mw.
	free (c->exception_message);
	orvaeg_g_slist_free (c->headers_to_free);
	orva_mempool_destroy (c->mempool);
	free (c);
	free (sig);
	free (method->klass);
	free (mw);
	free (code);
	free (header);
	return r;
}
