/*
 * Builds methods, tokens and IL byte streams for call translation tests, and provides small opcode
 * handlers that let those streams be translated. The builders put methods, constrained classes and
 * helper addresses into tables and hand out or emit a number for each, because IL operands are
 * 32-bit values and not pointers. The constrained-prefix and helper-address handlers turn such
 * numbers back into pointers. F4Handlers installs the handlers in the global opcode table, while
 * F4Translation resets shared state and registers runtime helpers. After a translation, all_names
 * and has_ins read the resulting IR.
 */
#include "tests/mini/front-end/calls/calls_support.h"

#include <stdlib.h>
#include <string.h>

#include <map>

#include "metadata/types/method-records.h"
#include "metadata/loader/opcodes.h"

extern "C" {
OrvaString *orva_helper_ldstr (OrvaImage *, guint32);
OrvaString *orva_helper_ldstr_mscorlib (guint32);
OrvaException *orva_create_corlib_exception_0 (guint32);
OrvaException *orva_create_corlib_exception_1 (guint32, OrvaString *);
OrvaException *orva_create_corlib_exception_2 (guint32, OrvaString *, OrvaString *);
OrvaArray *orva_array_new_1 (OrvaMethod *, guint32);
OrvaArray *orva_array_new_2 (OrvaMethod *, guint32, guint32);
OrvaArray *orva_array_new_3 (OrvaMethod *, guint32, guint32, guint32);
OrvaArray *orva_array_new_4 (OrvaMethod *, guint32, guint32, guint32, guint32);
gpointer orva_get_native_calli_wrapper (OrvaImage *, OrvaMethodSignature *, gpointer);
OrvaString *orva_ldstr (OrvaDomain *, OrvaImage *, guint32);
OrvaDomain *orva_domain_get (void);
OrvaObject *orva_object_new (OrvaDomain *, OrvaClass *);
OrvaObject *orva_object_new_specific (OrvaVTable *);
}

// Starts in the 0x06 range, which ECMA-335 gives to method definitions. Nothing here resets it, so
// a token is not reused by a later test in the same process.
static guint32 next_token = 0x06000001;

guint32
method_token (OrvaMethod *m)
{
	guint32 tok = next_token++;
	f4_world ().methods [tok] = m;
	return tok;
}

// Lays out a method record with a real header, so the translator can read its body as it would a
// loaded one. The IL is copied and il may be discarded afterwards. When num_clauses is not zero
// the clauses are only zeroed, and the caller fills them in.
IlMethod
il_method (OrvaClass *klass, const char *name, OrvaMethodSignature *sig, Il il, guint16 flags, guint16 iflags,
        int num_clauses)
{
	OrvaMethodHeader *h = (OrvaMethodHeader *) calloc (1, sizeof (OrvaMethodHeader));
	// The extra byte keeps the allocation from having size zero when the body is empty.
	guint8 *code = (guint8 *) malloc (il.size () + 1);
	memcpy (code, il.data (), il.size ());
	h->code = code;
	h->code_size = il.size ();
	h->max_stack = 8;
	h->init_locals = 1;
	if (num_clauses) {
		h->num_clauses = num_clauses;
		h->clauses = (OrvaExceptionClause *) calloc (num_clauses, sizeof (OrvaExceptionClause));
	}
	// The header hangs off the enclosing wrapper record, so the method has to be the member inside
	// it and not a separate allocation. The block has extra room for an OrvaMethodInflated.
	OrvaMethodWrapper *mw = (OrvaMethodWrapper *) calloc (1, sizeof (OrvaMethodWrapper) + sizeof (OrvaMethodInflated));
	mw->header = h;
	OrvaMethod *m = &mw->method;
	m->is_emitted = 1;
	m->klass = klass;
	m->name = name;
	m->signature = sig;
	m->flags = flags;
	m->iflags = iflags;
	return IlMethod{ m, method_token (m) };
}

// For call targets without IL. They still get a token, so a body can call them like any other
// method.
IlMethod
bodiless_method (OrvaClass *klass, const char *name, OrvaMethodSignature *sig, guint16 flags, guint16 iflags)
{
	OrvaMethod *m = make_method (klass, name, sig, flags);
	m->iflags = iflags;
	return IlMethod{ m, method_token (m) };
}

// The token follows the opcode in little-endian order: op_tok (il, 0x28, 0x06000001) appends 28 01
// 00 00 06.
void
op_tok (Il &il, guint8 op, guint32 token)
{
	il.push_back (op);
	put_i32 (il, (gint32) token);
}

void
op_tail (Il &il)
{
	il.push_back (0xFE);
	il.push_back (0x14);
}

static std::map<guint32, OrvaClass *> &
constrained_classes ()
{
	static std::map<guint32, OrvaClass *> m;
	return m;
}

void
op_constrained (Il &il, OrvaClass *c)
{
	// The table size is read before the insertion, so the first token is 0x02000001. Passing the
	// same class again creates another token, which is harmless because lookup goes only from
	// token to class.
	guint32 tok = 0x02000000 + (guint32) constrained_classes ().size () + 1;
	constrained_classes () [tok] = c;
	il.push_back (0xFE);
	il.push_back (0x16);
	put_i32 (il, (gint32) tok);
}

// Test opcodes on bytes the ECMA-335 set leaves unused.
// Operand-less ones, so that the pre-scan of the driver reads them as one byte each.
enum {
	TEST_OP_COST10 = 0xA6,
	TEST_OP_COST1 = 0xA7,
	TEST_OP_ICALL_ADDR = 0x24
};

// Uses the ten-unit opcode first to keep the stream short: 23 becomes two tens and three ones,
// five bytes in all. An amount of zero or less adds nothing.
void
op_cost (Il &il, int amount)
{
	for (; amount >= 10; amount -= 10)
		il.push_back (TEST_OP_COST10);
	for (; amount > 0; --amount)
		il.push_back (TEST_OP_COST1);
}

static std::map<guint32, gconstpointer> &
icall_targets ()
{
	static std::map<guint32, gconstpointer> m;
	return m;
}

// The stream carries a small id starting at 1 instead of the address, and h_icall_addr looks the
// address up again.
void
op_icall_addr (Il &il, gconstpointer target)
{
	guint32 id = (guint32) icall_targets ().size () + 1;
	icall_targets () [id] = target;
	il.push_back (TEST_OP_ICALL_ADDR);
	put_i32 (il, (gint32) id);
}

OrvaType *
ty (int element_type)
{
	return harness_type (element_type);
}

OrvaClass *
test_class (const char *name, bool valuetype)
{
	OrvaClass *k = harness_class ("Tests", name, valuetype);
	k->inited = 1;
	k->image = harness_image (nullptr);
	k->parent = valuetype ? nullptr : orva_defaults.object_class;
	return k;
}

namespace {

// One handler serves the four short forms by subtracting the first opcode: 0x02 loads argument 0
// and 0x04 loads argument 2. An index the method does not have, or a full stack, is refused before
// anything is emitted.
OrvaTranslateStatus
h_ldarg (OrvaTranslator *t)
{
	int n = *t->ip - 0x02;
	if (n >= t->num_args || !orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	*t->sp++ = emit_temp_load (t->cfg, t->cfg->args [n]);
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
h_ldnull (OrvaTranslator *t)
{
	if (!orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *ins = emit_pconst (t->cfg, nullptr);
	// The type is set by hand so that later checks treat the null as an object reference and not
	// as a plain pointer.
	ins->type = STACK_OBJ;
	*t->sp++ = ins;
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
h_nop (OrvaTranslator *t)
{
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
h_dup (OrvaTranslator *t)
{
	if (!orva_stack_has (t, 1) || !orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	// Pushes the same instruction again without emitting IR, so both stack slots refer to one
	// virtual register.
	OrvaInst *v = t->sp [-1];
	*t->sp++ = v;
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
h_prefix (OrvaTranslator *t)
{
	if (t->end - t->ip < 2)
		return ORVA_TRANSLATE_UNVERIFIED;
	if (t->ip [1] == 0x14) {
		t->ins_flag |= 4;
		// Far above the 1 or 10 that the cost opcodes add, so a single tail prefix dominates a
		// body's inline cost.
		t->inline_cost += 100000;
		t->ip += 2;
		return ORVA_TRANSLATE_OK;
	}
	if (t->ip [1] == 0x16 && t->end - t->ip >= 6) {
		// The last byte is widened before the shift, because shifting a promoted byte of 0x80 or
		// more by 24 would overflow a signed int.
		guint32 tok = (guint32) (t->ip [2] | t->ip [3] << 8 | t->ip [4] << 16 | (guint32) t->ip [5] << 24);
		t->constrained_class = constrained_classes () [tok];
		t->ip += 6;
		return ORVA_TRANSLATE_OK;
	}
	return ORVA_TRANSLATE_UNVERIFIED;
}

// Changes only the inline cost and emits no IR, so a test can set a body's cost without affecting
// its instructions.
OrvaTranslateStatus
h_cost (OrvaTranslator *t)
{
	t->inline_cost += *t->ip == TEST_OP_COST10 ? 10 : 1;
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
h_icall_addr (OrvaTranslator *t)
{
	guint32 id = (guint32) (t->ip [1] | t->ip [2] << 8 | t->ip [3] << 16 | (guint32) t->ip [4] << 24);
	*t->sp++ = emit_runtime_const (t->cfg, ORVA_PATCH_INFO_ICALL_ADDR, icall_targets () [id], STACK_PTR);
	t->ip += 5;
	return ORVA_TRANSLATE_OK;
}

} // namespace

// Replaces entries of the process-wide handler table and then puts back the ones under test from
// saved, which must therefore already hold the earlier handlers.
F4Handlers::F4Handlers ()
{
	for (int op = 0x02; op <= 0x05; ++op)
		orva_opcode_handlers [op] = h_ldarg;
	orva_opcode_handlers [0x14] = h_ldnull;
	orva_opcode_handlers [0x00] = h_nop;
	orva_opcode_handlers [0x25] = h_dup;
	orva_opcode_handlers [0xFE] = h_prefix;
	orva_opcode_handlers [TEST_OP_COST10] = h_cost;
	orva_opcode_handlers [TEST_OP_COST1] = h_cost;
	orva_opcode_handlers [TEST_OP_ICALL_ADDR] = h_icall_addr;
	// The real call and object handlers (installed at start-up) stay.
	for (int op : { 0x27, 0x28, 0x29, 0x6F, 0x72, 0x73, 0x7A })
		orva_opcode_handlers [op] = saved [op];
	// This range is the arithmetic and bitwise group, from add at 0x58 to not at 0x66.
	for (int op = 0x58; op <= 0x66; ++op)
		orva_opcode_handlers [op] = saved [op];
}

void
register_f4_helpers ()
{
	register_helper ("f4_alloc", (gconstpointer) f4_alloc_helper, "object");
	register_helper ("orva_helper_ldstr", (gconstpointer) orva_helper_ldstr, "object");
	register_helper ("orva_helper_ldstr_mscorlib", (gconstpointer) orva_helper_ldstr_mscorlib, "object");
	register_helper ("orva_create_corlib_exception_0", (gconstpointer) orva_create_corlib_exception_0, "object");
	register_helper ("orva_create_corlib_exception_1", (gconstpointer) orva_create_corlib_exception_1, "object");
	register_helper ("orva_create_corlib_exception_2", (gconstpointer) orva_create_corlib_exception_2, "object");
	register_helper ("orva_array_new_1", (gconstpointer) orva_array_new_1, "object");
	register_helper ("orva_array_new_2", (gconstpointer) orva_array_new_2, "object");
	register_helper ("orva_array_new_3", (gconstpointer) orva_array_new_3, "object");
	register_helper ("orva_array_new_4", (gconstpointer) orva_array_new_4, "object");
	register_helper ("orva_get_native_calli_wrapper", (gconstpointer) orva_get_native_calli_wrapper, "object");
	register_helper ("orva_ldstr", (gconstpointer) orva_ldstr, "object");
	register_helper ("orva_object_new", (gconstpointer) orva_object_new, "object");
	register_helper ("orva_object_new_specific", (gconstpointer) orva_object_new_specific, "object");
	register_helper ("orva_profiler_method_leave", (gconstpointer) orva_profiler_method_leave, "void");
	// Shared code loads its domain through the helper in the entry code.
	harness_register_helper ("orva_domain_get", (gconstpointer) orva_domain_get, true, 0);
}

// The reset comes first so that the helpers are registered in the new state. The lowering log and
// the kept-alive list are emptied last, so what a test finds there comes from its own translation.
F4Translation::F4Translation ()
{
	f4_reset ();
	register_f4_helpers ();
	// A signature that exists but has no return type counts as missing and is rebuilt.
	if (!helper_sig_class_init_trampoline || !helper_sig_class_init_trampoline->ret)
		helper_sig_class_init_trampoline = make_sig (ty (ORVA_TYPE_VOID), {});
	call_lowering_log () = CallLoweringLog ();
	test_kept_alive ().clear ();
}

// Lists names in block order and then in instruction order. Nops are left out so that expectations
// do not depend on them, which also means has_ins cannot find a nop.
std::vector<std::string>
all_names (OrvaCompile *cfg)
{
	std::vector<std::string> out;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			if (ins->opcode != OP_NOP)
				out.push_back (orva_inst_name (ins->opcode));
	return out;
}

bool
has_ins (OrvaCompile *cfg, const char *name)
{
	for (const std::string &s : all_names (cfg))
		if (s == name)
			return true;
	return false;
}
