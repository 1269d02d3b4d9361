// The IR of typical casts, boxes and field accesses against reviewed texts in goldens/. Class
// and data addresses differ between runs and print as [ptr]. ORVA_UPDATE_GOLDENS=1 rewrites
// the files instead of comparing.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "tests/common/golden.h"
#include "tests/mini/front-end/casts-fields/objmodel_support.h"

namespace {

// The name is the file's base name: "static_field" is compared with static_field.txt in
// CASTS_GOLDEN_DIR.
void
check_golden (const char *name, const std::string &ir)
{
	check_golden_file (std::string (CASTS_GOLDEN_DIR) + "/" + name + ".txt", golden_mask_addresses (ir));
}

// Member order matters: env resets the world, so it has to be constructed before the class, fields
// and vtable that are registered in it. Holder's parent is D2, which puts it at depth 3 with
// Object at 1.
struct Golden : ::testing::Test {
	ObjModelTest env;
	Translation t;
	OrvaClass *holder = ref_class ("Holder", class_at_depth (2));
	OrvaClassField *fi = add_field (holder, "i", t_int (), 8);
	OrvaClassField *s1 = add_field (holder, "s1", t_int (), 0, FIELD_ATTRIBUTE_STATIC);
	OrvaClassField *s2 = add_field (holder, "s2", t_int (), 4, FIELD_ATTRIBUTE_STATIC);
	OrvaVTable *vt = vtable_of (holder, 32, true);
	void SetUp () override
	{
		orva_defaults.int32_class->element_class = orva_defaults.int32_class;
	}
	// Appends the final ret, so callers pass IL without it. The domain is set between prepare and
	// run because the context exists only after prepare and the translation reads it.
	void run (const char *name, std::vector<OrvaType *> locals, std::vector<guint8> il)
	{
		il.push_back (0x2A);
		t.locals = locals;
		t.il = il;
		t.prepare ();
		t.cfg ()->domain = (OrvaDomain *) calloc (1, sizeof (OrvaDomain));
		// A failed translation returns here, so the golden file is neither compared nor rewritten
		// with partial IR.
		ASSERT_GE (t.run (), 0) << t.message;
		check_golden (name, t.text ());
	}
	// Joins head, opcode, token and tail: { 0x06 }, 0x74, token, { 0x26 } becomes ldloc.0,
	// castclass, pop.
	std::vector<guint8> with (std::vector<guint8> head, guint8 op, guint32 tok, std::vector<guint8> tail)
	{
		op_tok (head, op, tok);
		head.insert (head.end (), tail.begin (), tail.end ());
		return head;
	}
};

TEST_F (Golden, CastclassClass)
{
	run ("castclass_class", { t_object () }, with ({ 0x06 }, 0x74, class_token (holder), { 0x26 }));
}

TEST_F (Golden, IsinstSealed)
{
	run ("isinst_sealed", { t_object () }, with ({ 0x06 }, 0x75, class_token (ref_class ("Sealed", nullptr, 0x100)), { 0x26 }));
}

TEST_F (Golden, CastclassArray)
{
	run ("castclass_array", { t_object () }, with ({ 0x06 }, 0x74, class_token (array_class (holder)), { 0x26 }));
}

TEST_F (Golden, IsinstArrayOfObject)
{
	run ("isinst_object_array", { t_object () }, with ({ 0x06 }, 0x75, class_token (array_class (orva_defaults.object_class)), { 0x26 }));
}

// The box ends at offset 6. brtrue.s there has displacement 1 and jumps to 9, the ret that run
// appends; the ret at 8 ends the fall-through path.
TEST_F (Golden, BoxBrtrue)
{
	run ("box_brtrue", { t_int () }, with ({ 0x06 }, 0x8C, class_token (orva_defaults.int32_class), { 0x2D, 0x01, 0x2A }));
}

TEST_F (Golden, UnboxAny)
{
	run ("unbox_any_int", { t_object () }, with ({ 0x06 }, 0xA5, class_token (orva_defaults.int32_class), { 0x26 }));
}

// The first ldloc.0 stays on the stack as the object to store into, and the second is consumed by
// ldfld, so the IL copies the field onto itself.
TEST_F (Golden, InstanceFieldLoadAndStore)
{
	guint32 tok = field_token (fi);
	std::vector<guint8> il = { 0x06, 0x06 };
	op_tok (il, 0x7B, tok);
	op_tok (il, 0x7D, tok);
	run ("instance_field", { t_ref (holder) }, il);
}

// Clearing the flags undoes the initialised state the fixture gave the vtable; together with the
// recorded constructor, this makes the accesses need class initialisation.
TEST_F (Golden, StaticFieldLoadAndStore)
{
	objw ().has_cctor.insert (holder);
	vt->flags = 0;
	std::vector<guint8> il;
	op_tok (il, 0x7E, field_token (s1));
	op_tok (il, 0x80, field_token (s2));
	run ("static_field", {}, il);
}

// Does not use run, which would replace the domain with an empty one. The table entry encodes
// chunk index 2 in the high byte and offset 0x24 below it.
TEST_F (Golden, ThreadStatic)
{
	OrvaClassField *ts = add_field (holder, "ts", t_int (), -1, FIELD_ATTRIBUTE_STATIC);
	objw ().special.insert (ts);
	std::vector<guint8> il;
	op_tok (il, 0x7E, field_token (ts));
	il.push_back (0x26);
	il.push_back (0x2A);
	t.locals = {};
	t.il = il;
	t.prepare ();
	OrvaDomain *d = (OrvaDomain *) calloc (1, sizeof (OrvaDomain));
	d->special_static_fields = orvaeg_g_hash_table_new (nullptr, nullptr);
	orvaeg_g_hash_table_insert (d->special_static_fields, ts, GUINT_TO_POINTER ((2u << 24) | 0x24));
	t.cfg ()->domain = d;
	ASSERT_GE (t.run (), 0) << t.message;
	check_golden ("thread_static", t.text ());
}

// The value 42 has to be in the static data before translation, which reads it there and embeds it
// as a constant; the fixture's vtable is already initialised.
TEST_F (Golden, FoldedInitOnly)
{
	OrvaClassField *ro = add_field (holder, "ro", t_int (), 12, FIELD_ATTRIBUTE_STATIC | FIELD_ATTRIBUTE_INIT_ONLY);
	*(gint32 *) ((char *) objw ().static_data [vt] + 12) = 42;
	std::vector<guint8> il;
	op_tok (il, 0x7E, field_token (ro));
	il.push_back (0x26);
	run ("folded_initonly", {}, il);
}

} // namespace
