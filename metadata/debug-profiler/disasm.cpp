/* The IL disassembler: one instruction per step, with the caller's hooks for labels and tokens.
 * Every operand read stays inside the method body. */
#include "metadata/types/debug-helpers.h"
#include "metadata/loader/opcodes.h"

#include <string.h>

// Turns a method's IL bytes into a text listing that the caller frees. Both entry points replace a
// null helper with this table, take the limits of the code from body_bounds and let dis_one append
// to a growing string. dis_one writes the label, the opcode name and the operand, then returns the
// address of the next instruction, which is how the loop in orva_disasm_code advances. With these
// defaults a label looks like IL_0012 and metadata tokens stay hexadecimal, because no tokener is
// set.
static OrvaDisHelper default_dh = { "\n", "IL_%04x: ", "IL_%04x", NULL, NULL, NULL };

static inline guint32
read_u32 (const guchar *p)
{
	// Assembled byte by byte, since operands follow opcodes at any alignment and IL is
	// little-endian on every host.
	return (guint32) p [0] | ((guint32) p [1] << 8) | ((guint32) p [2] << 16) | ((guint32) p [3] << 24);
}

/* The user string at a #US index as UTF-8, or NULL when it does not lie in the heap. */
static char *
user_string (OrvaImage *image, guint32 index)
{
	const guchar *heap = (const guchar *) image->heap_us.data;
	guint32 size = image->heap_us.size;
	if (!heap || index >= size)
		return NULL;
	const guchar *p = heap + index;
	guint32 left = size - index, len, hdr;
	// The leading bits of the first byte give the width of the length: 0 means one byte, 10 two
	// bytes, 110 four. The bytes 0x81 0x02 give (1 << 8) | 2 = 258.
	if ((p [0] & 0x80) == 0) {
		len = p [0];
		hdr = 1;
	} else if ((p [0] & 0xC0) == 0x80) {
		if (left < 2)
			return NULL;
		len = ((p [0] & 0x3Fu) << 8) | p [1];
		hdr = 2;
	} else if ((p [0] & 0xE0) == 0xC0) {
		if (left < 4)
			return NULL;
		len = ((p [0] & 0x1Fu) << 24) | ((guint32) p [1] << 16) | ((guint32) p [2] << 8) | p [3];
		hdr = 4;
	} else {
		return NULL;
	}
	if (len > left - hdr)
		return NULL;
	/* The characters, then one flag byte. */
	glong units = len / 2;
	// The division drops the odd flag byte, so a length of 11 gives 5 characters. The copy also
	// gives the converter aligned input.
	gunichar2 *chars = (gunichar2 *) orvaeg_malloc0 ((units + 1) * sizeof (gunichar2));
	memcpy (chars, p + hdr, units * sizeof (gunichar2));
	char *res = orvaeg_g_utf16_to_utf8 (chars, units, NULL, NULL, NULL);
	orvaeg_g_free (chars);
	return res;
}

static void
append_target (OrvaegString *str, OrvaDisHelper *dh, gint64 target, gint32 disp)
{
	if (dh->label_target)
		orvaeg_g_string_append_printf (str, dh->label_target, (int) target);
	else
		orvaeg_g_string_append_printf (str, "%d", disp);
}

static const guchar *
dis_one (OrvaegString *str, OrvaDisHelper *dh, OrvaMethod *method, const guchar *code,
        const guchar *ip, const guchar *end)
{
	guint32 label = (guint32) (ip - code);
	if (dh->indenter) {
		char *tmp = dh->indenter (dh, method, label);
		orvaeg_g_string_append (str, tmp);
		orvaeg_g_free (tmp);
	}
	if (dh->label_format)
		orvaeg_g_string_append_printf (str, dh->label_format, label);

	const guchar *p = ip;
	int op;
	// Decoding is bounded by the end of the body, and returning that end also stops the caller's
	// loop.
	if (orva_opcode_value_and_size (&p, end, &op) < 0) {
		/* An invalid or truncated instruction ends the listing. */
		orvaeg_g_string_append_printf (str, "%-10s", "<invalid>");
		if (dh->newline)
			orvaeg_g_string_append (str, dh->newline);
		return end;
	}
	orvaeg_g_string_append_printf (str, "%-10s", orva_opcode_name (op));
	// p was left on the last byte of the opcode, which may take two bytes, so the operand starts
	// one further on.
	ip = p + 1;

	switch (orva_opcodes [op].argument) {
	case ORVA_INLINE_NONE:
		break;
	case ORVA_INLINE_STRING: {
		guint32 token = read_u32 (ip);
		OrvaImage *image = method->klass ? method->klass->image : NULL;
		// For a dynamic image or method nothing is printed and the token is only skipped.
		if (image && !image->dynamic && !method->dynamic) {
			char *s = user_string (image, token & 0xFFFFFF);
			if (s)
				orvaeg_g_string_append_printf (str, "\"%s\"", s);
			else
				orvaeg_g_string_append_printf (str, "0x%08x", token);
			orvaeg_g_free (s);
		}
		ip += 4;
		break;
	}
	case ORVA_INLINE_VAR:
		orvaeg_g_string_append_printf (str, "%d", (int) (ip [0] | (ip [1] << 8)));
		ip += 2;
		break;
	case ORVA_SHORT_INLINE_VAR:
		orvaeg_g_string_append_printf (str, "%d", ip [0]);
		ip += 1;
		break;
	case ORVA_INLINE_BRTARGET: {
		gint32 disp = (gint32) read_u32 (ip);
		ip += 4;
		// Displacements count from the next instruction, so ip moves past the operand first. The
		// 64-bit sum cannot overflow.
		append_target (str, dh, (ip - code) + (gint64) disp, disp);
		break;
	}
	case ORVA_SHORT_INLINE_BRTARGET: {
		// The sign matters: a two-byte branch at 0x10 with operand 0xFE has displacement -2 and
		// targets 0x12 - 2 = 0x10, itself.
		gint32 disp = (gint8) ip [0];
		ip += 1;
		append_target (str, dh, (ip - code) + (gint64) disp, disp);
		break;
	}
	case ORVA_INLINE_SWITCH: {
		guint32 n = read_u32 (ip);
		ip += 4;
		// Every case counts from the end of the table, not from its own slot. With a one-byte
		// opcode at 0 and three cases the table ends at 1 + 4 + 12 = 17, so a displacement of 5
		// targets 22.
		const guchar *table_end = ip + 4 * (gsize) n;
		orvaeg_g_string_append_c (str, '(');
		for (guint32 i = 0; i < n; ++i) {
			if (i)
				orvaeg_g_string_append (str, ", ");
			gint32 disp = (gint32) read_u32 (ip + 4 * (gsize) i);
			append_target (str, dh, (table_end - code) + (gint64) disp, disp);
		}
		orvaeg_g_string_append_c (str, ')');
		ip = table_end;
		break;
	}
	case ORVA_INLINE_R: {
		double r;
		memcpy (&r, ip, sizeof (r));
		orvaeg_g_string_append_printf (str, "%g", r);
		ip += 8;
		break;
	}
	case ORVA_SHORT_INLINE_R: {
		float r;
		memcpy (&r, ip, sizeof (r));
		orvaeg_g_string_append_printf (str, "%g", (double) r);
		ip += 4;
		break;
	}
	case ORVA_INLINE_I:
		orvaeg_g_string_append_printf (str, "%d", (gint32) read_u32 (ip));
		ip += 4;
		break;
	case ORVA_SHORT_INLINE_I:
		orvaeg_g_string_append_printf (str, "%d", (gint8) ip [0]);
		ip += 1;
		break;
	case ORVA_INLINE_I8:
		ip += 8;
		break;
	case ORVA_INLINE_TYPE:
	case ORVA_INLINE_FIELD:
	case ORVA_INLINE_METHOD:
	case ORVA_INLINE_TOK:
	case ORVA_INLINE_SIG: {
		guint32 token = read_u32 (ip);
		if (dh->tokener) {
			char *tmp = dh->tokener (dh, method, token);
			orvaeg_g_string_append (str, tmp);
			orvaeg_g_free (tmp);
		} else {
			orvaeg_g_string_append_printf (str, "0x%08x", token);
		}
		ip += 4;
		break;
	}
	default:
		orvaeg_assert_not_reached ();
	}
	if (dh->newline)
		orvaeg_g_string_append (str, dh->newline);
	return ip;
}

/* The body's bounds, or FALSE when the method has none or ip lies outside it. */
static gboolean
body_bounds (OrvaMethod *method, const guchar *ip, const guchar **code, const guchar **code_end)
{
	OrvaMethodHeader *header = orva_method_get_header (method);
	if (!header)
		return FALSE;
	*code = header->code;
	*code_end = header->code + header->code_size;
	orva_metadata_free_mh (header);
	return ip >= *code && ip < *code_end;
}

// Outside the body the result is an empty string and *endp equals ip, so a caller that steps with
// endp must stop when it does not advance.
extern "C" char *
orva_disasm_code_one (OrvaDisHelper *dh, OrvaMethod *method, const guchar *ip, const guchar **endp)
{
	const guchar *code, *code_end;
	if (!dh)
		dh = &default_dh;
	if (!body_bounds (method, ip, &code, &code_end)) {
		if (endp)
			*endp = ip;
		return orvaeg_strdup ("");
	}
	OrvaegString *res = orvaeg_g_string_new ("");
	const guchar *next = dis_one (res, dh, method, code, ip, code_end);
	if (endp)
		*endp = next;
	return orvaeg_g_string_free (res, FALSE);
}

extern "C" char *
orva_disasm_code (OrvaDisHelper *dh, OrvaMethod *method, const guchar *ip, const guchar *end)
{
	const guchar *code, *code_end;
	if (!dh)
		dh = &default_dh;
	OrvaegString *res = orvaeg_g_string_new ("");
	if (body_bounds (method, ip, &code, &code_end)) {
		if (end > code_end)
			end = code_end;
		// An instruction that starts before end is printed whole, even when its operand crosses
		// end, because dis_one is bounded by the body instead.
		while (ip < end)
			ip = dis_one (res, dh, method, code, ip, code_end);
	}
	return orvaeg_g_string_free (res, FALSE);
}
