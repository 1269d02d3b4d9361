// Value-type copies and fills: the unrolled widths and offsets, the class-library calls above
// 64 bytes, the write barrier and the reference bitmap, and cpobj and ldobj with their fusions.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/mini/front-end/loads-stores/loads_stores_support.h"
#include "tests/mini/double_gc_cards.h"

namespace {

struct Access {
	int opcode;
	int offset;
	bool operator== (const Access &o) const { return opcode == o.opcode && offset == o.offset; }
};

// Lets a failed comparison print entries such as loadi4_membase@16. It has to be in the namespace
// of Access for gtest to find it.
std::ostream &
operator<< (std::ostream &os, const Access &a)
{
	return os << orva_inst_name (a.opcode) << "@" << a.offset;
}

// The loads and stores of a block, in order.
std::vector<Access>
accesses (OrvaBasicBlock *bb)
{
	std::vector<Access> out;
	// The constant is skipped because it touches no memory; what remains is taken to be loads and
	// stores, whose inst_offset is the displacement.
	for (OrvaInst *ins = bb->code; ins; ins = ins->next)
		if (ins->opcode != OP_ICONST)
			out.push_back ({ ins->opcode, (int) ins->inst_offset });
	return out;
}

// Builds the expected sequence by hand and compares it with what mini_emit_memcpy emits. Size 0
// must give no instructions at all.
TEST (VtypeCopy, UnrolledWidthsAndOffsetsForEverySizeAndAlignment)
{
	for (int align : { 0, 1, 2, 4 }) {
		for (int size = 0; size <= 21; ++size) {
			SCOPED_TRACE (testing::Message () << "size " << size << " align " << align);
			BuilderCompile b;
			// Copies from register 101 at displacement 16 to register 100 at displacement 8. The
			// two displacements differ so that mixing up source and destination shows.
			mini_emit_memcpy (b.cfg (), 100, 8, 101, 16, size, align);
			std::vector<Access> want;
			int off = 0;
			auto pair = [&] (int w) {
				int ld = w == 4 ? OP_LOADI4_MEMBASE : w == 2 ? OP_LOADI2_MEMBASE :
				                                               OP_LOADI1_MEMBASE;
				int st = w == 4 ? OP_STOREI4_MEMBASE_REG : w == 2 ? OP_STOREI2_MEMBASE_REG :
				                                                    OP_STOREI1_MEMBASE_REG;
				want.push_back ({ ld, 16 + off });
				want.push_back ({ st, 8 + off });
				off += w;
			};
			// Alignments 1 and 2 both fall back to single bytes; 2 does not get two-byte moves.
			// Alignment 0 is treated like 4.
			if (align == 1 || align == 2) {
				while (off < size)
					pair (1);
			} else {
				// Widest moves first, the rest in smaller ones: 21 bytes are five words and one
				// byte, the last load at 16 + 20 = 36 and its store at 8 + 20 = 28.
				while (size - off >= 4)
					pair (4);
				while (size - off >= 2)
					pair (2);
				while (size - off >= 1)
					pair (1);
			}
			EXPECT_EQ (want, accesses (b.bb));
			// A store keeps its base register in dreg and a load in sreg1, so stores must show 100
			// and loads 101. The range test relies on the store opcodes from OP_STOREI1 to
			// OP_STOREI4 being numbered next to each other.
			for (OrvaInst *ins = b.bb->code; ins; ins = ins->next)
				EXPECT_EQ (ins->opcode >= OP_STOREI1_MEMBASE_REG && ins->opcode <= OP_STOREI4_MEMBASE_REG ? 100 : 101,
				        ins->opcode == OP_LOADI1_MEMBASE || ins->opcode == OP_LOADI2_MEMBASE || ins->opcode == OP_LOADI4_MEMBASE ? ins->sreg1 : ins->dreg);
		}
	}
	BuilderCompile seven;
	mini_emit_memcpy (seven.cfg (), 100, 0, 101, 0, 7, 4);
	EXPECT_EQ ((std::vector<Access>{ { OP_LOADI4_MEMBASE, 0 }, { OP_STOREI4_MEMBASE_REG, 0 }, { OP_LOADI2_MEMBASE, 4 },
	                   { OP_STOREI2_MEMBASE_REG, 4 }, { OP_LOADI1_MEMBASE, 6 }, { OP_STOREI1_MEMBASE_REG, 6 } }),
	        accesses (seven.bb));
}

// A value that one store can cover at the given alignment is written as an immediate. Otherwise a
// zero is put in a register once and shared by the stores: 4 bytes at alignment 2 take four byte
// stores, and 3 bytes at alignment 4 take a two-byte and a one-byte store.
TEST (VtypeFill, ImmediateStoreOnlyWhenOneStoreFits)
{
	struct Case {
		int size, align;
		std::vector<std::string> names;
	} cases [] = {
		{ 4, 4, { "storei4_membase_imm" } },
		{ 4, 0, { "storei4_membase_imm" } },
		{ 2, 2, { "storei2_membase_imm" } },
		{ 1, 1, { "storei1_membase_imm" } },
		{ 4, 2, { "iconst", "storei1_membase_reg", "storei1_membase_reg", "storei1_membase_reg", "storei1_membase_reg" } },
		{ 3, 4, { "iconst", "storei2_membase_reg", "storei1_membase_reg" } },
		{ 11, 4, { "iconst", "storei4_membase_reg", "storei4_membase_reg", "storei2_membase_reg", "storei1_membase_reg" } },
	};
	for (auto &k : cases) {
		SCOPED_TRACE (testing::Message () << k.size << "@" << k.align);
		BuilderCompile b;
		mini_emit_memset (b.cfg (), 100, k.size, 0, k.align);
		EXPECT_EQ (k.names, b.names ());
	}
	BuilderCompile b;
	mini_emit_memset (b.cfg (), 100, 11, 0, 4);
	std::vector<int> offsets;
	// Starts after the first instruction, the zero constant. For 11 bytes the stores are 4, 4, 2
	// and 1 wide, hence offsets 0, 4, 8 and 10.
	for (OrvaInst *ins = b.bb->code->next; ins; ins = ins->next)
		offsets.push_back (ins->inst_offset);
	EXPECT_EQ ((std::vector<int>{ 0, 4, 8, 10 }), offsets);
}

// Registers a copy or fill method under the string class, where the emitters look it up by name.
// Call it after an F3Handlers is built, because that constructor empties the table.
OrvaMethod *
library_method (const char *name)
{
	OrvaType *p = type_for_stack (S_PTR);
	OrvaMethod *m = make_method (orva_defaults.string_class, name,
	        make_sig (harness_type (ORVA_TYPE_VOID), { p, p, harness_type (ORVA_TYPE_I4) }), 0x0010);
	test_methods_by_name () [{ orva_defaults.string_class, name }] = m;
	return m;
}

// Returns the block's call, or null when there is none; a second call fails the test.
OrvaCallInst *
only_call (BuilderCompile &b)
{
	OrvaCallInst *found = nullptr;
	for (OrvaInst *ins = b.bb->code; ins; ins = ins->next)
		if (ins->opcode == OP_VOIDCALL) {
			EXPECT_FALSE (found);
			found = (OrvaCallInst *) ins;
		}
	return found;
}

// 68 bytes is the first word multiple above the 64-byte limit. The call receives the address, an
// int32 zero and the size, in that order.
TEST (VtypeInit, LargeStructsCallTheLibraryMemset)
{
	F3Handlers h;
	OrvaMethod *memset_m = library_method ("memset");
	OrvaClass *big = f3_struct ("Big", 68, 0);
	BuilderCompile b;
	OrvaInst *dest = b.value (S_MP);
	mini_emit_initobj (b.cfg (), dest, nullptr, big);
	OrvaCallInst *call = only_call (b);
	ASSERT_TRUE (call);
	EXPECT_EQ (memset_m, call->method);
	EXPECT_EQ (dest, call->args [0]);
	EXPECT_EQ (0, call->args [1]->inst_c0);
	EXPECT_EQ (STACK_I4, call->args [1]->type);
	EXPECT_EQ (68, call->args [2]->inst_c0);

	// Up to 64 bytes: one zero and a store per word, the last at the value's end.
	for (int size : { 20, 24, 64 }) {
		SCOPED_TRACE (size);
		OrvaClass *s = f3_struct ("Inline", size, 0);
		BuilderCompile inl;
		mini_emit_initobj (inl.cfg (), inl.value (S_MP), nullptr, s);
		std::vector<std::string> names = inl.names ();
		EXPECT_FALSE (only_call (inl));
		EXPECT_EQ ("iconst", names [0]);
		EXPECT_EQ (size / 4, (int) std::count (names.begin (), names.end (), "storei4_membase_reg"));
		// The last store starts one word before the end: for 20 bytes there are five stores, the
		// last at 16.
		EXPECT_EQ (size - 4, inl.bb->last_ins->inst_offset);
	}
}

// Without ORVA_OPT_INTRINS even a 16-byte struct goes to the library; with it the copy is four
// word loads and four stores.
TEST (VtypeCopy, SixteenBytesInlineOnlyWithIntrins)
{
	F3Handlers h;
	OrvaMethod *memcpy_m = library_method ("memcpy");
	OrvaClass *s16 = f3_struct ("S16", 16, 0);
	BuilderCompile on;
	on.cfg ()->opt |= ORVA_OPT_INTRINS;
	mini_emit_stobj (on.cfg (), on.value (S_MP), on.value (S_MP), s16, FALSE);
	std::vector<std::string> names = on.names ();
	EXPECT_EQ (4, (int) std::count (names.begin (), names.end (), "loadi4_membase"));
	EXPECT_FALSE (only_call (on));

	BuilderCompile off;
	// Kept in variables, so that the order of the call's arguments can be checked: destination
	// first, then source.
	OrvaInst *d = off.value (S_MP), *s = off.value (S_MP);
	mini_emit_stobj (off.cfg (), d, s, s16, FALSE);
	OrvaCallInst *call = only_call (off);
	ASSERT_TRUE (call);
	EXPECT_EQ (memcpy_m, call->method);
	EXPECT_EQ (d, call->args [0]);
	EXPECT_EQ (s, call->args [1]);
	EXPECT_EQ (16, call->args [2]->inst_c0);
}

// The limit is inclusive: 64 bytes are still sixteen word moves, the last at 60, while 68 bytes
// become a call.
TEST (VtypeCopy, WordMovesUpTo64BytesThenTheLibraryMemcpy)
{
	F3Handlers h;
	OrvaMethod *memcpy_m = library_method ("memcpy");
	struct {
		int size;
		bool inline_moves;
	} cases [] = { { 24, true }, { 40, true }, { 64, true }, { 68, false }, { 200, false } };
	for (const auto &c : cases) {
		SCOPED_TRACE (c.size);
		OrvaClass *k = f3_struct ("Sized", c.size, 0);
		BuilderCompile b;
		b.cfg ()->opt |= ORVA_OPT_INTRINS;
		mini_emit_stobj (b.cfg (), b.value (S_MP), b.value (S_MP), k, FALSE);
		std::vector<std::string> names = b.names ();
		OrvaCallInst *call = only_call (b);
		if (c.inline_moves) {
			EXPECT_FALSE (call);
			EXPECT_EQ (c.size / 4, (int) std::count (names.begin (), names.end (), "loadi4_membase"));
			EXPECT_EQ (c.size - 4, b.bb->last_ins->inst_offset);
		} else {
			ASSERT_TRUE (call);
			EXPECT_EQ (memcpy_m, call->method);
			EXPECT_EQ (c.size, call->args [2]->inst_c0);
		}
	}
}

// Neither compile turns on gen_write_barriers, so a struct with references has to be copied by the
// same instructions as a plain one of its size.
TEST (VtypeCopy, ReferencesChangeNothingWhileBarriersAreOff)
{
	F3Handlers h;
	OrvaClass *plain = f3_struct ("Plain", 12, 0);
	OrvaClass *refs = f3_struct ("Refs", 12, 0);
	refs->has_references = 1;
	BuilderCompile a, b;
	a.cfg ()->opt = b.cfg ()->opt = ORVA_OPT_INTRINS;
	mini_emit_stobj (a.cfg (), a.value (S_MP), a.value (S_MP), plain, FALSE);
	mini_emit_stobj (b.cfg (), b.value (S_MP), b.value (S_MP), refs, FALSE);
	EXPECT_EQ (a.names (), b.names ());
}

OrvaClassField
field (OrvaType *type, int offset)
{
	OrvaClassField f = {};
	f.type = type;
	f.offset = offset;
	return f;
}

// Bit n of the mask stands for the pointer-sized word n of the value. Inner holds objects at 0 and
// 8, which are words 0 and 2, so 1 + 4 = 5. Outer holds Inner from byte 4, one word further on, so
// 2 + 8 = 10.
TEST (VtypeBarrier, BitmapsOfNestedStructs)
{
	F3Handlers h;
	// Field offsets of value types count the object header.
	const int hdr = (int) sizeof (OrvaObject);
	OrvaType *o = type_for_stack (S_OBJ), *i = type_for_stack (S_I4);
	OrvaClass *inner = f3_struct ("Inner", 12, 0);
	inner->has_references = 1;
	// A copy of the object type with its own attributes, as changing the shared type would alter
	// the other fields too. This field is static and takes no room in the value, so it must add no
	// bit.
	OrvaType stat = *o;
	stat.attrs = 0x0010;
	f3 ().fields [inner] = { field (o, hdr), field (i, hdr + 4), field (&stat, 0), field (o, hdr + 8) };
	OrvaClass *outer = f3_struct ("Outer", 16, 0);
	outer->has_references = 1;
	f3 ().fields [outer] = { field (i, hdr), field (&inner->byval_arg, hdr + 4) };
	BuilderCompile b;
	unsigned bm = 0;
	create_write_barrier_bitmap (b.cfg (), inner, &bm, 0);
	EXPECT_EQ (5u, bm);
	bm = 0;
	create_write_barrier_bitmap (b.cfg (), outer, &bm, 0);
	EXPECT_EQ (10u, bm);
}

// The card index is the address shifted right by 9 and masked, then added to the table's base:
// address 0x1400 falls on card 10. The instructions are emitted but not run, so cards is not
// written.
TEST (VtypeBarrier, CardMarkingEndsWithADummyUseOfTheValue)
{
	static guint8 cards [16];
	test_card_table = TestCardTable{ cards, 9, 0xff, false, nullptr, 0 };
	BuilderCompile b;
	b.cfg ()->gen_write_barriers = 1;
	OrvaInst *ptr = b.value (S_MP), *val = b.value (S_OBJ);
	emit_write_barrier (b.cfg (), ptr, val);
	EXPECT_EQ ((std::vector<std::string>{ "shr_un_imm", "int_and_imm", "iconst", "int_add", "storei1_membase_imm", "dummy_use" }),
	        b.names ());
	// The marking itself reads just the address. The final dummy use reads the value, which keeps
	// it live until the card has been marked.
	EXPECT_EQ (val->dreg, b.bb->last_ins->sreg1);
	EXPECT_EQ (ptr->dreg, b.bb->code->sreg1);
	EXPECT_EQ (9, b.bb->code->inst_imm);

	// With a nursery shift set, the whole marking sequence is replaced by one card_table_wbarrier;
	// the dummy use stays.
	test_card_table.nursery_shift = 22;
	BuilderCompile jit;
	jit.cfg ()->gen_write_barriers = 1;
	emit_write_barrier (jit.cfg (), jit.value (S_MP), jit.value (S_OBJ));
	EXPECT_EQ ((std::vector<std::string>{ "card_table_wbarrier", "dummy_use" }), jit.names ());

	// The table is still in place here, so it is the compile's own flag that decides whether a
	// barrier is emitted.
	BuilderCompile off;
	emit_write_barrier (off.cfg (), off.value (S_MP), off.value (S_OBJ));
	EXPECT_TRUE (off.names ().empty ());
	test_card_table = TestCardTable{};
}

// No memcpy is registered and F3Handlers has emptied the method table, so the lookup fails.
// ORVA_OPT_INTRINS is left off to send the copy to the library.
TEST (VtypeCopyDeathTest, CoreLibraryWithoutMemcpyIsFatal)
{
	// In the fast style the child is forked and goes straight on with the statement, so the state
	// set up here is still there.
	GTEST_FLAG_SET (death_test_style, "fast");
	F3Handlers h;
	OrvaClass *s = f3_struct ("S64", 64, 0);
	EXPECT_DEATH (
	        {
		        BuilderCompile b;
		        mini_emit_stobj (b.cfg (), b.value (S_MP), b.value (S_MP), s, FALSE);
	        },
	        "Old corlib found. Install a new one");
}

const guint32 tok_s = 0x02000005, tok_c = 0x02000006;

// Writes the token in little-endian order from offset at, the byte after the opcode: 0x02000006
// becomes 06 00 00 02.
std::vector<guint8>
with_token (std::vector<guint8> il, guint32 token, size_t at)
{
	for (int i = 0; i < 4; ++i)
		il [at + i] = (guint8) (token >> (8 * i));
	return il;
}

// For a reference type cpobj copies the reference stored at the address, one pointer-sized word,
// and not the object behind it.
TEST (VtypeOpcodes, CpobjOfAReferenceIsOneLoadAndOneStore)
{
	F3 f;
	OrvaClass *c = harness_class ("Tests", "Ref", false);
	f3 ().classes_by_token [tok_c] = c;
	OrvaType *mp = &c->this_arg;
	std::vector<guint8> il = with_token ({ 0x06, 0x07, 0x70, 0, 0, 0, 0, 0x2A }, tok_c, 3);
	ASSERT_GE (f.run ({ mp, mp }, il), 0) << f.t.message;
	EXPECT_EQ ((std::vector<std::string>{ "load_membase", "store_membase_reg" }), names_at (f.cfg (), 2));
}

// The class is found by its token but carries a load error. That error must reach the caller with
// its kind, the full type name and the class itself, and not turn into "Invalid IL".
TEST (VtypeOpcodes, CpobjOfAnUnloadableTypeFailsNamingIt)
{
	F3 f;
	OrvaClass *broken = f3_struct ("Broken", 8, tok_s);
	broken->exception_type = ORVA_EXCEPTION_TYPE_LOAD;
	OrvaType *mp = &broken->this_arg;
	EXPECT_LT (f.run ({ mp, mp }, with_token ({ 0x06, 0x07, 0x70, 0, 0, 0, 0, 0x2A }, tok_s, 3)), 0);
	EXPECT_EQ (ORVA_EXCEPTION_TYPE_LOAD, f.t.kind);
	EXPECT_EQ ("Could not load type Tests.Broken", f.t.message);
	EXPECT_EQ (broken, f.cfg ()->failure_object);
}

TEST (VtypeOpcodes, LdobjFusesWithAStlocOfTheSameBlock)
{
	OrvaType *i4 = type_for_stack (S_I4);
	OrvaType *p = type_for_stack (S_PTR);
	// ldloc.0; ldobj int32; stloc.1; ret
	std::vector<guint8> il = with_token ({ 0x06, 0x71, 0, 0, 0, 0, 0x0B, 0x2A }, 0x02000007, 2);
	{
		F3 f;
		f3 ().classes_by_token [0x02000007] = orva_defaults.int32_class;
		ASSERT_GE (f.run ({ p, i4 }, il), 0) << f.t.message;
		EXPECT_EQ ((std::vector<std::string>{ "loadi4_membase" }), names_at (f.cfg (), 1));
		// The load writes straight into local 1, which is why the stloc at 6 leaves no
		// instructions of its own.
		EXPECT_EQ (f.cfg ()->locals [1]->dreg, find_ins (f.cfg (), OP_LOADI4_MEMBASE)->dreg);
		EXPECT_TRUE (names_at (f.cfg (), 6).empty ());
	}
	{
		// ldloc.0; ldind.i4; ldc.i4.0; brtrue.s -> 12; pop; ldloc.0; ldobj; (12) stloc.1; ret:
		// with a branch target on the stloc the load pushes and the stloc stores.
		F3 f;
		f3 ().classes_by_token [0x02000007] = orva_defaults.int32_class;
		// The jump arrives at 12 with the ldind value on the stack, the other path with the ldobj
		// value. The stloc has to serve both, so folding it into the ldobj would lose the store on
		// the jump path.
		std::vector<guint8> il2 = with_token ({ 0x06, 0x4A, 0x16, 0x2D, 0x07, 0x26, 0x06, 0x71, 0, 0, 0, 0, 0x0B, 0x2A },
		        0x02000007, 8);
		ASSERT_GE (f.run ({ p, i4 }, il2), 0) << f.t.message;
		std::vector<std::string> at_ldobj = names_at (f.cfg (), 7);
		ASSERT_FALSE (at_ldobj.empty ());
		EXPECT_EQ ("loadi4_membase", at_ldobj [0]);
		// Looks at all blocks, as the ldind and the ldobj are in different ones and neither load
		// may target the local directly.
		for (OrvaBasicBlock *bb = f.cfg ()->bb_entry; bb; bb = bb->next_bb) {
			for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
				if (ins->opcode == OP_LOADI4_MEMBASE) {
					EXPECT_NE (f.cfg ()->locals [1]->dreg, ins->dreg);
				}
			}
		}
		EXPECT_FALSE (names_at (f.cfg (), 12).empty ());
	}
}

// The ldobj is directly followed by a stloc.0, so the shortcut applies by position, but the type
// check of an ordinary store must still reject a struct for an int32 local.
TEST (VtypeOpcodes, LdobjOfAStructIntoAnIntLocalIsInvalid)
{
	F3 f;
	OrvaClass *s = f3_struct ("S8", 8, tok_s);
	EXPECT_LT (f.run ({ &s->this_arg, type_for_stack (S_I4) }, with_token ({ 0x06, 0x71, 0, 0, 0, 0, 0x0B, 0x2A }, tok_s, 2)), 0);
	EXPECT_TRUE (f.invalid ()) << f.t.message;
}

TEST (VtypeOpcodes, VolatileLdobjIsNotMergedWithStobj)
{
	// Builds ldloc.0, ldloc.1, ldobj, stobj, ret with the bytes of tok_s as both tokens. The
	// prefix takes two bytes, so the ldobj moves from offset 2 to 4.
	auto il = [] (bool vol) {
		std::vector<guint8> v = { 0x06, 0x07 };
		if (vol)
			v.insert (v.end (), { 0xFE, 0x13 });
		std::vector<guint8> rest = { 0x71, 0x05, 0x00, 0x00, 0x02, 0x81, 0x05, 0x00, 0x00, 0x02, 0x2A };
		v.insert (v.end (), rest.begin (), rest.end ());
		return v;
	};
	{
		F3 f;
		OrvaClass *s = f3_struct ("S8", 8, tok_s);
		f.t.locals = { &s->this_arg, &s->this_arg };
		f.t.il = il (false);
		// Prepared by hand because the option has to be set before the translation; with
		// ORVA_OPT_INTRINS the 8 bytes are copied inline.
		f.t.prepare ();
		f.cfg ()->opt |= ORVA_OPT_INTRINS;
		ASSERT_GE (f.t.run (), 0) << f.t.message;
		// The merged copy is recorded at the ldobj's offset: two word loads, each followed by its
		// store, with no temporary for the struct.
		EXPECT_EQ ((std::vector<std::string>{ "loadi4_membase", "storei4_membase_reg", "loadi4_membase", "storei4_membase_reg" }),
		        names_at (f.cfg (), 2));
	}
	{
		F3 f;
		OrvaClass *s = f3_struct ("S8", 8, tok_s);
		// volatile. keeps the pair apart: the load, its barrier, then stobj's own store.
		ASSERT_GE (f.run ({ &s->this_arg, &s->this_arg }, il (true)), 0);
		std::vector<std::string> names = names_at (f.cfg (), 4);
		ASSERT_GE (names.size (), 2u);
		EXPECT_EQ (names [0], "loadv_membase");
		EXPECT_EQ (names [1], "memory_barrier");
	}
}

} // namespace
