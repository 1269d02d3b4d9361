/*
 * Emitter cases for constants, moves, loads and stores, read-modify-write memory forms,
 * pushes of outgoing arguments, address arithmetic, GOT and thread-local access, the
 * card-marking barrier and the interlocked operations.
 */
#include "mini/x86/x86-emit.h"

#include "metadata/gc/gc-services.h"
#include "mini/ir/ir-opcodes.h"
#include "mini/ir/jump-info.h"

/* The patch that an OP_GOT_ENTRY or OP_X86_PUSH_GOT_ENTRY names through inst_p1. */
static void
add_got_patch (X86EmitState *s, OrvaInst *ins)
{
	// inst_p1 points to an instruction that serves as a patch record: its inst_c1 is the jump-info
	// type and its inst_p0 the target. The patch is filed under s->offset, and both callers file
	// it before emitting their first byte.
	OrvaInst *patch = (OrvaInst *) ins->inst_p1;
	orva_add_patch_info (s->cfg, s->offset, (OrvaJumpInfoType) patch->inst_c1, patch->inst_p0);
}

/* Copies a value type of `size` bytes from [sreg + disp] to the stack just reserved. */
static void
emit_push_obj (guint8 *&code, int sreg, gint32 disp, gint32 size)
{
	// The space is reserved before the three saves, so the saved registers lie below the copy and
	// can be popped without disturbing it. ESP has moved by size + 12 when sreg is read.
	x86_alu_reg_imm (code, X86_SUB, X86_ESP, size);
	x86_push_reg (code, X86_EDI);
	x86_push_reg (code, X86_ESI);
	x86_push_reg (code, X86_ECX);
	// The source address is formed first because sreg may itself be EDI or ECX, which the next
	// steps overwrite. The pushes leave register values intact, so sreg still holds its original
	// value here.
	if (disp == 0)
		x86_mov_reg_reg (code, X86_ESI, sreg);
	else
		x86_lea_membase (code, X86_ESI, sreg, disp);
	// The three saved registers take 12 bytes, so ESP + 12 is the lowest byte of the reserved
	// space.
	x86_lea_membase (code, X86_EDI, X86_ESP, 12);
	// rep movsd counts dwords: a size of 20 gives 5 moves. The shift drops any remainder, so size
	// has to be a multiple of 4 for the whole value to be copied.
	x86_mov_reg_imm (code, X86_ECX, (guint32) size >> 2);
	// A clear direction flag makes ESI and EDI ascend, as both start at the lowest address.
	x86_cld (code);
	x86_rep_movsd (code);
	x86_pop_reg (code, X86_ECX);
	x86_pop_reg (code, X86_ESI);
	x86_pop_reg (code, X86_EDI);
}

// Emits code that marks the card of the address held in EAX. EDX is scratch and is overwritten,
// even when it is value_reg. With nursery_check set, the mark is skipped unless the stored value
// lies in the nursery; otherwise the nursery arguments and value_reg are not used.
void
x86_emit_card_mark (guint8 *&code, int value_reg, guint8 *card_table, int card_shift,
        guint32 card_mask, bool nursery_check, guint8 *nursery_start,
        int nursery_shift)
{
	guint8 *skip = NULL;
	if (nursery_check) {
		if (value_reg != X86_EDX)
			x86_mov_reg_reg (code, X86_EDX, value_reg);
		x86_shift_reg_imm (code, X86_SHR, X86_EDX, nursery_shift);
		// One compare replaces a two-sided range test, which works when the nursery spans 1 <<
		// nursery_shift bytes and is aligned to that size. With start 0x10000000 and shift 22 the
		// constant is 0x40: value 0x10123456 shifts to 0x40 and is marked, while 0x10400000 shifts
		// to 0x41 and is skipped.
		x86_alu_reg_imm (code, X86_CMP, X86_EDX, (gint32) ((guint32) (uintptr_t) nursery_start >> nursery_shift));
		// The branch goes out with displacement 0, and its position is kept so that it can be
		// patched once the end of the marking code is known.
		skip = code;
		x86_branch8 (code, X86_JNE8, 0);
	}
	// EDX is loaded with the address only now because the nursery test used it for the value.
	x86_mov_reg_reg (code, X86_EDX, X86_EAX);
	x86_shift_reg_imm (code, X86_SHR, X86_EDX, card_shift);
	// A zero mask means the card index is used unmasked; emitting the AND with zero would send
	// every mark to card 0.
	if (card_mask)
		x86_alu_reg_imm (code, X86_AND, X86_EDX, (gint32) card_mask);
	// The table address serves as the displacement and EDX as the index, so one byte is set to 1.
	// With card_shift 9, address 0x1234 marks byte 9 of the table when no mask applies.
	x86_mov_membase_imm (code, X86_EDX, (gint32) (uintptr_t) card_table, 1, 1);
	if (skip)
		x86_patch_short (skip, code);
}

/* The collector of this runtime has no card table, so the front end never asks for this
 * barrier; the collector stops when asked for the table. */
static void
emit_card_table_wbarrier (guint8 *&code, OrvaInst *ins)
{
	int card_shift, nursery_shift = 0;
	gpointer card_mask;
	size_t nursery_size;
	guint8 *card_table = orva_gc_get_card_table (&card_shift, &card_mask);
	guint8 *nursery_start = orva_gc_get_nursery (&nursery_shift, &nursery_size);

	// x86_emit_card_mark takes no register for the stored-to address but reads it from EAX, so the
	// allocator must have put it there.
	orvaeg_assert (ins->sreg1 == X86_EAX);
	x86_emit_card_mark (code, ins->sreg2, card_table, card_shift, (guint32) (uintptr_t) card_mask,
	        orva_gc_card_table_nursery_check (), nursery_start, nursery_shift);
}

/* First of EBX, EDI, ESI that is neither of the two registers the sequence still reads. */
static int
pick_work_reg (int avoid1, int avoid2)
{
	// Three candidates against at most two exclusions leave at least one, so the loop returns
	// before the assertion. The caller has to save the chosen register, since it may hold a live
	// value.
	static const int candidates [3] = { X86_EBX, X86_EDI, X86_ESI };
	for (int r : candidates)
		if (r != avoid1 && r != avoid2)
			return r;
	orvaeg_assert_not_reached ();
}

/* dreg = ([base + disp] += sreg2). The sum is built in dreg unless dreg is also an input;
 * then in a saved work register that is neither input. */
static void
emit_atomic_add_i4 (X86EmitState *s, OrvaInst *ins)
{
	guint8 *&code = s->code;
	int base = ins->sreg1, addend = ins->sreg2;
	gint32 disp = (gint32) ins->inst_offset;
	int t = ins->dreg;

	orvaeg_assert (s->cfg->has_atomic_add_i4);
	// With dreg equal to the addend, xadd would replace the addend with the old memory value
	// before the final add needs it. With dreg equal to the base, the first move would destroy the
	// address.
	if (t == addend || t == base)
		t = pick_work_reg (addend, base);
	if (t != ins->dreg)
		x86_push_reg (code, t);
	x86_mov_reg_reg (code, t, addend);
	x86_byte (code, X86_LOCK_PREFIX);
	x86_xadd_membase_reg (code, base, disp, t);
	// xadd leaves the old memory value in t, so adding the addend again gives the new one: with
	// memory 10 and addend 3, memory becomes 13 and t goes from 10 to 13.
	x86_alu_reg_reg (code, X86_ADD, t, addend);
	// The result must be copied out before the pop, which gives t its former content back.
	if (t != ins->dreg) {
		x86_mov_reg_reg (code, ins->dreg, t);
		x86_pop_reg (code, t);
	}
}

/* EAX = old [base + disp], which receives the new value: cmpxchg compares with EAX, so a
 * value or base in EAX moves to a saved register first. */
static void
emit_atomic_exchange_i4 (X86EmitState *s, OrvaInst *ins)
{
	guint8 *&code = s->code;
	int base = ins->sreg1, value = ins->sreg2;
	gint32 disp = (gint32) ins->inst_offset;
	bool value_moved = false, base_moved = false;

	orvaeg_assert (s->cfg->has_atomic_exchange_i4);
	orvaeg_assert (ins->dreg == X86_EAX);
	if (value == X86_EAX) {
		// The replacement must not be the base register; EDX is preferred and EBX serves when the
		// base is in EDX.
		value = base == X86_EDX ? X86_EBX : X86_EDX;
		x86_push_reg (code, value);
		x86_mov_reg_reg (code, value, X86_EAX);
		value_moved = true;
	}
	if (base == X86_EAX) {
		// This runs after the value has moved, so it compares against the value's final register.
		// If value and base were both in EAX, they end up in EDX and ESI, and EAX is still intact
		// for both copies.
		base = value == X86_ESI ? X86_EDI : X86_ESI;
		x86_push_reg (code, base);
		x86_mov_reg_reg (code, base, X86_EAX);
		base_moved = true;
	}
	x86_mov_reg_membase (code, X86_EAX, base, disp);
	// The loop returns to the cmpxchg and not to the load above: a failed cmpxchg has already put
	// the current memory value in EAX and cleared ZF, so the next attempt compares with fresh
	// data.
	guint8 *retry = code;
	x86_byte (code, X86_LOCK_PREFIX);
	x86_cmpxchg_membase_reg (code, base, disp, value);
	x86_branch_to (code, X86_JNE8, retry);
	// The pops run in the reverse order of the pushes and leave EAX, which holds the old value,
	// untouched.
	if (base_moved)
		x86_pop_reg (code, base);
	if (value_moved)
		x86_pop_reg (code, value);
}

// Emits one instruction at s->code, which the reference lets each helper advance. As in
// x86_emit_int_family, false means the opcode is not handled here and no byte has been written.
bool
x86_emit_memory_family (X86EmitState *s, OrvaInst *ins)
{
	OrvaCompile *cfg = s->cfg;
	guint8 *&code = s->code;
	gint32 disp = (gint32) ins->inst_offset;
	gint32 imm = (gint32) ins->inst_imm;

	switch (ins->opcode) {
	case OP_ICONST:
		x86_mov_reg_imm (code, ins->dreg, (guint32) ins->inst_c0);
		break;
	case OP_MOVE:
		x86_mov_reg_reg (code, ins->dreg, ins->sreg1);
		break;
	case OP_X86_XCHG:
		x86_xchg_reg_reg (code, ins->sreg1, ins->sreg2);
		break;
	case OP_GET_SP:
		x86_mov_reg_reg (code, ins->dreg, X86_ESP);
		break;
	case OP_SET_SP:
		x86_mov_reg_reg (code, X86_ESP, ins->sreg1);
		break;

	// Pointers and both 4-byte integer kinds fill a whole register, so signedness makes no
	// difference and one plain load serves them.
	case OP_LOAD_MEMBASE:
	case OP_LOADI4_MEMBASE:
	case OP_LOADU4_MEMBASE:
		x86_mov_reg_membase (code, ins->dreg, ins->sreg1, disp);
		break;
	// In the widening calls the first flag selects sign extension and the second a 16-bit source
	// instead of an 8-bit one.
	case OP_LOADI1_MEMBASE:
		x86_widen_membase (code, ins->dreg, ins->sreg1, disp, true, false);
		break;
	case OP_LOADU1_MEMBASE:
		x86_widen_membase (code, ins->dreg, ins->sreg1, disp, false, false);
		break;
	case OP_LOADI2_MEMBASE:
		x86_widen_membase (code, ins->dreg, ins->sreg1, disp, true, true);
		break;
	case OP_LOADU2_MEMBASE:
		x86_widen_membase (code, ins->dreg, ins->sreg1, disp, false, true);
		break;
	case OP_STORE_MEMBASE_REG:
	case OP_STOREI4_MEMBASE_REG:
		x86_mov_membase_reg (code, ins->dreg, disp, ins->sreg1, 4);
		break;
	case OP_STOREI1_MEMBASE_REG:
		x86_mov_membase_reg (code, ins->dreg, disp, ins->sreg1, 1);
		break;
	case OP_STOREI2_MEMBASE_REG:
		x86_mov_membase_reg (code, ins->dreg, disp, ins->sreg1, 2);
		break;
	case OP_STORE_MEMBASE_IMM:
	case OP_STOREI4_MEMBASE_IMM:
		x86_mov_membase_imm (code, ins->dreg, disp, imm, 4);
		break;
	case OP_STOREI1_MEMBASE_IMM:
		x86_mov_membase_imm (code, ins->dreg, disp, imm, 1);
		break;
	case OP_STOREI2_MEMBASE_IMM:
		x86_mov_membase_imm (code, ins->dreg, disp, imm, 2);
		break;

	/* [base + index << shift + disp]: a load's base is source 1, a store's the destination */
	case OP_LOAD_MEMINDEX:
	case OP_LOADI4_MEMINDEX:
	case OP_LOADU4_MEMINDEX:
		x86_byte (code, 0x8B);
		x86_memindex_emit (code, ins->dreg, ins->sreg1, disp, ins->sreg2, ins->backend.shift_amount);
		break;
	case OP_LOADI1_MEMINDEX:
	case OP_LOADU1_MEMINDEX:
	case OP_LOADI2_MEMINDEX:
	case OP_LOADU2_MEMINDEX:
		x86_widen_opcode (code, ins->opcode == OP_LOADI1_MEMINDEX || ins->opcode == OP_LOADI2_MEMINDEX,
		        ins->opcode == OP_LOADI2_MEMINDEX || ins->opcode == OP_LOADU2_MEMINDEX);
		x86_memindex_emit (code, ins->dreg, ins->sreg1, disp, ins->sreg2, ins->backend.shift_amount);
		break;
	case OP_STORE_MEMINDEX:
	case OP_STOREI4_MEMINDEX:
	case OP_STOREI2_MEMINDEX:
		// The operand-size prefix turns the 32-bit store 0x89 into a 16-bit one and has to come
		// before the opcode.
		if (ins->opcode == OP_STOREI2_MEMINDEX)
			x86_byte (code, X86_OPERAND_PREFIX);
		x86_byte (code, 0x89);
		x86_memindex_emit (code, ins->sreg1, ins->dreg, disp, ins->sreg2, ins->backend.shift_amount);
		break;
	// The value must be in EAX, ECX, EDX or EBX: in a byte store, register numbers 4 to 7 select
	// AH, CH, DH and BH.
	case OP_STOREI1_MEMINDEX:
		x86_byte (code, 0x88);
		x86_memindex_emit (code, ins->sreg1, ins->dreg, disp, ins->sreg2, ins->backend.shift_amount);
		break;
	// With an immediate there is no value register, so the index moves to sreg1. The 0 passed as
	// register is part of the opcode, and the immediate must follow the address bytes.
	case OP_X86_STOREI1_MEMINDEX_IMM:
		x86_byte (code, 0xC6);
		x86_memindex_emit (code, 0, ins->dreg, disp, ins->sreg1, ins->backend.shift_amount);
		x86_byte (code, (guint32) imm);
		break;
	case OP_X86_STOREI2_MEMINDEX_IMM:
		x86_byte (code, X86_OPERAND_PREFIX);
		x86_byte (code, 0xC7);
		x86_memindex_emit (code, 0, ins->dreg, disp, ins->sreg1, ins->backend.shift_amount);
		// The prefix also shortens the immediate to two bytes; emitting four would leave two to be
		// decoded as the next instruction.
		x86_imm16 (code, (guint32) imm);
		break;
	case OP_X86_STOREI4_MEMINDEX_IMM:
		x86_byte (code, 0xC7);
		x86_memindex_emit (code, 0, ins->dreg, disp, ins->sreg1, ins->backend.shift_amount);
		x86_imm32 (code, (guint32) imm);
		break;

	case OP_LOAD_MEM:
	case OP_LOADI4_MEM:
	case OP_LOADU4_MEM:
		x86_mov_reg_mem (code, ins->dreg, (guint32) imm);
		break;
	case OP_LOADU1_MEM:
		x86_widen_mem (code, ins->dreg, (guint32) imm, false, false);
		break;
	case OP_LOADU2_MEM:
		x86_widen_mem (code, ins->dreg, (guint32) imm, false, true);
		break;
	// Both operands are constants here: inst_c0 is the address and inst_imm the value stored.
	case OP_STORE_MEM_IMM:
		x86_mov_mem_imm (code, (guint32) ins->inst_c0, imm);
		break;

	case OP_X86_ADD_MEMBASE_IMM:
		x86_alu_membase_imm (code, X86_ADD, ins->sreg1, disp, imm);
		break;
	case OP_X86_SUB_MEMBASE_IMM:
		x86_alu_membase_imm (code, X86_SUB, ins->sreg1, disp, imm);
		break;
	case OP_X86_AND_MEMBASE_IMM:
		x86_alu_membase_imm (code, X86_AND, ins->sreg1, disp, imm);
		break;
	case OP_X86_OR_MEMBASE_IMM:
		x86_alu_membase_imm (code, X86_OR, ins->sreg1, disp, imm);
		break;
	case OP_X86_XOR_MEMBASE_IMM:
		x86_alu_membase_imm (code, X86_XOR, ins->sreg1, disp, imm);
		break;
	case OP_X86_ADD_MEMBASE_REG:
		x86_alu_membase_reg (code, X86_ADD, ins->sreg1, disp, ins->sreg2);
		break;
	case OP_X86_SUB_MEMBASE_REG:
		x86_alu_membase_reg (code, X86_SUB, ins->sreg1, disp, ins->sreg2);
		break;
	case OP_X86_AND_MEMBASE_REG:
		x86_alu_membase_reg (code, X86_AND, ins->sreg1, disp, ins->sreg2);
		break;
	case OP_X86_OR_MEMBASE_REG:
		x86_alu_membase_reg (code, X86_OR, ins->sreg1, disp, ins->sreg2);
		break;
	case OP_X86_XOR_MEMBASE_REG:
		x86_alu_membase_reg (code, X86_XOR, ins->sreg1, disp, ins->sreg2);
		break;
	// Roles change from the memory-destination forms above: sreg1 is now operand and result, and
	// sreg2 is the base.
	case OP_X86_ADD_REG_MEMBASE:
		x86_alu_reg_membase (code, X86_ADD, ins->sreg1, ins->sreg2, disp);
		break;
	case OP_X86_SUB_REG_MEMBASE:
		x86_alu_reg_membase (code, X86_SUB, ins->sreg1, ins->sreg2, disp);
		break;
	case OP_X86_MUL_REG_MEMBASE:
		x86_imul_reg_membase (code, ins->sreg1, ins->sreg2, disp);
		break;
	case OP_X86_AND_REG_MEMBASE:
		x86_alu_reg_membase (code, X86_AND, ins->sreg1, ins->sreg2, disp);
		break;
	case OP_X86_OR_REG_MEMBASE:
		x86_alu_reg_membase (code, X86_OR, ins->sreg1, ins->sreg2, disp);
		break;
	case OP_X86_XOR_REG_MEMBASE:
		x86_alu_reg_membase (code, X86_XOR, ins->sreg1, ins->sreg2, disp);
		break;

	// Both lea forms take their displacement from inst_imm, not from inst_offset as the loads and
	// stores do.
	case OP_X86_LEA:
		x86_lea_memindex (code, ins->dreg, ins->sreg1, imm, ins->sreg2, ins->backend.shift_amount);
		break;
	case OP_X86_LEA_MEMBASE:
		x86_lea_membase (code, ins->dreg, ins->sreg1, imm);
		break;

	// Each push form changes ESP, so all of them are ruled out when the method is compiled with
	// no_pushes.
	case OP_X86_PUSH:
		orvaeg_assert (!cfg->arch.no_pushes);
		x86_push_reg (code, ins->sreg1);
		break;
	case OP_X86_PUSH_IMM:
		orvaeg_assert (!cfg->arch.no_pushes);
		x86_push_imm (code, imm);
		break;
	case OP_X86_PUSH_MEMBASE:
		orvaeg_assert (!cfg->arch.no_pushes);
		x86_push_membase (code, ins->sreg1, disp);
		break;
	case OP_X86_PUSH_OBJ:
		orvaeg_assert (!cfg->arch.no_pushes);
		emit_push_obj (code, ins->sreg1, disp, imm);
		break;
	case OP_X86_PUSH_GOT_ENTRY:
		orvaeg_assert (!cfg->arch.no_pushes);
		add_got_patch (s, ins);
		x86_byte (code, 0xFF);
		// The 6 is no register: opcode 0xFF with 6 in the register field is a push from memory.
		x86_membase32_emit (code, 6, ins->sreg1, (gint32) 0xF0F0F0F0);
		break;

	case OP_LOAD_GOTADDR:
		/* A method that left AOT (a jmp ends it without reaching the GOT register's last use) is
		 * compiled to be thrown away; its GOT address may land in another register. */
		orvaeg_assert (ins->dreg == ORVA_ARCH_GOT_REG || cfg->disable_aot);
		// A call with displacement 0 goes to the next instruction, which pops its own address. The
		// patch offset is taken after the call so that it equals that address: a call at offset
		// 0x20 takes five bytes, and both are 0x25.
		x86_call_rel32 (code, 0);
		orva_add_patch_info (cfg, x86_emit_offset (s), ORVA_PATCH_INFO_GOT_OFFSET, NULL);
		x86_pop_reg (code, ins->dreg);
		x86_alu_reg_imm (code, X86_ADD, ins->dreg, (gint32) 0xF0F0F0F0);
		break;
	case OP_GOT_ENTRY:
		add_got_patch (s, ins);
		x86_byte (code, 0x8B);
		x86_membase32_emit (code, ins->dreg, ins->sreg1, (gint32) 0xF0F0F0F0);
		break;

	/* Thread-local values: inst_c0 is the variable's offset from the thread pointer. */
	case OP_TLS_GET:
		x86_byte (code, X86_GS_PREFIX);
		x86_mov_reg_mem (code, ins->dreg, (guint32) ins->inst_c0);
		break;
	case OP_TLS_GET_REG:
		// dreg doubles as the address register and is then overwritten by the load, so no scratch
		// register is needed and a separate sreg1 survives.
		if (ins->dreg != ins->sreg1)
			x86_mov_reg_reg (code, ins->dreg, ins->sreg1);
		x86_byte (code, X86_GS_PREFIX);
		x86_mov_reg_membase (code, ins->dreg, ins->dreg, 0);
		break;
	case OP_TLS_SET:
		x86_byte (code, X86_GS_PREFIX);
		x86_byte (code, 0x89);
		x86_mem_emit (code, ins->sreg1, (guint32) ins->inst_c0);
		break;
	// sreg1 is the value and sreg2 the offset within the thread's segment.
	case OP_TLS_SET_REG:
		x86_byte (code, X86_GS_PREFIX);
		x86_mov_membase_reg (code, ins->sreg2, 0, ins->sreg1, 4);
		break;

	case OP_CARD_TABLE_WBARRIER:
		emit_card_table_wbarrier (code, ins);
		break;

	case OP_ATOMIC_ADD_I4:
		emit_atomic_add_i4 (s, ins);
		break;
	case OP_ATOMIC_EXCHANGE_I4:
		emit_atomic_exchange_i4 (s, ins);
		break;
	// cmpxchg compares memory with EAX and leaves the old value there on success and failure
	// alike, hence the fixed registers. With 5 expected and 9 new, memory 5 becomes 9 and EAX
	// stays 5; memory 7 is kept and EAX becomes 7. There is no retry.
	case OP_ATOMIC_CAS_I4:
		orvaeg_assert (ins->dreg == X86_EAX);
		orvaeg_assert (ins->sreg3 == X86_EAX);
		orvaeg_assert (ins->sreg1 != X86_EAX);
		orvaeg_assert (ins->sreg1 != ins->sreg2);
		x86_byte (code, X86_LOCK_PREFIX);
		x86_cmpxchg_membase_reg (code, ins->sreg1, disp, ins->sreg2);
		break;
	case OP_MEMORY_BARRIER: {
		/* a locked add to the stack top orders every earlier access before every later one */
		gint32 kind = ins->backend.memory_barrier_kind;
		// Other kinds emit nothing. Adding 0 leaves the stack word unchanged but overwrites the
		// flags, so no later instruction may depend on flags set before the barrier.
		if (kind == 2 || kind == 4) {
			x86_byte (code, X86_LOCK_PREFIX);
			x86_alu_membase_imm (code, X86_ADD, X86_ESP, 0, 0);
		}
		break;
	}
	default:
		return false;
	}
	return true;
}
