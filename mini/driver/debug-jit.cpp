/*
 * debug-jit.cpp: the debug record of a compilation: where each IL position of the method landed
 * in its native code. Kept only while the debug registry is started (--debug); the finished
 * record is registered for the compilation's domain, where stack frames find their IL offsets.
 */
#include "mini/driver/debug-jit.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/types/method-header.h"
#include "metadata/types/method-records.h"

typedef struct {
	OrvaDebugMethodJitInfo *jit;
	OrvaDebugLineEntry *lines;
	guint32 count, capacity;
	gboolean has_line_numbers;
} OrvaCompileDebugState;

void
orva_debug_init_method (OrvaCompile *cfg)
{
	/* Dynamic methods are freed with their code; their records would outlive them. */
	if (!orva_debug_enabled () || cfg->debug_info || cfg->method->dynamic)
		return;
	cfg->debug_info = orvaeg_malloc0 (sizeof (OrvaCompileDebugState));
}

void
orva_debug_open_method (OrvaCompile *cfg)
{
	OrvaCompileDebugState *st = (OrvaCompileDebugState *) cfg->debug_info;
	if (!st)
		return;
	orvaeg_assert (cfg->header);
	st->jit = (OrvaDebugMethodJitInfo *) orvaeg_malloc0 (sizeof (OrvaDebugMethodJitInfo));
}

static void
record_line (OrvaCompile *cfg, const guint8 *cil_code, guint32 address)
{
	OrvaCompileDebugState *st = (OrvaCompileDebugState *) cfg->debug_info;
	if (!st || !st->jit || !cil_code)
		return;
	OrvaMethodHeader *header = cfg->header;
	orvaeg_assert (header);
	/* Positions of inlined bodies lie outside the method's own IL. */
	if (cil_code < header->code || cil_code > header->code + header->code_size)
		return;
	if (!st->has_line_numbers) {
		st->jit->prologue_end = address;
		st->has_line_numbers = TRUE;
	}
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
		if (jit->epilogue_begin)
			record_line (cfg, cfg->header->code + cfg->header->code_size, jit->epilogue_begin);
		jit->num_line_numbers = st->count;
		jit->line_numbers = st->lines;
		orva_debug_add_method (cfg->method, jit, cfg->domain);
		jit->line_numbers = NULL;
	}
	orva_debug_free_method (cfg);
}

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
