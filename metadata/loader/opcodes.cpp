/* The IL opcode table and instruction decoding. */
#include "metadata/loader/opcodes.h"

#include <limits.h>

// Holds the operand kind and flow type of each IL opcode and uses them to measure instructions.
// orva_opcode_value turns one or two opcode bytes into a table number, operand_size looks up that
// row, and orva_opcode_value_and_size adds both and checks the sum against the end of the code.
// Rows and names expand from the same opcode-table.h, so one number indexes both arrays.
const OrvaOpcode orva_opcodes [ORVA_CEE_LAST + 1] = {
#define ORVA_OPDEF(id, name, argument, flow) { argument, flow, id },
#include "metadata/loader/opcode-table.h"
#undef ORVA_OPDEF
	{ 0, 0, 0 }
};

static const char *const opcode_names [ORVA_CEE_LAST] = {
#define ORVA_OPDEF(id, name, argument, flow) name,
#include "metadata/loader/opcode-table.h"
#undef ORVA_OPDEF
};

extern "C" const char *
orva_opcode_name (int opcode)
{
	return opcode_names [opcode];
}

extern "C" int
orva_opcode_value (const guint8 **ip, const guint8 *end)
{
	const guint8 *p = *ip;
	if (p >= end)
		return -1;
	guint8 b = *p;
	if (b != 0xFE && b != 0xF0)
		return b;
	// A prefix with nothing behind it fails before *ip is moved.
	if (p + 1 >= end)
		return -1;
	*ip = p + 1;
	guint8 x = p [1];
	/* Only the standard 0xFE range and the twenty wrapper opcodes exist; any other second
	 * byte would alias an unrelated row of the table. */
	if (b == 0xFE)
		return x <= 0x24 ? ORVA_CEE_PREFIX_FE_BASE + x : -1;
	// The base is 293 and the limit 313, so second bytes 0x00 to 0x13 pass.
	return ORVA_CEE_PREFIX_F0_BASE + x < ORVA_CEE_LAST ? ORVA_CEE_PREFIX_F0_BASE + x : -1;
}

static inline guint32
read_u32 (const guint8 *p)
{
	return (guint32) p [0] | ((guint32) p [1] << 8) | ((guint32) p [2] << 16) | ((guint32) p [3] << 24);
}

/* Operand bytes after the last opcode byte at `last`, or -1. */
static gint64
operand_size (int opcode, const guint8 *last, const guint8 *end)
{
	int argument = orva_opcodes [opcode].argument;
	switch (argument) {
	case ORVA_INLINE_NONE:
		return 0;
	case ORVA_INLINE_VAR:
		return 2;
	case ORVA_SHORT_INLINE_VAR:
	case ORVA_SHORT_INLINE_BRTARGET:
	case ORVA_SHORT_INLINE_I:
		return 1;
	case ORVA_INLINE_R:
	case ORVA_INLINE_I8:
		return 8;
	case ORVA_INLINE_SWITCH: {
		if (end - (last + 1) < 4)
			return -1;
		guint32 n = read_u32 (last + 1);
		if (n > 0x3FFFFFFE)
			return -1;
		// The count word plus one 32-bit target per case: 3 cases take 4 + 12 = 16 bytes. The
		// 64-bit type keeps a large count from wrapping.
		return 4 + 4 * (gint64) n;
	}
	default:
		if (argument > ORVA_INLINE_I8)
			orvaeg_error ("Invalid opcode %d argument %d max opcode %d\n", opcode, argument, ORVA_CEE_LAST);
		return 4;
	}
}

extern "C" int
orva_opcode_value_and_size (const guint8 **ip, const guint8 *end, int *value)
{
	const guint8 *start = *ip;
	int opcode = orva_opcode_value (ip, end);
	*value = opcode;
	if (opcode < 0)
		return -1;
	gint64 operand = operand_size (opcode, *ip, end);
	if (operand < 0)
		return -1;
	// *ip rests on the last opcode byte, hence the + 1: 0xFE 0x09 with its two-byte operand gives
	// 1 + 1 + 2 = 4.
	gint64 size = (*ip - start) + 1 + operand;
	if (size > end - start || size > INT_MAX)
		return -1;
	return (int) size;
}

extern "C" int
orva_opcode_size (const guint8 *ip, const guint8 *end)
{
	int value;
	// ip is this function's own copy, so the caller's pointer does not move.
	return orva_opcode_value_and_size (&ip, end, &value);
}
