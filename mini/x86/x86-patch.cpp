/*
 * x86-patch.cpp: rewriting generated code once the addresses it refers to are known: the patch
 * records of a freshly emitted method, single branches, call sites re-pointed after a
 * trampoline resolved the callee, class-initialisation calls turned into no-ops, PLT slots.
 * Code that other threads may be running is changed only by aligned-size locked 32-bit
 * exchanges (or single 32-bit stores of data slots), so a thread sees the old or the new
 * instruction, never a mix.
 */
#include <assert.h>

#ifdef NDEBUG
/* The C library declares its assertion reporter only for builds that keep assertions; the patch
 * failures below report through it in every build. */
extern "C" void __assert_fail (const char *assertion, const char *file, unsigned int line, const char *function) noexcept
        __attribute__ ((__noreturn__));
#endif
#include <stdio.h>
#include <string.h>

#include "metadata/runtime/jit-info.h"
#include "mini/driver/compile-driver.h"
#include "mini/x86/x86-codegen.h"
#include "mini/x86/x86-encode.h"
#include "mini/exec/trampolines.h"

OrvaBreakpointInfo orva_breakpoint_info [ORVA_BREAKPOINT_ARRAY_SIZE];
gint32 orva_breakpoint_info_index [ORVA_BREAKPOINT_ARRAY_SIZE];

extern "C" gboolean
orva_running_on_valgrind (void)
{
	return FALSE;
}

extern "C" void
orva_arch_flush_icache (guint8 *, gint)
{
	/* x86 keeps instruction fetches coherent with stores. */
}

/* Retargets the branch or call at `code`; any other form, or a short branch out of reach,
 * fails the platform assertion in the name of the caller. */
static void
patch_branch (guint8 *code, gpointer target, const char *function)
{
	guint8 *t = (guint8 *) target;
	guint8 op = code [0];
	if (op == 0xE8 || op == 0xE9) {
		gint32 disp = (gint32) (t - (code + 5));
		memcpy (code + 1, &disp, 4);
	} else if (op == 0x0F && code [1] >= 0x70 && code [1] <= 0x8F) {
		gint32 disp = (gint32) (t - (code + 6));
		memcpy (code + 2, &disp, 4);
	} else if ((op >= 0x70 && op <= 0x7F) || op == 0xEB || op == 0xE0 || op == 0xE1 || op == 0xE2) {
		gint32 disp = (gint32) (t - (code + 2));
		if (!x86_is_imm8 (disp))
			__assert_fail ("0", __FILE__, __LINE__, function);
		code [1] = (guint8) disp;
	} else {
		__assert_fail ("0", __FILE__, __LINE__, function);
	}
}

extern "C" void
orva_x86_patch (guint8 *code, gpointer target)
{
	patch_branch (code, target, "orva_x86_patch");
}

extern "C" int
orva_arch_get_patch_offset (guint8 *code)
{
	guint8 op = code [0];
	int mod = code [1] >> 6;
	int reg_field = (code [1] >> 3) & 7;
	if (op == 0x8B && mod == 2)
		return 2; /* mov reg, [reg + disp32] */
	if (op >= 0xB8 && op <= 0xBF)
		return 1; /* mov reg, imm32 (BA included) */
	if (op == 0x68)
		return 1; /* push imm32 */
	if (op == 0xFF && mod == 2 && (reg_field == 6 || reg_field == 2))
		return 2; /* push / call [reg + disp32] */
	if (op == 0xD9 || op == 0xDD)
		return 2; /* fld [disp32] */
	if (op == 0x58 && code [1] == 0x05)
		return 2; /* pop eax; add eax, imm32 */
	if (op >= 0x58 && op <= 0x60 && code [1] == 0x81)
		return 3; /* pop reg; add reg, imm32 */
	orvaeg_assert_not_reached ();
	return -1;
}

extern "C" void
orva_arch_patch_code (OrvaMethod *method, OrvaDomain *domain, guint8 *code, OrvaJumpInfo *ji,
        gpointer dyn_code_mp, gboolean run_cctors)
{
	(void) dyn_code_mp;
	for (OrvaJumpInfo *patch = ji; patch; patch = patch->next) {
		/* Ahead-of-time code resolves everything but its own blocks at load time. */
		if (!run_cctors && patch->type != ORVA_PATCH_INFO_BB && patch->type != ORVA_PATCH_INFO_LABEL)
			continue;
		gpointer target = orva_resolve_patch_target (method, domain, code, patch, run_cctors);
		guint8 *ip = code + patch->ip.i;

		switch (patch->type) {
		case ORVA_PATCH_INFO_CLASS_INIT: {
			/* Restores a call that an earlier run of this code turned into no-ops. */
			ip [0] = 0xE8;
			gint32 disp = (gint32) ((guint8 *) target - (ip + 5));
			memcpy (ip + 1, &disp, 4);
			break;
		}
		case ORVA_PATCH_INFO_BB:
		case ORVA_PATCH_INFO_ABS:
		case ORVA_PATCH_INFO_LABEL:
		case ORVA_PATCH_INFO_METHOD:
		case ORVA_PATCH_INFO_METHOD_JUMP:
		case ORVA_PATCH_INFO_INTERNAL_METHOD:
		case ORVA_PATCH_INFO_JIT_ICALL_ADDR:
		case ORVA_PATCH_INFO_RGCTX_FETCH:
		case ORVA_PATCH_INFO_GENERIC_CLASS_INIT:
		case ORVA_PATCH_INFO_MONITOR_ENTER:
		case ORVA_PATCH_INFO_MONITOR_EXIT:
			patch_branch (ip, target, "orva_arch_patch_code");
			break;
		case ORVA_PATCH_INFO_IP: {
			guint32 value = (guint32) (gsize) target;
			memcpy (ip, &value, 4);
			break;
		}
		case ORVA_PATCH_INFO_NONE:
			break;
		default: {
			guint32 value = (guint32) (gsize) target;
			memcpy (ip + orva_arch_get_patch_offset (ip), &value, 4);
			break;
		}
		}
	}
}

extern "C" gboolean
orva_breakpoint_clean_code (guint8 *method_start, guint8 *code, int offset, guint8 *buf, int size)
{
	guint8 *start = code - offset;
	if (method_start && start < method_start) {
		int skip = (int) (method_start - start);
		memset (buf, 0, (size_t) size);
		if (skip < size)
			memcpy (buf + skip, method_start, (size_t) (size - skip));
	} else {
		memcpy (buf, start, (size_t) size);
	}
	gboolean found = FALSE;
	for (int i = 0; i < ORVA_BREAKPOINT_ARRAY_SIZE; i++) {
		gint32 idx = orva_breakpoint_info_index [i];
		if (idx < 1 || idx >= ORVA_BREAKPOINT_ARRAY_SIZE)
			continue;
		guint8 *addr = orva_breakpoint_info [idx].address;
		if (addr >= start && addr < start + size) {
			buf [addr - start] = orva_breakpoint_info [idx].saved_byte;
			found = TRUE;
		}
	}
	return !found;
}

static void
invalid_sequence (const guint8 *from)
{
	fprintf (stderr, "Invalid trampoline sequence: %x %x %x %x %x %x %x\n", from [0], from [1], from [2], from [3],
	        from [4], from [5], from [6]);
	orvaeg_assert_not_reached ();
}

/* One locked exchange of the 32-bit word at `p` for `value`. */
static void
exchange_word (guint8 *p, guint32 value)
{
	guint32 *word = (guint32 *) p;
	guint32 old = __atomic_load_n (word, __ATOMIC_RELAXED);
	while (!__atomic_compare_exchange_n (word, &old, value, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
		;
}

extern "C" void
orva_arch_patch_callsite (guint8 *method_start, guint8 *orig_code, guint8 *addr)
{
	guint8 buf [8];
	gboolean can_write = orva_breakpoint_clean_code (method_start, orig_code, 8, buf, sizeof (buf));
	/* buf[3] is the opcode of the 5-byte call or jump that ends at orig_code. */
	if (buf [3] == 0xE8 || buf [3] == 0xE9) {
		if (can_write)
			exchange_word (orig_code - 4, (guint32) (addr - orig_code));
		return;
	}
	invalid_sequence (orig_code - 6);
}

extern "C" void
orva_arch_patch_plt_entry (guint8 *code, gpointer *got, gsize *regs, guint8 *addr)
{
	orvaeg_assert (code [0] == 0xff);
	orvaeg_assert (code [1] == 0xa3);
	guint32 offset;
	memcpy (&offset, code + 2, 4);
	if (!got)
		got = (gpointer *) regs [X86_EBX];
	*(guint8 **) ((guint8 *) got + offset) = addr;
}

static gpointer nullified_class_init_code;

extern "C" gpointer
orva_arch_get_nullified_class_init_trampoline (OrvaTrampInfo **info)
{
	gpointer tramp = nullified_class_init_code;
	if (!tramp) {
		guint8 *code = (guint8 *) orva_global_codeman_reserve (16);
		code [0] = 0xC3;
		orva_arch_flush_icache (code, 1);
		/* A second copy from a race is harmless: both only return. */
		nullified_class_init_code = tramp = code;
	}
	if (info)
		*info = orva_tramp_info_create ("nullified_class_init_trampoline", (guint8 *) tramp, 1, NULL, NULL);
	return tramp;
}

extern "C" void
orva_arch_nullify_class_init_trampoline (guint8 *code, gsize *regs)
{
	guint8 buf [16];
	gboolean can_write = orva_breakpoint_clean_code (NULL, code, 6, buf, sizeof (buf));
	gpointer tramp = orva_arch_get_nullified_class_init_trampoline (NULL);
	if (!can_write)
		return;

	guint8 *site = code - 5;
	/* buf[0] is the byte at code - 6, buf[1] the one at code - 5. */
	if (buf [1] == 0x90 || buf [1] == 0xEB)
		return; /* another thread got here first */

	if (buf [1] == 0xE8 && !orva_running_on_valgrind ()) {
		/* First a short jump over the rest of the call, then nops behind it, then nops over
         * it: every state in between runs as a no-op and no thread waits at the site. (A
         * thread spinning on a jump to itself can stay in a stale translation of it under the
         * emulator and never leave.) */
		exchange_word (site, 0x909003EBu);
		site [4] = 0x90;
		exchange_word (site, 0x90909090u);
		return;
	}

	if (buf [0] != 0xFF || ((buf [1] >> 3) & 7) != 2)
		invalid_sequence (site);

	/* call [reg + disp32]: the called slot gets the nullified trampoline. */
	guint8 call [8];
	orva_breakpoint_clean_code (NULL, code, 8, call, sizeof (call));
	guint8 modrm = call [3];
	orvaeg_assert (call [2] == 0xFF && (modrm >> 6) == 2 && (((modrm >> 3) & 7) == 2 || ((modrm >> 3) & 7) == 6));
	gint32 disp;
	memcpy (&disp, call + 4, 4);
	gsize base = regs [modrm & 7];
	orvaeg_assert (base);
	gpointer *vtable_slot = (gpointer *) (base + (gsize) (gssize) disp);
	orvaeg_assert (vtable_slot);
	*vtable_slot = tramp;
}

extern "C" void
orva_arch_invalidate_method (OrvaJitInfo *ji, gpointer func, gpointer func_arg)
{
	guint8 *code = (guint8 *) orva_jit_info_get_code_start (ji);
	x86_push_imm (code, (gint32) (gsize) func_arg);
	x86_call_rel32 (code, (gint32) ((guint8 *) func - (code + 5)));
}

extern "C" gpointer
orva_arch_get_call_target (guint8 *code)
{
	if (code [-5] != 0xE8)
		return NULL;
	gint32 disp;
	memcpy (&disp, code - 4, 4);
	return code + disp;
}

extern "C" guint32
orva_arch_get_plt_info_offset (guint8 *plt_entry, gsize *regs, guint8 *code)
{
	(void) regs;
	(void) code;
	guint32 offset;
	memcpy (&offset, plt_entry + 6, 4);
	return offset;
}

extern "C" guint8 *
orva_arch_emit_load_aotconst (guint8 *start, guint8 *code, OrvaJumpInfo **ji, int tramp_type,
        gconstpointer target)
{
	/* Word 1 of the method's GOT holds the core library's GOT. */
	x86_byte (code, 0x8B);
	x86_byte (code, 0x43);
	x86_byte (code, 0x04);
	*ji = orva_patch_info_list_prepend (*ji, (int) (code - start), (OrvaJumpInfoType) tramp_type, target);
	x86_byte (code, 0x8B);
	x86_byte (code, 0x80);
	x86_imm32 (code, 0xF0F0F0F0);
	return code;
}
