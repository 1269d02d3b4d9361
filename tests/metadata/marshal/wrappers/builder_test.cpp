// The IL method builder: encodings, buffer growth, wrapper data, headers and ownership.
#include "tests/metadata/marshal/wrappers/marshal_fixture.h"

#include <corlib-layouts.h>
#include <stddef.h>

#include "metadata/marshal/il-builder.h"

using namespace marshal_tests;

namespace {

// Drives the IL method builder by hand and checks the bytes it emits and the method it produces. A
// test emits into a fresh builder, orva_mb_create_method turns the result into a method with a
// given signature, and orva_mb_free releases the builder. Tests that inspect the method free the
// builder first, so name, code, locals and wrapper data must not depend on it. Tests that look at
// raw code or capacity read the builder's fields before the free.
OrvaMethodBuilder *
new_builder (const char *name = "test")
{
	return orva_mb_new (orva_defaults.object_class, name, ORVA_WRAPPER_UNKNOWN);
}

// Copies the emitted length, not the whole capacity, so the vector stays valid after the builder
// is freed.
std::vector<guint8>
bytes (OrvaMethodBuilder *mb)
{
	return std::vector<guint8> (mb->code, mb->code + mb->length);
}

OrvaMethodSignature *
void_sig (OrvaImage *image)
{
	OrvaMethodSignature *sig = orva_metadata_signature_alloc (image, 0);
	sig->ret = &orva_defaults.void_class->byval_arg;
	return sig;
}

// The emitter is a plain function pointer, which lambdas without captures convert to, so one table
// can hold builder calls of several kinds.
struct EmitCase {
	const char *what;
	void (*emit) (OrvaMethodBuilder *, gint32);
	gint32 arg;
	std::vector<guint8> expected;
};

} // namespace

TEST (Builder, ShortestEncodings)
{
	NEED_CORLIB ();
	auto icon = [] (OrvaMethodBuilder *mb, gint32 v) { orva_mb_emit_icon (mb, v); };
	auto ldarg = [] (OrvaMethodBuilder *mb, gint32 v) { orva_mb_emit_ldarg (mb, v); };
	auto ldloc = [] (OrvaMethodBuilder *mb, gint32 v) { orva_mb_emit_ldloc (mb, v); };
	auto stloc = [] (OrvaMethodBuilder *mb, gint32 v) { orva_mb_emit_stloc (mb, v); };
	auto ldloca = [] (OrvaMethodBuilder *mb, gint32 v) { orva_mb_emit_ldloc_addr (mb, v); };
	auto ldarga = [] (OrvaMethodBuilder *mb, gint32 v) { orva_mb_emit_ldarg_addr (mb, v); };
	// The values sit on both sides of each change of form. Constants up to 7 have one-byte opcodes
	// (0x16 + 7 = 0x1d), those that fit a signed byte take two bytes, and 128 or -129 need a full
	// little-endian int. Argument and local numbers go from one byte (up to 3) to a byte operand
	// (up to 255) to a two-byte opcode with a 16-bit operand, so 256 ends in 00 01. The address
	// forms have no one-byte opcode, so ldloca 3 already takes two bytes.
	const EmitCase cases [] = {
		{ "icon", icon, -129, { 0x20, 0x7f, 0xff, 0xff, 0xff } },
		{ "icon", icon, -128, { 0x1f, 0x80 } },
		{ "icon", icon, -1, { 0x15 } },
		{ "icon", icon, 7, { 0x1d } },
		{ "icon", icon, 8, { 0x1f, 0x08 } },
		{ "icon", icon, 127, { 0x1f, 0x7f } },
		{ "icon", icon, 128, { 0x20, 0x80, 0x00, 0x00, 0x00 } },
		{ "ldarg", ldarg, 3, { 0x05 } },
		{ "ldarg", ldarg, 4, { 0x0e, 0x04 } },
		{ "ldarg", ldarg, 255, { 0x0e, 0xff } },
		{ "ldarg", ldarg, 256, { 0xfe, 0x09, 0x00, 0x01 } },
		{ "ldloc", ldloc, 3, { 0x09 } },
		{ "ldloc", ldloc, 4, { 0x11, 0x04 } },
		{ "ldloc", ldloc, 255, { 0x11, 0xff } },
		{ "ldloc", ldloc, 256, { 0xfe, 0x0c, 0x00, 0x01 } },
		{ "stloc", stloc, 3, { 0x0d } },
		{ "stloc", stloc, 4, { 0x13, 0x04 } },
		{ "stloc", stloc, 255, { 0x13, 0xff } },
		{ "stloc", stloc, 256, { 0xfe, 0x0e, 0x00, 0x01 } },
		{ "ldloca", ldloca, 3, { 0x12, 0x03 } },
		{ "ldloca", ldloca, 4, { 0x12, 0x04 } },
		{ "ldloca", ldloca, 255, { 0x12, 0xff } },
		{ "ldloca", ldloca, 256, { 0xfe, 0x0d, 0x00, 0x01 } },
		{ "ldarga", ldarga, 256, { 0xfe, 0x0a, 0x00, 0x01 } },
	};
	for (const EmitCase &c : cases) {
		OrvaMethodBuilder *mb = new_builder ();
		c.emit (mb, c.arg);
		EXPECT_EQ (bytes (mb), c.expected) << c.what << " " << c.arg;
		orva_mb_free (mb);
	}
}

TEST (Builder, GrowsByHalfBeforeTheWriteThatWouldNotFit)
{
	NEED_CORLIB ();
	OrvaMethodBuilder *mb = new_builder ();
	EXPECT_EQ (mb->capacity, 40u);
	// Forty bytes fill the buffer exactly without growing it; the 41st makes it 40 + 20 = 60.
	for (int i = 0; i < 40; i++)
		orva_mb_emit_byte (mb, ORVA_CEE_NOP);
	EXPECT_EQ (mb->capacity, 40u);
	orva_mb_emit_byte (mb, ORVA_CEE_NOP);
	EXPECT_EQ (mb->capacity, 60u);
	orva_mb_free (mb);

	mb = new_builder ();
	// Here 36 + 4 ends at exactly 40, and the capacity is nevertheless expected to be 60 after the
	// four-byte write.
	for (int i = 0; i < 36; i++)
		orva_mb_emit_byte (mb, ORVA_CEE_NOP);
	orva_mb_emit_i4 (mb, 0x01020304);
	EXPECT_EQ (mb->capacity, 60u);
	EXPECT_EQ (mb->length, 40u);
	// Operands are little-endian: the low byte 0x04 of 0x01020304 comes first, at offset 36.
	EXPECT_EQ (mb->code [36], 0x04);
	EXPECT_EQ (mb->code [39], 0x01);
	orva_mb_free (mb);
}

TEST (Builder, WrapperDataKeepsItemOneFree)
{
	NEED_CORLIB ();
	OrvaMethodBuilder *mb = new_builder ();
	// Numbering starts at 2 because item 0 holds the count and item 1 is reserved. The pointers
	// are arbitrary values that are compared but never dereferenced.
	EXPECT_EQ (orva_mb_add_data (mb, (gpointer) 0x1234), 2u);
	EXPECT_EQ (orva_mb_add_data (mb, (gpointer) 0x5678), 3u);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	OrvaMethod *m = orva_mb_create_method (mb, void_sig (orva_defaults.corlib), 0);
	orva_mb_free (mb);
	EXPECT_EQ (orva_method_get_wrapper_data (m, 1), nullptr);
	EXPECT_EQ (orva_method_get_wrapper_data (m, 2), (gpointer) 0x1234);
	EXPECT_EQ (orva_method_get_wrapper_data (m, 3), (gpointer) 0x5678);

	mb = new_builder ();
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	m = orva_mb_create_method (mb, void_sig (orva_defaults.corlib), 0);
	orva_mb_free (mb);
	// Element 0 holds the highest valid index. With nothing added it is 1, so the reserved slot
	// exists and is null.
	gpointer *data = (gpointer *) ((OrvaMethodWrapper *) m)->method_data;
	EXPECT_EQ (GPOINTER_TO_UINT (data [0]), 1u);
	EXPECT_EQ (data [1], nullptr);
	EXPECT_TRUE (m->flags & 0x10) << "a signature without this makes a static method";
	EXPECT_TRUE (m->inline_info);
}

TEST (Builder, MaxStackHasAFloorOfEight)
{
	NEED_CORLIB ();
	// Pairs of requested and resulting stack depth: 7 is raised to 8, while 100 is kept.
	const int cases [][2] = { { 0, 8 }, { 7, 8 }, { 8, 8 }, { 100, 100 } };
	for (const auto &c : cases) {
		OrvaMethodBuilder *mb = new_builder ();
		orva_mb_emit_byte (mb, ORVA_CEE_RET);
		OrvaMethod *m = orva_mb_create_method (mb, void_sig (orva_defaults.corlib), c [0]);
		orva_mb_free (mb);
		OrvaMethodHeader *h = ((OrvaMethodWrapper *) m)->header;
		EXPECT_EQ ((int) h->max_stack, c [1]) << c [0];
		EXPECT_EQ (h->code_size, 1u);
		EXPECT_TRUE (h->init_locals);
	}
}

TEST (Builder, BranchesPatchedAtOnceJumpToTheNextInstruction)
{
	NEED_CORLIB ();
	OrvaMethodBuilder *mb = new_builder ();
	// A displacement counts from the end of its branch, so patching immediately gives zero. The
	// long form takes five bytes and the short form two, which puts the next instruction at offset
	// 7.
	guint32 pos = orva_mb_emit_branch (mb, ORVA_CEE_BR);
	orva_mb_patch_branch (mb, pos);
	guint32 spos = orva_mb_emit_short_branch (mb, ORVA_CEE_BR_S);
	orva_mb_patch_short_branch (mb, spos);
	EXPECT_EQ (bytes (mb), (std::vector<guint8>{ 0x38, 0, 0, 0, 0, 0x2b, 0 }));
	// A branch to an earlier label counts from the end of its own instruction.
	orva_mb_emit_branch_label (mb, ORVA_CEE_BR, 0);
	// The branch occupies bytes 7 to 11 and ends at 12, so reaching label 0 takes 0 - 12 = -12,
	// stored as f4 ff ff ff.
	EXPECT_EQ (std::vector<guint8> (mb->code + 7, mb->code + 12), (std::vector<guint8>{ 0x38, 0xf4, 0xff, 0xff, 0xff }));
	orva_mb_free (mb);
}

TEST (Builder, EmittedExceptionStoresItsMessageInTheField)
{
	NEED_CORLIB ();
	// The emitted code adds this constant to the object's address to reach the message, so it must
	// equal the offset the compiler gives the field.
	static_assert (offsetof (OrvaException, message) == ORVA_LAYOUT_System_Exception_message, "layout");
	OrvaMethodBuilder *mb = new_builder ();
	orva_mb_emit_exception (mb, "NotSupportedException", "no");
	std::vector<guint8> b = bytes (mb);
	// newobj <2>, dup, orva_objaddr, ldc.i4.s <offset>, add, ldstr <3>, stind.ref, throw
	std::vector<guint8> expected = { 0x73, 2, 0, 0, 0, 0x25, 0xf0, 0x01, 0x1f, (guint8) ORVA_LAYOUT_System_Exception_message,
		0x58, 0x72, 3, 0, 0, 0, 0x51, 0x7a };
	EXPECT_EQ (b, expected);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	OrvaMethod *m = orva_mb_create_method (mb, void_sig (orva_defaults.corlib), 0);
	orva_mb_free (mb);
	// Tokens 2 and 3 in the bytes above index the wrapper data: the constructor was added first,
	// then the message.
	OrvaMethod *ctor = (OrvaMethod *) orva_method_get_wrapper_data (m, 2);
	EXPECT_STREQ (ctor->name, ".ctor");
	EXPECT_STREQ (ctor->klass->name, "NotSupportedException");
	EXPECT_STREQ ((const char *) orva_method_get_wrapper_data (m, 3), "no");
}

TEST (Builder, NoDupNameKeepsTheCallersPointer)
{
	NEED_CORLIB ();
	// Static storage, because the method goes on pointing at this array after the builder is gone.
	// The check below compares addresses, not text.
	static const char name [] = "kept_name";
	OrvaMethodBuilder *mb = orva_mb_new_no_dup_name (orva_defaults.object_class, name, ORVA_WRAPPER_UNKNOWN);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	OrvaMethod *m = orva_mb_create_method (mb, void_sig (orva_defaults.corlib), 0);
	orva_mb_free (mb);
	EXPECT_EQ (m->name, name);

	mb = new_builder ("copied");
	const char *builder_name = mb->name;
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	m = orva_mb_create_method (mb, void_sig (orva_defaults.corlib), 0);
	// Compared while the builder's own string is still allocated, so different addresses prove a
	// second copy. The text is read again after the free to show that the copy belongs to the
	// method.
	EXPECT_NE (m->name, builder_name);
	orva_mb_free (mb);
	EXPECT_STREQ (m->name, "copied");
}

TEST (Builder, FreeingADynamicBuilderLeavesTheMethod)
{
	NEED_CORLIB ();
	OrvaMethodBuilder *mb = new_builder ("dyn");
	// Set before the local is added and the method created, so that both steps see a dynamic
	// builder.
	mb->dynamic = TRUE;
	orva_mb_add_local (mb, &orva_defaults.int32_class->byval_arg);
	orva_mb_emit_icon (mb, 5);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	// Zeroed heap memory rather than image memory: no parameters and no receiver, so just the
	// return type has to be filled in.
	OrvaMethodSignature *sig = (OrvaMethodSignature *) orvaeg_malloc0 (sizeof (OrvaMethodSignature));
	sig->ret = &orva_defaults.int32_class->byval_arg;
	OrvaMethod *m = orva_mb_create_method (mb, sig, 0);
	orva_mb_free (mb);
	EXPECT_TRUE (m->dynamic);
	EXPECT_STREQ (m->name, "dyn");
	OrvaMethodHeader *h = ((OrvaMethodWrapper *) m)->header;
	// ldc.i4.5 is the single byte 0x16 + 5 = 0x1b, and ret is the second byte.
	EXPECT_EQ (h->code_size, 2u);
	EXPECT_EQ (h->code [0], 0x1b);
	EXPECT_EQ (h->num_locals, 1);
	EXPECT_EQ (h->locals [0]->type, ORVA_TYPE_I4);
	EXPECT_NE (h->locals [0], &orva_defaults.int32_class->byval_arg) << "local types of dynamic methods are copies";
	orva_free_method (m);
}

TEST (Builder, ParameterNamesAreKeptForTheWrapper)
{
	NEED_CORLIB ();
	static const char *names [] = { "first", "second" };
	OrvaMethodBuilder *mb = new_builder ();
	orva_mb_set_param_names (mb, names);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	OrvaMethodSignature *sig = orva_metadata_signature_alloc (orva_defaults.corlib, 2);
	sig->ret = &orva_defaults.void_class->byval_arg;
	sig->params [0] = sig->params [1] = &orva_defaults.int32_class->byval_arg;
	OrvaMethod *m = orva_mb_create_method (mb, sig, 0);
	orva_mb_free (mb);
	const char *got [2] = { NULL, NULL };
	// Reads the names from the method after the builder is freed, into an array with one slot for
	// each parameter.
	orva_method_get_param_names (m, got);
	EXPECT_STREQ (got [0], "first");
	EXPECT_STREQ (got [1], "second");
}
