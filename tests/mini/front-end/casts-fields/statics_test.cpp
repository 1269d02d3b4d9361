// Static field accesses through the driver: addresses of plain, thread and context statics,
// class initialisation (patched calls per block, constructors run at compile time, abandoned
// inlines, a throwing constructor), read-only folding and invalid fields.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "mini/driver/compile-driver.h"
#include "tests/mini/front-end/casts-fields/objmodel_support.h"

namespace {

// Collects IL and translates it once. A test that has to change the context calls prepare, edits
// the result and then calls run; locals passed to run after that are ignored, as is IL added after
// prepare.
struct Tr {
	Translation t;
	std::vector<guint8> il;
	bool prepared = false;
	void ld (guint8 op) { il.push_back (op); }
	void tok (guint8 op, guint32 token) { op_tok (il, op, token); }
	OrvaCompile *prepare (std::vector<OrvaType *> locals = {})
	{
		il.push_back (0x2A);
		t.locals = locals;
		t.il = il;
		t.prepare ();
		prepared = true;
		// One domain is shared by all instances across tests, so whatever a test attaches to it
		// has to be detached again.
		static OrvaDomain *domain = (OrvaDomain *) calloc (1, sizeof (OrvaDomain));
		t.cfg ()->domain = domain;
		return t.cfg ();
	}
	int run (std::vector<OrvaType *> locals = {})
	{
		if (!prepared)
			prepare (locals);
		return t.run ();
	}
	// Wants the message as well as the failure, so that a type load error does not pass for
	// invalid IL.
	bool invalid () const { return t.result < 0 && t.message.find ("Invalid IL") != std::string::npos; }
};

// target_is_patch is tested before target is read as an OrvaJumpInfo, because other calls keep
// something else there. A start block limits the count to that block and those chained after it,
// which is how an inlinee is counted apart from its root.
int
class_init_calls (OrvaCompile *cfg, OrvaBasicBlock *from = nullptr)
{
	int n = 0;
	for (OrvaBasicBlock *bb = from ? from : cfg->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			if (ins->opcode == OP_VOIDCALL && ((OrvaCallInst *) ins)->target_is_patch &&
			        ((OrvaJumpInfo *) ((OrvaCallInst *) ins)->target)->type == ORVA_PATCH_INFO_CLASS_INIT)
				++n;
	return n;
}

// Unlike the golden fixture, the vtable starts uninitialised, so tests set the flag where they
// need it. The 64 bytes of static data hold the largest layout used here, an 8-byte field at
// offset 32. env comes first because its constructor clears the tables the other members register
// in.
struct Statics : ::testing::Test {
	ObjModelTest env;
	OrvaClass *k = ref_class ("Statics");
	OrvaClassField *s1 = add_field (k, "s1", t_int (), 0, FIELD_ATTRIBUTE_STATIC);
	OrvaClassField *s2 = add_field (k, "s2", t_int (), 4, FIELD_ATTRIBUTE_STATIC);
	OrvaVTable *vt = vtable_of (k, 64, false);
	void TearDown () override
	{
		if (orva_defaults.string_class)
			orva_defaults.string_class->supertypes = nullptr;
	}
};

// The address is known at compile time, so it appears as a constant: the start of the static data
// plus 4, the offset of s2. klass names the type pointed to, not the class that declares the
// field. No constructor is on record, so nothing has to run first.
TEST_F (Statics, LdsfldaYieldsAnUnmanagedPointer)
{
	Tr r;
	r.tok (0x7F, field_token (s2));
	r.ld (0x26);
	ASSERT_GE (r.run (), 0) << r.t.message;
	OrvaInst *addr = find_ins (r.t.cfg (), OP_ICONST);
	ASSERT_TRUE (addr);
	EXPECT_EQ (STACK_PTR, addr->type);
	EXPECT_EQ ((char *) objw ().static_data [vt] + 4, addr->inst_p0);
	EXPECT_EQ (orva_defaults.int32_class, addr->klass);
}

// The second read in a block relies on the call made by the first. That knowledge ends with the
// block, so the two-block version calls twice. run_cctors is not set, which is why the constructor
// is left to run time.
TEST_F (Statics, OneInitCallPerClassAndBlock)
{
	objw ().has_cctor.insert (k);
	Tr one;
	one.tok (0x7E, field_token (s1));
	one.ld (0x26);
	one.tok (0x7E, field_token (s2));
	one.ld (0x26);
	ASSERT_GE (one.run (), 0) << one.t.message;
	EXPECT_EQ (1, class_init_calls (one.t.cfg ()));
	EXPECT_TRUE (objw ().cctors_run.empty ());

	// The same reads in two blocks: 0 ldsfld; 5 pop; 6 br.s 8; 8 ldsfld; 13 pop
	Tr two;
	two.tok (0x7E, field_token (s1));
	two.ld (0x26);
	// A br.s with displacement 0 goes to the next instruction; its sole effect is to start a new
	// block there.
	two.il.insert (two.il.end (), { 0x2B, 0x00 });
	two.tok (0x7E, field_token (s2));
	two.ld (0x26);
	ASSERT_GE (two.run (), 0) << two.t.message;
	EXPECT_EQ (2, class_init_calls (two.t.cfg ()));
}

// A constructor is on record here, so it is the vtable's initialised flag that makes the call
// unnecessary.
TEST_F (Statics, InitialisedOrConstructorlessClassesNeedNoCall)
{
	vt->flags |= ORVA_VTABLE_INITIALIZED;
	objw ().has_cctor.insert (k);
	Tr r;
	r.tok (0x7E, field_token (s1));
	r.ld (0x26);
	ASSERT_GE (r.run (), 0);
	EXPECT_EQ (0, class_init_calls (r.t.cfg ()));
}

// Takes both the before-field-init attribute and run_cctors on the context. The constructor then
// runs during translation, and the generated code needs no call. run_cctors is set between prepare
// and run, while the context exists but is not yet translated.
TEST_F (Statics, BeforeFieldInitRunsTheConstructorAtCompileTimeForTheRoot)
{
	k->flags |= TYPE_ATTRIBUTE_BEFORE_FIELD_INIT;
	objw ().has_cctor.insert (k);
	Tr r;
	r.tok (0x7E, field_token (s1));
	r.ld (0x26);
	r.prepare ()->run_cctors = 1;
	ASSERT_GE (r.run (), 0) << r.t.message;
	EXPECT_EQ (0, class_init_calls (r.t.cfg ()));
	ASSERT_EQ (1u, objw ().cctors_run.size ());
	EXPECT_EQ (vt, objw ().cctors_run [0]);
}

// The body translated as an inlinee of the root method of r (static, no arguments).
OrvaBasicBlock *inlinee_start;
// Call this after the root has been translated, since it adds blocks to that context. The callee
// must come from wrapper_method: the cast writes the header into the wrapper around the method.
// The code is copied because the header keeps a pointer that must not depend on the caller's
// vector. Returns the inline cost, or a negative number when the inline is abandoned;
// inlinee_start is set either way.
int
translate_inlinee (Tr &r, OrvaMethod *callee, std::vector<guint8> body, OrvaInst **args)
{
	OrvaCompile *cfg = r.t.cfg ();
	OrvaMethodHeader *h = (OrvaMethodHeader *) calloc (1, sizeof (OrvaMethodHeader));
	guint8 *code = (guint8 *) calloc (1, body.size ());
	memcpy (code, body.data (), body.size ());
	h->code = code;
	h->code_size = body.size ();
	h->max_stack = 8;
	((OrvaMethodWrapper *) callee)->header = h;
	callee->is_emitted = 1;
	OrvaBasicBlock *start = block_new (cfg), *end = block_new (cfg);
	cfg->cbb = start;
	inlinee_start = start;
	return orva_method_to_ir (cfg, callee, start, end, nullptr, nullptr, args, 0, FALSE);
}

// Allocates the whole wrapper but returns the method inside it, and translate_inlinee casts that
// pointer back, so the method has to stay the wrapper's first member.
OrvaMethod *
wrapper_method (OrvaClass *klass, const char *name, bool is_static)
{
	OrvaMethodWrapper *mw = (OrvaMethodWrapper *) calloc (1, sizeof (OrvaMethodWrapper));
	mw->method.klass = klass;
	mw->method.name = name;
	mw->method.flags = is_static ? 0x10 : 0;
	mw->method.signature = make_sig (harness_type (ORVA_TYPE_VOID), {}, !is_static);
	return &mw->method;
}

TEST_F (Statics, InlineesGetAnInitCallOrAreAbandoned)
{
	k->flags |= TYPE_ATTRIBUTE_BEFORE_FIELD_INIT;
	k->image = harness_image (nullptr);
	objw ().has_cctor.insert (k);
	std::vector<guint8> body;
	op_tok (body, 0x7E, field_token (s1));
	body.insert (body.end (), { 0x26, 0x2A });

	// The root's IL is a lone ret, so an init call found later can come only from the inlinee.
	Tr root;
	root.prepare ()->run_cctors = 1;
	ASSERT_GE (root.run (), 0) << root.t.message;
	OrvaInst *no_args [1] = { nullptr };
	int cost = translate_inlinee (root, wrapper_method (k, "StaticGetter", true), body, no_args);
	EXPECT_GE (cost, 0) << root.t.cfg ()->exception_message;
	EXPECT_EQ (1, class_init_calls (root.t.cfg (), inlinee_start)) << "an inlined static method calls the initialiser";
	EXPECT_TRUE (objw ().cctors_run.empty ());

	Tr inst;
	inst.prepare ()->run_cctors = 1;
	ASSERT_GE (inst.run (), 0);
	// A constant 0 typed as an object of class k stands for the this argument; it is never
	// dereferenced, as the code is translated but not run.
	OrvaInst *self = emit_iconst (inst.t.cfg (), 0);
	self->type = STACK_OBJ;
	self->klass = k;
	OrvaInst *this_arg [2] = { self, nullptr };
	// The same body as above, but in an instance method: the result is negative and no exception
	// is left on the context, so a caller could go on with an ordinary call.
	int r = translate_inlinee (inst, wrapper_method (k, "InstanceGetter", false), body, this_arg);
	EXPECT_LT (r, 0);
	EXPECT_EQ (0, inst.t.cfg ()->exception_type) << "an abandoned inline is no compile failure";
	EXPECT_TRUE (objw ().cctors_run.empty ()) << "no constructor runs for an inlinee";
}

// The exception is stored in the context, and the address of that field is registered as the root,
// which keeps the object alive until the failure is cleared. Clearing has to deregister it, so the
// two counters end up equal.
TEST_F (Statics, AThrowingConstructorIsTheCompilesFailureAndARoot)
{
	k->flags |= TYPE_ATTRIBUTE_BEFORE_FIELD_INIT;
	objw ().has_cctor.insert (k);
	OrvaException *exc = (OrvaException *) calloc (1, 64);
	objw ().cctor_exception = exc;
	Tr r;
	r.tok (0x7E, field_token (s1));
	r.ld (0x26);
	r.prepare ()->run_cctors = 1;
	EXPECT_LT (r.run (), 0);
	EXPECT_EQ (ORVA_EXCEPTION_OBJECT_SUPPLIED, r.t.kind);
	EXPECT_EQ ((gpointer) exc, r.t.cfg ()->failure_object);
	EXPECT_EQ (1, objw ().roots_registered);
	EXPECT_EQ ((char *) &r.t.cfg ()->failure_object, objw ().root);
	orva_cfg_clear_failure_object (r.t.cfg ());
	EXPECT_EQ (1, objw ().roots_deregistered);
}

// The root is the field and not the object in it, so three exceptions stored one after the other
// need one registration.
TEST_F (Statics, TheFailureRootIsRegisteredOnceAndDroppedWithTheContext)
{
	OrvaCompile *cfg = (OrvaCompile *) calloc (1, sizeof (OrvaCompile));
	cfg->mempool = orva_mempool_new ();
	for (int i = 0; i < 3; ++i)
		orva_cfg_set_failure_object_exception (cfg, (OrvaObject *) calloc (1, 16));
	EXPECT_EQ (1, objw ().roots_registered);
	// A failure of another kind later (an inline that reset the failure, then a type load)
	// must not leave the root behind.
	cfg->exception_type = ORVA_EXCEPTION_TYPE_LOAD;
	orva_destroy_compile (cfg);
	EXPECT_EQ (1, objw ().roots_deregistered);
}

// Once the class is initialised its read-only fields no longer change, so their values can go into
// the code. The values are written before any translation, which reads them from the static data.
TEST_F (Statics, ReadOnlyStaticsOfAnInitialisedClassFold)
{
	vt->flags |= ORVA_VTABLE_INITIALIZED;
	char *data = (char *) objw ().static_data [vt];
	OrvaClass *e = value_class ("Small", 2);
	e->enumtype = 1;
	// The enum folds by its base type: two bytes are read and sign-extended, so the stored short
	// -2 has to come out as -2 and not as 65534.
	enum_basetypes () [e] = harness_type (ORVA_TYPE_I2);
	OrvaClassField *ro_int = add_field (k, "ri", t_int (), 8, FIELD_ATTRIBUTE_STATIC | FIELD_ATTRIBUTE_INIT_ONLY);
	OrvaClassField *ro_dbl = add_field (k, "rd", harness_type (ORVA_TYPE_R8), 16, FIELD_ATTRIBUTE_STATIC | FIELD_ATTRIBUTE_INIT_ONLY);
	OrvaClassField *ro_str = add_field (k, "rs", harness_type (ORVA_TYPE_STRING), 24, FIELD_ATTRIBUTE_STATIC | FIELD_ATTRIBUTE_INIT_ONLY);
	OrvaClassField *ro_enum = add_field (k, "re", &e->byval_arg, 28, FIELD_ATTRIBUTE_STATIC | FIELD_ATTRIBUTE_INIT_ONLY);
	OrvaClassField *ro_long = add_field (k, "rl", harness_type (ORVA_TYPE_I8), 32, FIELD_ATTRIBUTE_STATIC | FIELD_ATTRIBUTE_INIT_ONLY);
	*(gint32 *) (data + 8) = 1234;
	*(double *) (data + 16) = 2.5;
	OrvaObject *str = (OrvaObject *) calloc (1, 32);
	*(OrvaObject **) (data + 24) = str;
	*(gint16 *) (data + 28) = -2;
	*(gint64 *) (data + 32) = 0x123456789LL;

	// opcode is the last instruction expected for the ldsfld. The double is not turned into a
	// constant but loaded from its address, so its value of 0 is not compared. The long needs more
	// than 32 bits, which would expose a truncated constant.
	struct Case {
		const char *what;
		OrvaClassField *field;
		int opcode;
		gint64 value;
	} cases [] = {
		{ "int", ro_int, OP_ICONST, 1234 },
		{ "enum of short", ro_enum, OP_ICONST, -2 },
		{ "long", ro_long, OP_I8CONST, 0x123456789LL },
		{ "double", ro_dbl, OP_LOADR8_MEMBASE, 0 },
		{ "string", ro_str, OP_ICONST, (gint64) (gsize) str },
	};
	for (const Case &c : cases) {
		Tr r;
		r.tok (0x7E, field_token (c.field));
		r.ld (0x26);
		ASSERT_GE (r.run (), 0) << c.what << ": " << r.t.message;
		std::vector<std::string> n = names_at (r.t.cfg (), 0);
		ASSERT_FALSE (n.empty ()) << c.what;
		EXPECT_EQ (orva_inst_name (c.opcode), n.back ()) << c.what;
		OrvaInst *v = nullptr;
		// Keeps the last instruction with the expected opcode, since address constants may come
		// before the value. The string is left out of the comparison below and is looked up by
		// pointer afterwards.
		for (OrvaBasicBlock *bb = r.t.cfg ()->bb_entry; bb; bb = bb->next_bb)
			for (OrvaInst *ins = bb->code; ins; ins = ins->next)
				if (ins->opcode == c.opcode)
					v = ins;
		if (c.opcode == OP_I8CONST) {
			EXPECT_EQ (c.value, v->inst_l) << c.what;
		} else if (c.opcode == OP_ICONST && c.field != ro_str) {
			EXPECT_EQ (c.value, v->inst_c0) << c.what;
		}
	}
	OrvaInst *s = nullptr;
	{
		Tr r;
		r.tok (0x7E, field_token (ro_str));
		r.ld (0x26);
		ASSERT_GE (r.run (), 0);
		for (OrvaBasicBlock *bb = r.t.cfg ()->bb_entry; bb; bb = bb->next_bb)
			for (OrvaInst *ins = bb->code; ins; ins = ins->next)
				if (ins->opcode == OP_ICONST && ins->inst_p0 == str)
					s = ins;
		ASSERT_TRUE (s);
		EXPECT_EQ (STACK_OBJ, s->type);
	}
	bool kept = false;
	for (OrvaObject *o : test_kept_alive ())
		kept |= o == str;
	EXPECT_TRUE (kept) << "the embedded reference is kept alive with the code";

	// Not initialised: loaded, whatever the type.
	vt->flags &= ~ORVA_VTABLE_INITIALIZED;
	// The field is the one that folded to 1234 above. With the flag cleared its value may still
	// change, so the code has to load it.
	Tr late;
	late.tok (0x7E, field_token (ro_int));
	late.ld (0x26);
	ASSERT_GE (late.run (), 0);
	EXPECT_EQ (1, count_op (late.t.cfg (), OP_LOADI4_MEMBASE));
}

// A thread static is found inline in five steps: the thread's base, the chunk table, the chunk,
// the offset and the value. Both fields have offset -1, and their real place comes from the
// domain's table.
TEST_F (Statics, ThreadAndContextStatics)
{
	vt->flags |= ORVA_VTABLE_INITIALIZED;
	OrvaClassField *ts = add_field (k, "ts", t_int (), -1, FIELD_ATTRIBUTE_STATIC);
	OrvaClassField *cs = add_field (k, "cs", t_int (), -1, FIELD_ATTRIBUTE_STATIC);
	objw ().special.insert (ts);
	objw ().special.insert (cs);
	Tr r;
	r.tok (0x7E, field_token (ts));
	r.ld (0x26);
	r.tok (0x7E, field_token (cs));
	r.ld (0x26);
	OrvaCompile *cfg = r.prepare ();
	cfg->domain->special_static_fields = orvaeg_g_hash_table_new (nullptr, nullptr);
	// The high byte is the chunk index and the low 24 bits are the offset: chunk 3, offset 0x10.
	// The context static below also has the top bit set, which sends it to the helper.
	orvaeg_g_hash_table_insert (cfg->domain->special_static_fields, ts, GUINT_TO_POINTER ((3u << 24) | 0x10));
	orvaeg_g_hash_table_insert (cfg->domain->special_static_fields, cs, GUINT_TO_POINTER (0x80000000u | (1u << 24) | 0x8));
	ASSERT_GE (r.run (), 0) << r.t.message;
	EXPECT_EQ ((std::vector<std::string>{ "tls_get", "load_membase", "load_membase", "add_imm", "loadi4_membase" }), names_at (cfg, 0));
	// find_ins gives the first load, that of the table, and the chunk load follows directly.
	// Chunks count from 1, so chunk 3 is read at byte offset 8 with 4-byte pointers.
	OrvaInst *chunk = find_ins (cfg, OP_LOAD_MEMBASE)->next;
	EXPECT_EQ (2 * 4, chunk->inst_offset) << "chunk index 3 - 1";
	EXPECT_EQ (0x10, chunk->next->inst_imm);
	// The second ldsfld starts at IL offset 6, after five bytes of ldsfld and one of pop.
	std::vector<std::string> ctx = names_at (cfg, 6);
	EXPECT_EQ ("call", ctx [1]) << "a context static goes through the helper";
	bool helper = false;
	for (OrvaCallInst *c : call_lowering_log ().calls)
		helper |= c->target && c->inst.cil_code == cfg->cil_start + 6;
	EXPECT_TRUE (helper);
	// The domain is shared between tests, and the table's keys are fields of this one.
	cfg->domain->special_static_fields = nullptr;
}

// The three failures differ in kind: a literal has no storage to load and is invalid IL, a void
// field is a type load error, and a stack limit of 0 makes both ldsfld and ldsflda invalid IL.
TEST_F (Statics, LiteralVoidAndFullStack)
{
	OrvaClassField *lit = add_field (k, "lit", t_int (), 0, FIELD_ATTRIBUTE_STATIC | FIELD_ATTRIBUTE_LITERAL);
	Tr a;
	a.tok (0x7E, field_token (lit));
	a.ld (0x26);
	EXPECT_LT (a.run (), 0);
	EXPECT_TRUE (a.invalid ()) << a.t.message;

	OrvaClassField *v = add_field (k, "v", harness_type (ORVA_TYPE_VOID), 0, FIELD_ATTRIBUTE_STATIC);
	Tr b;
	b.tok (0x7E, field_token (v));
	b.ld (0x26);
	EXPECT_LT (b.run (), 0);
	EXPECT_EQ (ORVA_EXCEPTION_TYPE_LOAD, b.t.kind);

	for (guint8 op : { 0x7E, 0x7F }) {
		Tr c;
		// Has to be set before run, which prepares the method with this limit.
		c.t.max_stack = 0;
		c.tok (op, field_token (s1));
		c.ld (0x26);
		EXPECT_LT (c.run (), 0);
		EXPECT_TRUE (c.invalid ()) << "no room on the stack";
	}
}

// Barriers are switched on and the value is a reference, yet none may be emitted. The field's
// offset of 8 is already part of the address constant, so the store itself has offset 0.
TEST_F (Statics, StsfldStoresWithoutABarrier)
{
	OrvaClassField *so = add_field (k, "so", t_object (), 8, FIELD_ATTRIBUTE_STATIC);
	Tr r;
	r.ld (0x06);
	r.tok (0x80, field_token (so));
	r.prepare ({ t_object () })->gen_write_barriers = 1;
	ASSERT_GE (r.run (), 0) << r.t.message;
	EXPECT_TRUE (objw ().barriers.empty ());
	OrvaInst *store = find_ins (r.t.cfg (), OP_STORE_MEMBASE_REG);
	ASSERT_TRUE (store);
	EXPECT_EQ (0, store->inst_offset);
}

} // namespace
