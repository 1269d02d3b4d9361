/*
 * x86-cpu.cpp: the x86 back end's start-up and shutdown hooks, the CPU features it maps to
 * optimisation bits, and the inline reads of thread-local values by generated code.
 *
 * Thread-local values are initial-exec `__thread` variables of the executable whose offsets
 * from the thread pointer are recorded at start-up; generated code reads them as gs:[offset].
 */
#include "mini/x86/x86-call-conv.h"
#include "utils/orva-mmap.h"
#include "utils/orva-proclib.h"
#include "utils/thread-primitives.h"
#include "utils/thread-registry.h"

/* Trigger pages of the debugger: reading the single-step page succeeds, reading the
 * breakpoint page faults (SIGSEGV at the page's address). */
static gpointer ss_trigger_page;
static gpointer bp_trigger_page;

extern "C" void
orva_arch_cpu_init (void)
{
	/* Generated code computes in double precision: precision control 10 (53-bit mantissa). */
	guint16 fpcw;
	__asm__ __volatile__("fnstcw %0"
	                     : "=m"(fpcw));
	fpcw &= 0xFCFF;
	fpcw |= 0x200;
	__asm__ __volatile__("fldcw %0"
	                     :
	                     : "m"(fpcw));
}

extern "C" void
orva_arch_init (void)
{
	int page = orva_pagesize ();
	ss_trigger_page = orva_valloc (NULL, (size_t) page, ORVA_MMAP_READ);
	bp_trigger_page = orva_valloc (NULL, (size_t) page, ORVA_MMAP_READ);
	orva_mprotect (bp_trigger_page, (size_t) page, ORVA_MMAP_NONE);
	/* The throw helpers are registered for AOT images once images and those helpers exist. */
}

extern "C" void
orva_arch_finish_init (void)
{
}

extern "C" void
orva_arch_cleanup (void)
{
	int page = orva_pagesize ();
	if (ss_trigger_page)
		orva_vfree (ss_trigger_page, (size_t) page);
	if (bp_trigger_page)
		orva_vfree (bp_trigger_page, (size_t) page);
	ss_trigger_page = bp_trigger_page = NULL;
}

extern "C" gpointer
orva_x86_get_ss_trigger_page (void)
{
	return ss_trigger_page;
}

extern "C" gpointer
orva_x86_get_bp_trigger_page (void)
{
	return bp_trigger_page;
}

extern "C" guint32
orva_arch_cpu_optimizations (guint32 *exclude_mask)
{
	guint32 opts = 0;
	*exclude_mask = 0;
	if (orva_hwcap_x86_has_cmov) {
		opts |= ORVA_OPT_CMOV;
		if (orva_hwcap_x86_has_fcmov)
			opts |= ORVA_OPT_FCMOV;
		else
			*exclude_mask |= ORVA_OPT_FCMOV;
	} else {
		*exclude_mask |= ORVA_OPT_CMOV;
	}
	if (orva_hwcap_x86_has_sse2)
		opts |= ORVA_OPT_SSE2;
	else
		/* The SIMD intrinsics need SSE2 too. */
		*exclude_mask |= ORVA_OPT_SSE2 | ORVA_OPT_SIMD;
	return opts;
}

extern "C" guint32
orva_arch_cpu_enumerate_simd_versions (void)
{
	guint32 versions = 0;
	if (orva_hwcap_x86_has_sse1)
		versions |= 0x01;
	if (orva_hwcap_x86_has_sse2)
		versions |= 0x02;
	if (orva_hwcap_x86_has_sse3)
		versions |= 0x04;
	if (orva_hwcap_x86_has_ssse3)
		versions |= 0x08;
	if (orva_hwcap_x86_has_sse41)
		versions |= 0x10;
	if (orva_hwcap_x86_has_sse42)
		versions |= 0x20;
	if (orva_hwcap_x86_has_sse4a)
		versions |= 0x40;
	return versions;
}

static inline void
emit_byte (guint8 *&code, guint32 b)
{
	*code++ = (guint8) b;
}

extern "C" guint8 *
orva_x86_emit_tls_get (guint8 *code, int dreg, int tls_offset)
{
	/* mov dreg, gs:[disp32] */
	emit_byte (code, 0x65);
	emit_byte (code, 0x8B);
	emit_byte (code, ((guint32) dreg << 3) | 5);
	guint32 disp = (guint32) tls_offset;
	for (int i = 0; i < 4; i++)
		emit_byte (code, disp >> (8 * i));
	return code;
}

extern "C" guint8 *
orva_x86_emit_tls_get_reg (guint8 *code, int dreg, int offset_reg)
{
	if (dreg != offset_reg) {
		emit_byte (code, 0x8B);
		emit_byte (code, 0xC0 | ((guint32) dreg << 3) | (guint32) offset_reg);
	}
	/* mov dreg, gs:[dreg] */
	emit_byte (code, 0x65);
	emit_byte (code, 0x8B);
	if (dreg == X86_EBP) {
		emit_byte (code, 0x6D);
		emit_byte (code, 0);
	} else if (dreg == X86_ESP) {
		emit_byte (code, 0x24);
		emit_byte (code, 0x24);
	} else {
		emit_byte (code, (guint32) dreg * 9);
	}
	return code;
}

/* Generated code reads the JIT's thread-local values at the offsets start-up records; asked
 * every time, so an early question does not keep a "no" once they are recorded. */
extern "C" gboolean
orva_x86_have_tls_get (void)
{
	return orva_tls_key_has_offset (TLS_KEY_JIT_TLS) && orva_tls_key_has_offset (TLS_KEY_LMF) &&
	        orva_tls_key_has_offset (TLS_KEY_LMF_ADDR);
}

extern "C" gint32
orva_arch_translate_tls_offset (gint32 offset)
{
	/* Offsets are recorded relative to the thread pointer already. */
	return offset;
}

extern "C" OrvaegSList *
orva_arch_get_trampolines (gboolean aot)
{
	/* The signal exception trampoline comes with the exception stubs. */
	(void) aot;
	return NULL;
}

extern "C" void
orva_arch_register_lowlevel_calls (void)
{
}

extern "C" void
orva_arch_flush_register_windows (void)
{
}

extern "C" void
orva_arch_free_jit_tls_data (gpointer tls)
{
	(void) tls;
}

extern "C" gboolean
orva_arch_print_tree (OrvaInst *tree, int arity)
{
	(void) tree;
	(void) arity;
	return FALSE;
}
