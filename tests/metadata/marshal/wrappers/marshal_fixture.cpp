// The fixture image and the structural checks of built wrappers.
#include "tests/metadata/marshal/wrappers/marshal_fixture.h"

#include <mutex>

#include "metadata/types/debug-helpers.h"

namespace marshal_tests {

// Opens the fixture assembly once and turns built wrappers into text that tests can compare. Class
// and method lookups go through the cached image and pass it on without a null test, so a test
// must run NEED_FIXTURE first. check_wrapper decodes the IL, resolves each token through the
// wrapper data and names it with describe_item. disassemble uses the metadata disassembler
// instead, with tokener printing the token numbers.
OrvaImage *
fixture_image ()
{
	static OrvaImage *image;
	static std::once_flag once;
	// Failure is remembered as well: without the core image or the assembly, later calls return
	// NULL and do not try again.
	std::call_once (once, [] {
		if (!class_tests::core_image ())
			return;
		orva_marshal_init ();
		OrvaImageOpenStatus status;
		OrvaAssembly *a = orva_assembly_open (MARSHAL_FIXTURE, &status);
		image = a ? orva_assembly_get_image (a) : NULL;
	});
	return image;
}

OrvaClass *
fixture_class (const char *name)
{
	OrvaClass *klass = orva_class_from_name (fixture_image (), "MarshalFixture", name);
	if (klass)
		orva_class_init (klass);
	return klass;
}

OrvaMethod *
fixture_method (const char *klass, const char *name, int params)
{
	OrvaClass *k = fixture_class (klass);
	return k ? orva_class_get_method_from_name (k, name, params) : NULL;
}

// Operands that are wrapper tokens: the metadata-token kinds of standard opcodes, and every
// operand of the wrapper-only opcodes.
static bool
operand_is_token (int op, int argument)
{
	if (op >= ORVA_CEE_PREFIX_F0_BASE)
		return argument != ORVA_INLINE_NONE;
	switch (argument) {
	case ORVA_INLINE_TYPE:
	case ORVA_INLINE_FIELD:
	case ORVA_INLINE_METHOD:
	case ORVA_INLINE_TOK:
	case ORVA_INLINE_STRING:
	case ORVA_INLINE_SIG:
		return true;
	default:
		return false;
	}
}

// The items are untyped pointers, so the opcode decides the cast. Anything not listed becomes
// "ptr", which keeps addresses that change between runs out of the golden lists.
static std::string
describe_item (int op, gpointer item)
{
	if (!item)
		return "null";
	switch (op) {
	case ORVA_CEE_CALL:
	case ORVA_CEE_CALLVIRT:
	case ORVA_CEE_NEWOBJ: {
		OrvaMethod *m = (OrvaMethod *) item;
		return std::string (m->klass->name) + "::" + m->name;
	}
	case ORVA_CEE_LDSTR:
		return std::string ("\"") + (const char *) item + "\"";
	case ORVA_CEE_BOX:
	case ORVA_CEE_UNBOX:
	case ORVA_CEE_UNBOX_ANY:
	case ORVA_CEE_LDOBJ:
	case ORVA_CEE_ISINST:
		return ((OrvaClass *) item)->name;
	case ORVA_CEE_CALLI: {
		// The description is allocated for the caller, so it is copied into the string and then
		// freed.
		char *d = orva_signature_get_desc ((OrvaMethodSignature *) item, FALSE);
		std::string s = std::string ("(") + d + ")";
		orvaeg_g_free (d);
		return s;
	}
	default:
		return "ptr";
	}
}

std::vector<std::string>
check_wrapper (OrvaMethod *wrapper)
{
	std::vector<std::string> ops;
	// An EXPECT does not leave the function, hence the separate return before the pointer is used.
	EXPECT_NE (wrapper, nullptr);
	if (!wrapper)
		return ops;
	OrvaMethodHeader *header = ((OrvaMethodWrapper *) wrapper)->header;
	const guint8 *ip = header->code, *end = header->code + header->code_size;
	gpointer *data = (gpointer *) ((OrvaMethodWrapper *) wrapper)->method_data;
	guint32 count = GPOINTER_TO_UINT (data [0]);
	while (ip < end) {
		const guint8 *start = ip;
		int op = -1;
		int len = orva_opcode_value_and_size (&ip, end, &op);
		EXPECT_GT (len, 0) << "undecodable at " << (start - header->code);
		// Without this a zero length would leave ip in place and loop for ever.
		if (len <= 0)
			break;
		// Recomputed from the start and the length, so the walk rests on the reported length and
		// not on where the decoder left ip.
		ip = start + len;
		std::string text = orva_opcode_name (op);
		int argument = orva_opcodes [op].argument;
		if (operand_is_token (op, argument)) {
			// The token is the last four bytes, little-endian, whether the opcode takes one byte
			// or two. The top byte is widened before the shift so that it cannot reach a sign bit.
			guint32 token = start [len - 4] | (start [len - 3] << 8) | (start [len - 2] << 16) | ((guint32) start [len - 1] << 24);
			// Token 1 is reserved for the wrapper info, so code may not refer to it.
			EXPECT_GE (token, 2u);
			EXPECT_LE (token, count);
			if (token >= 1 && token <= count)
				text += " " + describe_item (op, orva_method_get_wrapper_data (wrapper, token));
		}
		ops.push_back (text);
	}
	// Holds when the last instruction ends exactly at the code size, neither short of it nor
	// beyond.
	EXPECT_EQ (ip, end);
	OrvaError error;
	orva_error_init (&error);
	OrvaSimpleBasicBlock *bb = orva_basic_block_split (wrapper, &error);
	EXPECT_NE (bb, nullptr) << orva_error_get_message (&error);
	if (bb)
		orva_basic_block_free (bb);
	orva_error_cleanup (&error);
	return ops;
}

static char *
tokener (OrvaDisHelper *, OrvaMethod *method, guint32 token)
{
	// Prints the index, or 0 for an empty item, so the text does not depend on addresses.
	gpointer item = orva_method_get_wrapper_data (method, token);
	return orvaeg_g_strdup_printf ("<%u>", item ? token : 0);
}

std::string
disassemble (OrvaMethod *wrapper)
{
	OrvaMethodHeader *header = ((OrvaMethodWrapper *) wrapper)->header;
	OrvaDisHelper dh = { "\n", "IL_%04x: ", "IL_%04x", NULL, tokener, NULL };
	char *text = orva_disasm_code (&dh, wrapper, header->code, header->code + header->code_size);
	std::string s = text ? text : "";
	orvaeg_g_free (text);
	return s;
}

} // namespace marshal_tests
