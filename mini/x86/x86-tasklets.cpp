/*
 * x86-tasklets.cpp: the stub that resumes a continuation. It copies the saved slice back to
 * where it was taken, reloads the callee-saved registers from the LMF of the store call and
 * jumps to the store call's return address with the state in EAX, so the store returns again.
 */
#include <stddef.h>

#include "mini/exec/tasklets.h"
#include "mini/driver/compile-driver.h"
#include "mini/x86/x86-encode.h"

/* Room reserved for the stub; its length is checked against it. */
#define RESTORE_STUB_ROOM 48

extern "C" OrvaTaskletsRestore
orva_tasklets_arch_restore (void)
{
	/* Filled without a lock: two racing threads only generate the stub twice. */
	static guint8 *saved;
	if (saved)
		return (OrvaTaskletsRestore) saved;

	guint8 *start = (guint8 *) orva_global_codeman_reserve (RESTORE_STUB_ROOM);
	guint8 *code = start;
	/* restore (cont, state, lmf_addr): the third argument is not needed. */
	x86_mov_reg_membase (code, X86_EDX, X86_ESP, 4);
	x86_mov_reg_membase (code, X86_EAX, X86_ESP, 8);
	x86_mov_reg_membase (code, X86_ECX, X86_EDX, (gint32) offsetof (OrvaContinuation, stack_used_size));
	x86_shift_reg_imm (code, X86_SHR, X86_ECX, 2);
	x86_cld (code);
	x86_mov_reg_membase (code, X86_ESI, X86_EDX, (gint32) offsetof (OrvaContinuation, saved_stack));
	x86_mov_reg_membase (code, X86_EDI, X86_EDX, (gint32) offsetof (OrvaContinuation, return_sp));
	x86_rep_movsd (code);
	/* The code after the store call runs with the stack pointer it had when the call returned
	 * (above the store's saved frame pointer and return address), not with ours, which may lie
	 * inside the slice just copied back. */
	x86_mov_reg_membase (code, X86_ESP, X86_EDX, (gint32) offsetof (OrvaContinuation, return_sp));
	x86_alu_reg_imm (code, X86_ADD, X86_ESP, 8);
	x86_mov_reg_membase (code, X86_ECX, X86_EDX, (gint32) offsetof (OrvaContinuation, lmf));
	x86_mov_reg_membase (code, X86_EBX, X86_ECX, (gint32) offsetof (OrvaLMF, ebx));
	x86_mov_reg_membase (code, X86_EBP, X86_ECX, (gint32) offsetof (OrvaLMF, ebp));
	x86_mov_reg_membase (code, X86_ESI, X86_ECX, (gint32) offsetof (OrvaLMF, esi));
	x86_mov_reg_membase (code, X86_EDI, X86_ECX, (gint32) offsetof (OrvaLMF, edi));
	/* jmp [edx + return_ip] */
	x86_byte (code, 0xFF);
	x86_membase_emit (code, 4, X86_EDX, (gint32) offsetof (OrvaContinuation, return_ip));
	orvaeg_assert (code - start <= RESTORE_STUB_ROOM);

	saved = start;
	return (OrvaTaskletsRestore) saved;
}
