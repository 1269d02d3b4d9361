/*
 * debug-jit.cpp: the debug record of a compilation: where each IL position of the method landed
 * in its native code and where each variable lives. Kept only while the debug registry is
 * started (--debug); the finished record is registered for the compilation's domain, where stack
 * frames find their IL offsets and debuggers their variables. Also the compact blob of that
 * record for precompiled code, the variable printer and the --break list.
 */
#include <stdio.h>
#include <string.h>

#include "mini/driver/debug-jit.h"
#include "mini/debugger/debugger-agent.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/loader/attributes.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-header.h"
#include "metadata/types/method-records.h"
#include "mini/x86/x86-registers.h"

// Gathers debug data while a method is being compiled and turns it into a registered record.
// orva_debug_init_method attaches a state to cfg->debug_info and orva_debug_open_method adds the
// record; the block and line hooks then append offset pairs through record_line, and
// orva_debug_close_method adds the variables, registers the record and frees the state. Without
// that state each step returns at once, so callers need not check whether debugging is on. Other
// functions here pack a record into bytes or print it, and a separate list holds method-entry
// breakpoints.
typedef struct {
	OrvaDebugMethodJitInfo *jit;
	OrvaDebugLineEntry *lines;
	guint32 count, capacity;
	gboolean has_line_numbers;
} OrvaCompileDebugState;

void
orva_debug_init_method (OrvaCompile *cfg)
{
	/* Dynamic methods are registered too: freeing one's code removes its record. */
	if (!orva_debug_enabled () || cfg->debug_info)
		return;
	cfg->debug_info = orvaeg_malloc0 (sizeof (OrvaCompileDebugState));
}

void
orva_debug_open_method (OrvaCompile *cfg)
{
	OrvaCompileDebugState *st = (OrvaCompileDebugState *) cfg->debug_info;
	if (!st)
		return;
	// The header must already be loaded, because record_line measures IL positions against its
	// code range.
	orva_class_init (cfg->method->klass);
	orvaeg_assert (cfg->header);
	st->jit = (OrvaDebugMethodJitInfo *) orvaeg_malloc0 (sizeof (OrvaDebugMethodJitInfo));
}

// Appends one pair of IL offset and native offset. Blocks and instructions without an IL position
// are ignored, as is anything before orva_debug_open_method.
static void
record_line (OrvaCompile *cfg, const guint8 *cil_code, guint32 address)
{
	OrvaCompileDebugState *st = (OrvaCompileDebugState *) cfg->debug_info;
	if (!st || !st->jit || !cil_code)
		return;
	OrvaMethodHeader *header = cfg->header;
	// The upper bound is inclusive: the position just past the last IL byte is accepted, because
	// orva_debug_close_method uses it for the epilogue entry.
	orvaeg_assert (header);
	/* Positions of inlined bodies lie outside the method's own IL. */
	if (cil_code < header->code || cil_code > header->code + header->code_size)
		return;
	// The first accepted position fixes the end of the prologue: native code before it belongs to
	// no IL.
	if (!st->has_line_numbers) {
		st->jit->prologue_end = address;
		st->has_line_numbers = TRUE;
	}
	// Capacity goes 32, 64, 128 and so on. The array can move here, so its address must not be
	// stored elsewhere until recording is over.
	if (st->count == st->capacity) {
		st->capacity = st->capacity ? st->capacity * 2 : 32;
		st->lines = (OrvaDebugLineEntry *) orvaeg_realloc (st->lines, sizeof (OrvaDebugLineEntry) * st->capacity);
	}
	st->lines [st->count].il_offset = (guint32) (cil_code - header->code);
	st->lines [st->count].native_offset = address;
	st->count++;
}

void
orva_debug_open_block (OrvaCompile *cfg, OrvaBasicBlock *bb, guint32 address)
{
	record_line (cfg, bb->cil_code, address);
}

void
orva_debug_record_line_number (OrvaCompile *cfg, OrvaInst *ins, guint32 address)
{
	record_line (cfg, ins->cil_code, address);
}

// Must run after the native code has its final address and length, since both are copied from the
// context. If no record was opened, only the state is freed.
void
orva_debug_close_method (OrvaCompile *cfg)
{
	OrvaCompileDebugState *st = (OrvaCompileDebugState *) cfg->debug_info;
	if (!st)
		return;
	if (st->jit) {
		OrvaDebugMethodJitInfo *jit = st->jit;
		jit->code_start = cfg->native_code;
		jit->epilogue_begin = (guint32) cfg->epilog_begin;
		jit->code_size = cfg->code_len;
		// An epilogue offset of zero means there is none to record. This append comes before
		// st->lines is handed to the record, as it may reallocate the array.
		if (jit->epilogue_begin)
			record_line (cfg, cfg->header->code + cfg->header->code_size, jit->epilogue_begin);
		orva_debug_collect_vars (cfg, jit);
		jit->num_line_numbers = st->count;
		jit->line_numbers = st->lines;
		// The record is released right after this call, so the registry cannot go on using this
		// pointer.
		orva_debug_add_method (cfg->method, jit, cfg->domain);
		// The line array stays owned by the state, which frees it itself; clearing the borrowed
		// pointer keeps the record's release from touching it too.
		jit->line_numbers = NULL;
	}
	orva_debug_free_method (cfg);
}

// Drops the state without registering anything. Clearing debug_info makes a second call harmless
// and lets orva_debug_init_method start over.
void
orva_debug_free_method (OrvaCompile *cfg)
{
	OrvaCompileDebugState *st = (OrvaCompileDebugState *) cfg->debug_info;
	if (!st)
		return;
	orva_debug_free_method_jit_info (st->jit);
	orvaeg_g_free (st->lines);
	orvaeg_g_free (st);
	cfg->debug_info = NULL;
}

void
orva_xdebug_init (const char *)
{
}

/* ------------------------------------------------------------------------------------------
 * Variables.
 * ---------------------------------------------------------------------------------------- */

void
orva_debug_write_variable (OrvaInst *ins, OrvaDebugVarInfo *var)
{
	/* For a gsharedvt local the same word is its slot number; the type means nothing then. */
	var->type = ins->inst_vtype;
	// Comes before the dead check, so a variable held in a register is reported there even when it
	// is flagged dead. The index word combines the register number with the address mode bits.
	if (ins->opcode == OP_REGVAR) {
		var->index = (guint32) ins->dreg | ORVA_DEBUG_VAR_ADDRESS_MODE_REGISTER;
		return;
	}
	if (ins->flags & ORVA_INST_DEAD) {
		var->index = ORVA_DEBUG_VAR_ADDRESS_MODE_DEAD;
		return;
	}
	switch (ins->opcode) {
	case OP_REGOFFSET:
		var->index = (guint32) ins->inst_basereg | ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET;
		var->offset = ins->inst_offset;
		break;
	case OP_GSHAREDVT_ARG_REGOFFSET:
		var->index = (guint32) ins->inst_basereg | ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET_INDIR;
		var->offset = ins->inst_offset;
		break;
	// No offset is written: the index carries a slot number instead of a register.
	case OP_GSHAREDVT_LOCAL:
		var->index = (guint32) ins->inst_imm | ORVA_DEBUG_VAR_ADDRESS_MODE_GSHAREDVT_LOCAL;
		break;
	// The operand describes the stack slot that holds the value's address, so base and offset
	// locate the address and not the value.
	case OP_VTARG_ADDR: {
		OrvaInst *vtaddr = ins->inst_i0;
		orvaeg_assert (vtaddr->opcode == OP_REGOFFSET);
		var->index = (guint32) vtaddr->inst_basereg | ORVA_DEBUG_VAR_ADDRESS_MODE_VTADDR;
		var->offset = vtaddr->inst_offset;
		break;
	}
	default:
		orvaeg_assert_not_reached ();
	}
}

// Asks for at least one element, so a count of zero never becomes a zero-sized allocation.
static OrvaDebugVarInfo *
new_vars (guint32 n)
{
	return (OrvaDebugVarInfo *) orvaeg_malloc0 (sizeof (OrvaDebugVarInfo) * (n ? n : 1));
}

void
orva_debug_collect_vars (OrvaCompile *cfg, OrvaDebugMethodJitInfo *jit)
{
	OrvaMethodSignature *sig = orva_method_signature (cfg->method);
	jit->num_locals = cfg->header ? cfg->header->num_locals : 0;
	jit->locals = new_vars (jit->num_locals);
	// Locals without a variable instruction are marked dead explicitly; a zeroed entry would be
	// read as some other location.
	for (guint32 i = 0; i < jit->num_locals; ++i)
		if (cfg->locals && cfg->locals [i])
			orva_debug_write_variable (cfg->locals [i], &jit->locals [i]);
		else
			jit->locals [i].index = ORVA_DEBUG_VAR_ADDRESS_MODE_DEAD;
	jit->num_params = sig->param_count;
	jit->params = new_vars (jit->num_params);
	int first = 0;
	// args starts with the receiver when there is one, so parameters shift by one: with two
	// parameters, args[1] and args[2] fill params[0] and params[1].
	if (sig->hasthis) {
		jit->this_var = new_vars (1);
		orva_debug_write_variable (cfg->args [0], jit->this_var);
		first = 1;
	}
	for (guint32 i = 0; i < jit->num_params; ++i)
		orva_debug_write_variable (cfg->args [i + first], &jit->params [i]);
	// The two variables go together: when the info variable exists, the locals variable is read
	// without a check.
	if (cfg->gsharedvt_info_var) {
		jit->gsharedvt_info_var = new_vars (1);
		jit->gsharedvt_locals_var = new_vars (1);
		orva_debug_write_variable (cfg->gsharedvt_info_var, jit->gsharedvt_info_var);
		orva_debug_write_variable (cfg->gsharedvt_locals_var, jit->gsharedvt_locals_var);
	}
}

/* ------------------------------------------------------------------------------------------
 * The precompiled-code blob.
 * ---------------------------------------------------------------------------------------- */

void
orva_debug_encode_value (gint32 value, guint8 *buf, guint8 **endbuf)
{
	// Works on a local cursor, so callers may pass the same pointer as buf and as the target of
	// endbuf.
	guint8 *p = buf;
	guint32 v = (guint32) value;
	// The first byte tells the length: 1 byte up to 127, 2 up to 0x3fff, 4 up to 0x1fffffff,
	// otherwise 0xff and the full 32 bits. 300 is 0x12c and becomes 0x81 0x2c; -1 becomes five
	// 0xff bytes. The four-byte form starts with at most 0xdf, so it cannot be mistaken for the
	// 0xff form.
	if (value >= 0 && value <= 127) {
		*p++ = (guint8) v;
	} else if (value >= 0 && value <= 0x3fff) {
		*p++ = (guint8) (0x80 | (v >> 8));
		*p++ = (guint8) v;
	} else if (value >= 0 && value <= 0x1fffffff) {
		*p++ = (guint8) (0xc0 | (v >> 24));
		*p++ = (guint8) (v >> 16);
		*p++ = (guint8) (v >> 8);
		*p++ = (guint8) v;
	} else {
		*p++ = 0xff;
		*p++ = (guint8) (v >> 24);
		*p++ = (guint8) (v >> 16);
		*p++ = (guint8) (v >> 8);
		*p++ = (guint8) v;
	}
	*endbuf = p;
}

// A reader has to apply the same test, since nothing in the blob itself says whether an offset
// follows the index.
static gboolean
mode_has_offset (guint32 mode)
{
	return mode == ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET || mode == ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET_INDIR ||
	        mode == ORVA_DEBUG_VAR_ADDRESS_MODE_VTADDR;
}

static gboolean
mode_is_valid (guint32 mode)
{
	return mode <= ORVA_DEBUG_VAR_ADDRESS_MODE_VTADDR && mode != ORVA_DEBUG_VAR_ADDRESS_MODE_TWO_REGISTERS;
}

// Writes the index word with its mode bits, then the offset for modes that have one: at most 10
// bytes, the figure the blob's size estimate relies on.
static void
encode_var (const OrvaDebugVarInfo *var, guint8 *buf, guint8 **endbuf)
{
	guint32 mode = var->index & ORVA_DEBUG_VAR_ADDRESS_MODE_FLAGS;
	orvaeg_assert (mode_is_valid (mode));
	orva_debug_encode_value ((gint32) var->index, buf, &buf);
	if (mode_has_offset (mode))
		orva_debug_encode_value (var->offset, buf, &buf);
	*endbuf = buf;
}

// Layout: epilogue, prologue end and code size, then parameters, receiver, locals, the gsharedvt
// flag with its pair, and the line table. The counts of parameters and locals and the presence of
// a receiver are not stored, so a reader must know them from the method. The caller owns the
// returned buffer.
guint8 *
orva_debug_encode_method_blob (const OrvaDebugMethodJitInfo *jit, gboolean has_this, guint32 *out_len)
{
	/* 10 bytes per variable and line entry covers a value with its offset, or a pair. */
	size_t size = 10 * ((size_t) jit->num_params + jit->num_locals + jit->num_line_numbers) + 74;
	guint8 *buf = (guint8 *) orvaeg_malloc (size);
	guint8 *p = buf;
	orva_debug_encode_value ((gint32) jit->epilogue_begin, p, &p);
	orva_debug_encode_value ((gint32) jit->prologue_end, p, &p);
	orva_debug_encode_value ((gint32) jit->code_size, p, &p);
	for (guint32 i = 0; i < jit->num_params; ++i)
		encode_var (&jit->params [i], p, &p);
	if (has_this) {
		orvaeg_assert (jit->this_var);
		encode_var (jit->this_var, p, &p);
	}
	for (guint32 i = 0; i < jit->num_locals; ++i)
		encode_var (&jit->locals [i], p, &p);
	if (jit->gsharedvt_info_var) {
		orva_debug_encode_value (1, p, &p);
		encode_var (jit->gsharedvt_info_var, p, &p);
		encode_var (jit->gsharedvt_locals_var, p, &p);
	} else {
		orva_debug_encode_value (0, p, &p);
	}
	orva_debug_encode_value ((gint32) jit->num_line_numbers, p, &p);
	// Lines are stored as differences from the previous entry, which keeps most values short. IL
	// offsets 0, 10, 4 are written as 0, 10, -6; a backward step is negative and takes five bytes.
	guint32 prev_il = 0, prev_native = 0;
	for (guint32 i = 0; i < jit->num_line_numbers; ++i) {
		const OrvaDebugLineEntry *lne = &jit->line_numbers [i];
		orva_debug_encode_value ((gint32) (lne->il_offset - prev_il), p, &p);
		orva_debug_encode_value ((gint32) (lne->native_offset - prev_native), p, &p);
		prev_il = lne->il_offset;
		prev_native = lne->native_offset;
	}
	// Checks after the fact that the estimate held; a new field in the blob must be counted in
	// size as well.
	orvaeg_assert ((size_t) (p - buf) < size);
	*out_len = (guint32) (p - buf);
	return buf;
}

void
orva_debug_serialize_debug_info (OrvaCompile *cfg, guint8 **buf, guint32 *len)
{
	*len = 0;
	// Without a record, *len stays 0 and *buf is not written, so callers must look at the length
	// first.
	OrvaDebugMethodJitInfo *jit = orva_debug_find_method (cfg->method, orva_domain_get ());
	if (!jit)
		return;
	*buf = orva_debug_encode_method_blob (jit, orva_method_signature (cfg->method)->hasthis, len);
	// The looked-up record belongs to this function, and the blob no longer needs it once encoded.
	orva_debug_free_method_jit_info (jit);
}

/* ------------------------------------------------------------------------------------------
 * Printing variables.
 * ---------------------------------------------------------------------------------------- */

gboolean
orva_debug_print_var_info (const OrvaDebugVarInfo *var, const char *kind, const char *name, int index)
{
	guint32 mode = var->index & ORVA_DEBUG_VAR_ADDRESS_MODE_FLAGS;
	// Removing the mode bits leaves the register number; for a gsharedvt local it would be the
	// slot number, which is not printed.
	int reg = (int) (var->index & ~ORVA_DEBUG_VAR_ADDRESS_MODE_FLAGS);
	switch (mode) {
	case ORVA_DEBUG_VAR_ADDRESS_MODE_REGISTER:
		printf ("%s %s (%d) in register %s\n", kind, name, index, orva_arch_regname (reg));
		return TRUE;
	case ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET:
		printf ("%s %s (%d) in memory: base register %s + %d\n", kind, name, index, orva_arch_regname (reg),
		        var->offset);
		return TRUE;
	case ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET_INDIR:
		printf ("%s %s (%d) in indir memory: base register %s + %d\n", kind, name, index, orva_arch_regname (reg),
		        var->offset);
		return TRUE;
	case ORVA_DEBUG_VAR_ADDRESS_MODE_GSHAREDVT_LOCAL:
		printf ("%s %s (%d) gsharedvt local.\n", kind, name, index);
		return TRUE;
	case ORVA_DEBUG_VAR_ADDRESS_MODE_VTADDR:
		printf ("%s %s (%d) vt address: base register %s + %d\n", kind, name, index, orva_arch_regname (reg),
		        var->offset);
		return TRUE;
	case ORVA_DEBUG_VAR_ADDRESS_MODE_DEAD:
		printf ("%s %s (%d) dead\n", kind, name, index);
		return TRUE;
	// An unknown mode prints nothing, and FALSE tells the caller so.
	default:
		return FALSE;
	}
}

// Finds the method whose code contains addr in the current domain and prints either its arguments
// or its locals. Nothing is printed when the address belongs to no known method or the method has
// no debug record.
void
orva_debug_print_vars (gpointer addr, gboolean only_arguments)
{
	OrvaDomain *domain = orva_domain_get ();
	OrvaJitInfo *ji = orva_jit_info_table_find (domain, (char *) addr);
	if (!ji)
		return;
	OrvaMethod *method = ji->d.method;
	OrvaDebugMethodJitInfo *jit = orva_debug_find_method (method, domain);
	if (!jit)
		return;
	if (only_arguments) {
		// One entry per parameter, not counting the receiver; only the array is freed below, not
		// the names in it.
		const char **names = (const char **) orvaeg_malloc0 (sizeof (char *) * (jit->num_params ? jit->num_params : 1));
		orva_method_get_param_names (method, names);
		if (jit->this_var)
			orva_debug_print_var_info (jit->this_var, "Arg", "this", 0);
		for (guint32 i = 0; i < jit->num_params; ++i)
			orva_debug_print_var_info (&jit->params [i], "Arg", names [i] ? names [i] : "unknown name", (int) i);
		orvaeg_g_free (names);
	} else {
		// Locals are printed with an empty name, so their index is what tells them apart.
		for (guint32 i = 0; i < jit->num_locals; ++i)
			orva_debug_print_var_info (&jit->locals [i], "Local", "", (int) i);
	}
	orva_debug_free_method_jit_info (jit);
}

/* ------------------------------------------------------------------------------------------
 * Method-entry breakpoints (--break).
 * ---------------------------------------------------------------------------------------- */

typedef struct {
	guint32 id;
	OrvaMethodDesc *desc;
} OrvaBreakDescEntry;

/* Filled by the driver before any code runs, read afterwards. */
static OrvaegPtrArray *breakpoints;
// Incremented before use, so ids start at 1 and 0 is free to mean no breakpoint.
static guint32 last_breakpoint_id;

int
orva_debugger_insert_breakpoint (const char *method_name, gboolean include_namespace)
{
	OrvaMethodDesc *desc = orva_method_desc_new (method_name, include_namespace);
	// A description that cannot be parsed adds no entry and yields 0.
	if (!desc)
		return 0;
	if (!breakpoints)
		breakpoints = orvaeg_g_ptr_array_new ();
	OrvaBreakDescEntry *entry = (OrvaBreakDescEntry *) orvaeg_malloc0 (sizeof (OrvaBreakDescEntry));
	entry->id = ++last_breakpoint_id;
	entry->desc = desc;
	orvaeg_g_ptr_array_add (breakpoints, entry);
	return (int) entry->id;
}

/* Weak: the entry-code tests set breakpoints of their own. */
extern "C" __attribute__ ((weak)) int
orva_debugger_method_has_breakpoint (OrvaMethod *method)
{
	if (!breakpoints)
		return 0;
	// Entries are tried in insertion order, so when several descriptions match the method, the id
	// of the earliest is returned.
	for (guint32 i = 0; i < breakpoints->len; ++i) {
		OrvaBreakDescEntry *entry = (OrvaBreakDescEntry *) orvaeg_g_ptr_array_index (breakpoints, i);
		if (orva_method_desc_full_match (entry->desc, method))
			return (int) entry->id;
	}
	return 0;
}
