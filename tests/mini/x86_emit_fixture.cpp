/*
 * Builds basic blocks by hand, runs the x86 emitter over them and makes the resulting bytes
 * available for inspection or execution. Blocks and instructions come from the compile's pool, and
 * emitting appends machine code to its buffer and patches to its list. A program object then
 * copies the finished code between a runner's prologue and epilogue and resolves the exception
 * patches, so emission has to be complete before it is constructed. The raised flag is one static
 * variable, cleared at the start of each run.
 */
#include "x86_emit_fixture.h"

#include <string.h>

#include "orvaeg/orvaeg-array.h"

OrvaInst
x86_ins (int op, int dreg, int sreg1, int sreg2, gint32 c0, gint32 c1)
{
	OrvaInst ins;
	memset (&ins, 0, sizeof ins);
	ins.opcode = (guint16) op;
	ins.dreg = dreg;
	ins.sreg1 = sreg1;
	ins.sreg2 = sreg2;
	// There is no parameter for a third source, so it is set to -1, the default the other
	// registers use for absent.
	ins.sreg3 = -1;
	ins.inst_c0 = c0;
	ins.inst_c1 = c1;
	return ins;
}

X86EmitFixture::X86EmitFixture (guint32 opt, guint32 code_size)
{
	memset (&cfg, 0, sizeof cfg);
	cfg.mempool = orva_mempool_new ();
	cfg.native_code = (guint8 *) orvaeg_malloc (code_size);
	cfg.code_size = code_size;
	cfg.opt = opt;
	cfg.has_atomic_add_i4 = 1;
	cfg.has_atomic_exchange_i4 = 1;
}

X86EmitFixture::~X86EmitFixture ()
{
	// Stays null from the constructor's memset unless something was recorded during emission.
	if (cfg.seq_point_insts)
		orvaeg_g_ptr_array_free (cfg.seq_point_insts, TRUE);
	orvaeg_g_free (cfg.native_code);
	// Releases the blocks and instructions too, so pointers from new_bb() and add() end with the
	// fixture.
	orva_mempool_destroy (cfg.mempool);
}

OrvaBasicBlock *
X86EmitFixture::new_bb ()
{
	OrvaBasicBlock *bb = (OrvaBasicBlock *) orva_mempool_alloc0 (cfg.mempool, sizeof (OrvaBasicBlock));
	bb->block_num = cfg.num_bblocks++;
	return bb;
}

OrvaInst *
X86EmitFixture::add (OrvaBasicBlock *bb, const OrvaInst &proto)
{
	OrvaInst *ins = (OrvaInst *) orva_mempool_alloc0 (cfg.mempool, sizeof (OrvaInst));
	*ins = proto;
	// The copy brings along the prototype's links, which must be replaced before it joins this
	// block.
	ins->next = nullptr;
	ins->prev = bb->last_ins;
	if (bb->last_ins)
		bb->last_ins->next = ins;
	else
		bb->code = ins;
	bb->last_ins = ins;
	return ins;
}

OrvaInst *
X86EmitFixture::add_branch (OrvaBasicBlock *bb, int op, OrvaBasicBlock *true_bb,
        OrvaBasicBlock *false_bb)
{
	OrvaInst *ins = add (bb, x86_ins (op));
	ins->inst_many_bb = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg.mempool, 2 * sizeof (OrvaBasicBlock *));
	ins->inst_many_bb [0] = true_bb;
	ins->inst_many_bb [1] = false_bb;
	return ins;
}

void
X86EmitFixture::emit (OrvaBasicBlock *bb)
{
	orva_arch_output_basic_block (&cfg, bb);
}

std::vector<uint8_t>
X86EmitFixture::code (uint32_t from, uint32_t to) const
{
	return std::vector<uint8_t> (cfg.native_code + from, cfg.native_code + to);
}

std::string
X86EmitFixture::hex (uint32_t from, uint32_t to) const
{
	return x86_test_hex (cfg.native_code + from, to - from);
}

OrvaJumpInfo *
X86EmitFixture::find_patch (int type, int ip) const
{
	for (OrvaJumpInfo *ji = cfg.patch_info; ji; ji = ji->next)
		if (ji->type == type && ji->ip.i == ip)
			return ji;
	return nullptr;
}

int
X86EmitFixture::count_patches () const
{
	int n = 0;
	for (OrvaJumpInfo *ji = cfg.patch_info; ji; ji = ji->next)
		n++;
	return n;
}

std::string
x86_emit_one_hex (const OrvaInst &ins, guint32 opt)
{
	X86EmitFixture fx (opt);
	OrvaBasicBlock *bb = fx.new_bb ();
	fx.add (bb, ins);
	fx.emit (bb);
	return fx.hex (0, fx.cfg.code_len);
}

static volatile int32_t exc_raised;

X86Program::X86Program (const X86EmitFixture &fx)
{
	// The extra 4096 bytes leave room for the prologue, the epilogue and the exception stub.
	x86_test_runner_init (&runner, 4096 + fx.cfg.code_len);
	uint8_t *body = runner.code;
	memcpy (body, fx.cfg.native_code, fx.cfg.code_len);
	// The epilogue is written at the append position, so this has to move past the body first.
	runner.code += fx.cfg.code_len;
	x86_test_runner_finish (&runner);
	exc_stub = runner.code;
	guint8 *c = runner.code;
	x86_mov_mem_imm (c, (guint32) (uintptr_t) &exc_raised, 1);
	// The displacement counts from the end of the five-byte jump, hence c + 5.
	x86_jump32 (c, (gint32) (runner.epilogue - (c + 5)));
	runner.code = c;
	for (OrvaJumpInfo *ji = fx.cfg.patch_info; ji; ji = ji->next) {
		if (ji->type != ORVA_PATCH_INFO_EXC)
			continue;
		uint8_t *site = body + ji->ip.i;
		/* a near Jcc (0F 8x rel32) or a near jump (E9 rel32) */
		int len = site [0] == 0x0F ? 6 : 5;
		// The displacement is the last four bytes of either form. For a six-byte Jcc at body + 10
		// it is exc_stub - (body + 16), stored at body + 12.
		int32_t rel = (int32_t) (exc_stub - (site + len));
		memcpy (site + len - 4, &rel, 4);
	}
	__builtin___clear_cache ((char *) runner.buffer, (char *) runner.code);
}

X86Program::~X86Program ()
{
	x86_test_runner_free (&runner);
}

X86TestRegs
X86Program::run (X86TestRegs regs, bool *raised) const
{
	exc_raised = 0;
	x86_test_runner_run (&runner, &regs);
	if (raised)
		*raised = exc_raised != 0;
	return regs;
}
