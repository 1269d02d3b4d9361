// Every arithmetic, logical, shift, unary, conversion, compare-and-set and branch opcode over
// every pair of the seven stack types, run through the translator: the printed name of the IR
// opcode it produces, or "invalid". The expectations are written from the typing tables and the
// naming rule (family prefix by stack type, then the operation), independently of the offset
// maps, so a map that is off by one against the opcode numbering shows up here.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/mini/front-end/arithmetic-branches/front_end_support.h"

namespace {

// Each value stands for one typing rule shared by a group of opcodes. A new value has to be
// considered in three places: expected turns the rule into a name, binary says whether a second
// operand is pushed, and translate treats BCMP and BTRUE as branches that leave nothing on the
// stack.
enum Kind { NUM,
	INT,
	SHIFT,
	NEG,
	NOT,
	CONV,
	CONV_OVF,
	CONV_OVF_UN,
	CONV_SMALL,
	CONV_OVF_NATIVE,
	CONV_U,
	CONV_R_UN,
	OVF_BIN,
	CEQ,
	CORD,
	BCMP,
	BTRUE };

// The bytes hold the whole instruction, including a zero branch displacement where there is one,
// because translate splices them into the method body unchanged.
struct OpCase {
	const char *il;
	std::vector<guint8> bytes;
	Kind kind;
	const char *op; // operation part of the IR name
};

// Decides both how many locals translate loads and whether the matrix walks the second stack type.
// A two-operand kind left out here would run with one value on the stack and only with b equal to
// S_I4.
bool
binary (Kind k)
{
	return k == NUM || k == INT || k == SHIFT || k == OVF_BIN || k == CEQ || k == CORD || k == BCMP;
}

// Native ints, managed pointers and objects share the int_ family with S_I4, so an add on S_PTR is
// int_add. S_VT would also land in the default, but the rules in expected reject it before asking
// for a prefix.
std::string
prefix (int st)
{
	switch (st) {
	case S_I8: return "long_";
	case S_R8: return "float_";
	default: return "int_";
	}
}

// Result stack type of add/sub/mul/div/rem, 0 when not allowed.
int
num_result (int a, int b)
{
	// The key is an ordered pair, so both operand orders are listed. Two managed pointers give a
	// native int, while a managed pointer with an S_I4 or S_PTR stays a managed pointer. Using 0
	// for a missing pair relies on no result type being 0.
	static const std::map<std::pair<int, int>, int> t = {
		{ { S_I4, S_I4 }, S_I4 },
		{ { S_I4, S_PTR }, S_PTR },
		{ { S_I4, S_MP }, S_MP },
		{ { S_I8, S_I8 }, S_I8 },
		{ { S_PTR, S_I4 }, S_PTR },
		{ { S_PTR, S_PTR }, S_PTR },
		{ { S_PTR, S_MP }, S_MP },
		{ { S_R8, S_R8 }, S_R8 },
		{ { S_MP, S_I4 }, S_MP },
		{ { S_MP, S_PTR }, S_MP },
		{ { S_MP, S_MP }, S_PTR },
	};
	auto it = t.find ({ a, b });
	return it == t.end () ? 0 : it->second;
}

// The stricter table for bitwise and unsigned operations: it has no doubles and no managed
// pointers. The pair S_MP and S_I4 gives S_MP in num_result but 0 here, so add accepts it and xor
// does not.
int
int_result (int a, int b)
{
	static const std::map<std::pair<int, int>, int> t = {
		{ { S_I4, S_I4 }, S_I4 },
		{ { S_I4, S_PTR }, S_PTR },
		{ { S_I8, S_I8 }, S_I8 },
		{ { S_PTR, S_I4 }, S_PTR },
		{ { S_PTR, S_PTR }, S_PTR },
	};
	auto it = t.find ({ a, b });
	return it == t.end () ? 0 : it->second;
}

// Returns a bit set, not a yes or no. Bit 0 permits the ordered compares of CORD; any nonzero
// value is enough for CEQ and BCMP. For S_PTR with S_MP the value is 2, so ceq is allowed and cgt
// is invalid; for two objects it is 3, so both are allowed.
int
comparable (int a, int b)
{
	static const std::map<std::pair<int, int>, int> t = {
		{ { S_I4, S_I4 }, 1 },
		{ { S_I4, S_PTR }, 1 },
		{ { S_I8, S_I8 }, 1 },
		{ { S_PTR, S_I4 }, 1 },
		{ { S_PTR, S_PTR }, 1 },
		{ { S_PTR, S_MP }, 2 },
		{ { S_PTR, S_OBJ }, 4 },
		{ { S_R8, S_R8 }, 1 },
		{ { S_MP, S_PTR }, 2 },
		{ { S_MP, S_MP }, 1 },
		{ { S_OBJ, S_PTR }, 4 },
		{ { S_OBJ, S_OBJ }, 3 },
	};
	auto it = t.find ({ a, b });
	return it == t.end () ? 0 : it->second;
}

// Objects are left out on purpose: the conversion kinds that also take an object add S_OBJ next to
// this call.
bool
numeric (int s)
{
	return s == S_I4 || s == S_I8 || s == S_PTR || s == S_R8 || s == S_MP;
}

// Returns the full IR name, or one of the words "invalid" and "fail", which translate returns for
// the matching failures so that the two strings can be compared directly.
std::string
expected (const OpCase &c, int a, int b)
{
	const std::string op = c.op;
	switch (c.kind) {
	case NUM: {
		int r = num_result (a, b);
		// The prefix comes from the result type here, whereas the kinds below take it from the
		// first operand.
		return r ? prefix (r) + op : "invalid";
	}
	case INT: {
		int r = int_result (a, b);
		return r ? prefix (r) + op : "invalid";
	}
	case SHIFT:
		// The shift amount may be S_I4 or S_PTR and does not affect the name: S_I8 shifted by S_I4
		// is long_shl, while S_I4 shifted by S_I8 is invalid.
		return (a == S_I4 || a == S_I8 || a == S_PTR) && (b == S_I4 || b == S_PTR) ? prefix (a) + op : "invalid";
	case NEG:
		return a == S_I4 || a == S_I8 || a == S_PTR || a == S_R8 ? prefix (a) + op : "invalid";
	case NOT:
		return a == S_I4 || a == S_I8 || a == S_PTR ? prefix (a) + op : "invalid";
	case CONV:
		return numeric (a) ? prefix (a) + op : "invalid";
	case CONV_OVF: {
		if (!numeric (a))
			return "invalid";
		// Only the 64-bit targets convert a double directly. conv.ovf.i8 on S_R8 is
		// float_conv_to_ovf_i8, but conv.ovf.i1 goes through a long first and ends as
		// long_conv_to_ovf_i1.
		bool wide = op == "conv_to_ovf_i8" || op == "conv_to_ovf_u8";
		return a == S_R8 && !wide ? "long_" + op : prefix (a) + op;
	}
	case CONV_OVF_UN:
		// S_R8 has to be tested first because numeric accepts it too. The translator refuses this
		// case with a message of its own, kept apart from invalid IL.
		return a == S_R8 ? "fail" : numeric (a) ? prefix (a) + op :
		                                          "invalid";
	case CONV_SMALL:
		return numeric (a) || a == S_OBJ ? prefix (a) + op : "invalid";
	case CONV_OVF_NATIVE:
		return a == S_R8 ? "long_" + op : numeric (a) || a == S_OBJ ? prefix (a) + op :
		                                                              "invalid";
	case CONV_U:
		if (a == S_I4 || a == S_I8 || a == S_R8)
			return prefix (a) + op;
		// A value that is already pointer-sized needs no conversion, so a plain move is expected.
		return a == S_PTR || a == S_MP || a == S_OBJ ? "move" : "invalid";
	case CONV_R_UN:
		return a == S_I4 || a == S_PTR ? "int_" + op : a == S_I8 ? "long_" + op :
		                                                           "invalid";
	case OVF_BIN: {
		int r = num_result (a, b);
		// The typing follows the num_result table without its double row, so two managed pointers
		// are accepted and give an int_ name.
		return r && r != S_R8 ? prefix (a) + op : "invalid";
	}
	case CEQ:
		return comparable (a, b) ? prefix (a) + op : "invalid";
	case CORD:
		return comparable (a, b) & 1 ? prefix (a) + op : "invalid";
	case BCMP:
		return comparable (a, b) ? prefix (a) + op : "invalid";
	case BTRUE:
		// Objects and pointers can be tested against null or zero, so only doubles and value types
		// are refused. brfalse on S_I8 becomes long_beq.
		return a == S_R8 || a == S_VT ? "invalid" : prefix (a) + op;
	}
	return "?";
}

std::vector<OpCase>
cases ()
{
	std::vector<OpCase> v = {
		{ "add", { 0x58 }, NUM, "add" },
		{ "sub", { 0x59 }, NUM, "sub" },
		{ "mul", { 0x5A }, NUM, "mul" },
		{ "div", { 0x5B }, NUM, "div" },
		{ "div.un", { 0x5C }, INT, "div_un" },
		{ "rem", { 0x5D }, NUM, "rem" },
		{ "rem.un", { 0x5E }, INT, "rem_un" },
		{ "and", { 0x5F }, INT, "and" },
		{ "or", { 0x60 }, INT, "or" },
		{ "xor", { 0x61 }, INT, "xor" },
		{ "shl", { 0x62 }, SHIFT, "shl" },
		{ "shr", { 0x63 }, SHIFT, "shr" },
		{ "shr.un", { 0x64 }, SHIFT, "shr_un" },
		{ "neg", { 0x65 }, NEG, "neg" },
		{ "not", { 0x66 }, NOT, "not" },
		{ "conv.i1", { 0x67 }, CONV, "conv_to_i1" },
		{ "conv.i2", { 0x68 }, CONV, "conv_to_i2" },
		{ "conv.i4", { 0x69 }, CONV, "conv_to_i4" },
		{ "conv.i8", { 0x6A }, CONV, "conv_to_i8" },
		{ "conv.r4", { 0x6B }, CONV, "conv_to_r4" },
		{ "conv.r8", { 0x6C }, CONV, "conv_to_r8" },
		{ "conv.u4", { 0x6D }, CONV, "conv_to_u4" },
		{ "conv.u8", { 0x6E }, CONV, "conv_to_u8" },
		{ "conv.r.un", { 0x76 }, CONV_R_UN, "conv_to_r_un" },
		{ "conv.ovf.i1.un", { 0x82 }, CONV_OVF_UN, "conv_to_ovf_i1_un" },
		{ "conv.ovf.i2.un", { 0x83 }, CONV_OVF_UN, "conv_to_ovf_i2_un" },
		{ "conv.ovf.i4.un", { 0x84 }, CONV_OVF_UN, "conv_to_ovf_i4_un" },
		{ "conv.ovf.i8.un", { 0x85 }, CONV_OVF_UN, "conv_to_ovf_i8_un" },
		{ "conv.ovf.u1.un", { 0x86 }, CONV_OVF_UN, "conv_to_ovf_u1_un" },
		{ "conv.ovf.u2.un", { 0x87 }, CONV_OVF_UN, "conv_to_ovf_u2_un" },
		{ "conv.ovf.u4.un", { 0x88 }, CONV_OVF_UN, "conv_to_ovf_u4_un" },
		{ "conv.ovf.u8.un", { 0x89 }, CONV_OVF_UN, "conv_to_ovf_u8_un" },
		{ "conv.ovf.i.un", { 0x8A }, CONV_OVF_UN, "conv_to_ovf_i_un" },
		{ "conv.ovf.u.un", { 0x8B }, CONV_OVF_UN, "conv_to_ovf_u_un" },
		{ "conv.ovf.i1", { 0xB3 }, CONV_OVF, "conv_to_ovf_i1" },
		{ "conv.ovf.u1", { 0xB4 }, CONV_OVF, "conv_to_ovf_u1" },
		{ "conv.ovf.i2", { 0xB5 }, CONV_OVF, "conv_to_ovf_i2" },
		{ "conv.ovf.u2", { 0xB6 }, CONV_OVF, "conv_to_ovf_u2" },
		{ "conv.ovf.i4", { 0xB7 }, CONV_OVF, "conv_to_ovf_i4" },
		{ "conv.ovf.u4", { 0xB8 }, CONV_OVF, "conv_to_ovf_u4" },
		{ "conv.ovf.i8", { 0xB9 }, CONV_OVF, "conv_to_ovf_i8" },
		{ "conv.ovf.u8", { 0xBA }, CONV_OVF, "conv_to_ovf_u8" },
		{ "conv.u2", { 0xD1 }, CONV_SMALL, "conv_to_u2" },
		{ "conv.u1", { 0xD2 }, CONV_SMALL, "conv_to_u1" },
		{ "conv.i", { 0xD3 }, CONV_SMALL, "conv_to_i" },
		{ "conv.ovf.i", { 0xD4 }, CONV_OVF_NATIVE, "conv_to_ovf_i" },
		{ "conv.ovf.u", { 0xD5 }, CONV_OVF_NATIVE, "conv_to_ovf_u" },
		{ "add.ovf", { 0xD6 }, OVF_BIN, "add_ovf" },
		{ "add.ovf.un", { 0xD7 }, OVF_BIN, "add_ovf_un" },
		{ "mul.ovf", { 0xD8 }, OVF_BIN, "mul_ovf" },
		{ "mul.ovf.un", { 0xD9 }, OVF_BIN, "mul_ovf_un" },
		{ "sub.ovf", { 0xDA }, OVF_BIN, "sub_ovf" },
		{ "sub.ovf.un", { 0xDB }, OVF_BIN, "sub_ovf_un" },
		{ "conv.u", { 0xE0 }, CONV_U, "conv_to_u" },
		{ "ceq", { 0xFE, 0x01 }, CEQ, "ceq" },
		{ "cgt", { 0xFE, 0x02 }, CORD, "cgt" },
		{ "cgt.un", { 0xFE, 0x03 }, CORD, "cgt_un" },
		{ "clt", { 0xFE, 0x04 }, CORD, "clt" },
		{ "clt.un", { 0xFE, 0x05 }, CORD, "clt_un" },
		{ "brfalse.s", { 0x2C, 0x00 }, BTRUE, "beq" },
		{ "brtrue.s", { 0x2D, 0x00 }, BTRUE, "bne_un" },
		{ "brfalse", { 0x39, 0, 0, 0, 0 }, BTRUE, "beq" },
		{ "brtrue", { 0x3A, 0, 0, 0, 0 }, BTRUE, "bne_un" },
	};
	// The order is the opcode numbering, since the index is added to both base opcodes. Index 5,
	// bne_un, gives 0x33 for the short form and 0x40 for the long one.
	static const char *const bnames [] = { "beq", "bge", "bgt", "ble", "blt", "bne_un", "bge_un", "bgt_un", "ble_un", "blt_un" };
	for (int i = 0; i < 10; ++i) {
		v.push_back ({ bnames [i], { (guint8) (0x2E + i), 0x00 }, BCMP, bnames [i] });
		v.push_back ({ bnames [i], { (guint8) (0x3B + i), 0, 0, 0, 0 }, BCMP, bnames [i] });
	}
	return v;
}

// Builds the smallest method that runs one opcode: load one or two locals of the wanted stack
// types, the opcode, a pop if it leaves a value, then ret. Returns the name of the IR instruction
// made for the opcode, or a word for the kind of failure.
std::string
translate (const OpCase &c, int a, int b)
{
	Translation t;
	RealHandlers handlers;
	bool two = binary (c.kind);
	t.locals = two ? std::vector<OrvaType *>{ type_for_stack (a), type_for_stack (b) } : std::vector<OrvaType *>{ type_for_stack (a) };
	t.il = two ? std::vector<guint8>{ 0x06, 0x07 } : std::vector<guint8>{ 0x06 };
	// The IL offset of the opcode under test, 1 or 2 depending on the loads before it; names_at
	// uses it to leave out the instructions of the loads, the pop and the ret.
	int at = t.il.size ();
	t.il.insert (t.il.end (), c.bytes.begin (), c.bytes.end ());
	bool branch = c.kind == BCMP || c.kind == BTRUE;
	if (!branch)
		t.il.push_back (0x26);
	t.il.push_back (0x2A);
	// A checked conversion of a double first converts to a long: the opcode table gives that
	// step an integer destination because the decomposition always replaces it by the
	// emulation call, so the IR is checked here before that happens, without the verifier.
	bool via_long = a == S_R8 && (c.kind == CONV_OVF || c.kind == CONV_OVF_NATIVE);
	int result;
	if (via_long) {
		t.prepare ();
		result = orva_method_to_ir (t.cfg (), t.method, nullptr, nullptr, nullptr, nullptr, nullptr, 0, FALSE);
		// This path does not go through run, so the message is copied here for the checks below,
		// with an empty string when there is none.
		t.message = t.cfg ()->exception_message ? t.cfg ()->exception_message : "";
	} else {
		result = t.run ();
	}
	if (result < 0) {
		if (t.message.find ("float conv.ovf.un opcodes not supported.") != std::string::npos && t.cfg ()->exception_type == 3)
			return "fail";
		// Other failures keep their text behind "error: ", which no expectation equals, so the
		// mismatch report shows the cause.
		return t.message.find ("Invalid IL") != std::string::npos ? "invalid" : "error: " + t.message;
	}
	std::vector<std::string> n = names_at (t.cfg (), at);
	// One opcode can produce several instructions at its offset, such as a conversion to long
	// followed by the checked one; the last is the one that gives the result.
	return n.empty () ? "nothing" : n.back ();
}

TEST (TypingMatrix, EveryOpcodeOverEveryStackTypePair)
{
	int checked = 0;
	for (const OpCase &c : cases ()) {
		for (int a = S_I4; a <= S_VT; ++a) {
			// For a one-operand kind this loop runs once, with b fixed at S_I4 and ignored.
			for (int b = S_I4; b <= (binary (c.kind) ? S_VT : S_I4); ++b) {
				std::string want = expected (c, a, b);
				std::string got = translate (c, a, b);
				EXPECT_EQ (want, got) << c.il << " (" << stack_type_names [a]
				                      << (binary (c.kind) ? std::string (", ") + stack_type_names [b] : "") << ")";
				++checked;
			}
		}
	}
	// There are 83 cases: 44 with two operands over 49 pairs and 39 with one over 7 types, 2429 in
	// all. The floor catches a table or loop that has shrunk without notice.
	EXPECT_GT (checked, 2000);
}

// The MP results carry the Object class; every typed opcode is an IR opcode.
TEST (TypingMatrix, ManagedPointerResultsCarryObjectClass)
{
	OrvaInst a = {}, b = {}, ins = {};
	a.type = STACK_MP;
	b.type = STACK_I4;
	ins.opcode = ORVA_CEE_ADD;
	// Called directly, without a translation: the generic opcode in ins is replaced in place by
	// the typed one, and the result type and class are filled in from the operands.
	type_from_op (&ins, &a, &b);
	EXPECT_EQ (OP_INT_ADD, ins.opcode);
	EXPECT_EQ (STACK_MP, ins.type);
	EXPECT_EQ (orva_defaults.object_class, ins.klass);
}

TEST (TypingMatrixDeathTest, UnknownOpcodeIsFatal)
{
	OrvaInst ins = {};
	ins.opcode = OP_NOP;
	EXPECT_DEATH (type_from_op (&ins, nullptr, nullptr), "not handled in type from op");
}

} // namespace
