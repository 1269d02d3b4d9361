/*
 * Builds the inputs of the front-end tests and reads back the IR they lead to. Types, signatures
 * and method records go into a compile context, either a translated method or a BuilderCompile
 * with a single block, and the lookup functions then walk the block chain or one instruction list
 * to report names, matches and counts. The call-lowering log is shared by the whole process, so
 * constructing a BuilderCompile starts it afresh.
 */
#include "tests/mini/front-end/arithmetic-branches/front_end_support.h"

#include <stdlib.h>
#include <string.h>

const char *const stack_type_names [8] = { "inv", "i4", "i8", "ptr", "r8", "mp", "obj", "vt" };

OrvaClass *
test_struct_class ()
{
	static OrvaClass *k = harness_class ("Tests", "Pair", true);
	return k;
}

OrvaType *
type_for_stack (int st)
{
	harness_init_classes ();
	switch (st) {
	case S_I4: return harness_type (ORVA_TYPE_I4);
	case S_I8: return harness_type (ORVA_TYPE_I8);
	case S_PTR: return harness_type (ORVA_TYPE_I);
	case S_R8: return harness_type (ORVA_TYPE_R8);
	// The byref form of int32 stands for a managed pointer; harness_init_classes runs first
	// because orva_defaults is read here.
	case S_MP: return &orva_defaults.int32_class->this_arg;
	case S_OBJ: return harness_type (ORVA_TYPE_OBJECT);
	case S_VT: return &test_struct_class ()->byval_arg;
	default: return nullptr;
	}
}

void
put_i32 (std::vector<guint8> &il, gint32 v)
{
	// Low byte first, as IL operands are stored: 0x12345678 becomes 78 56 34 12. The unsigned cast
	// keeps the shift of a negative value well defined.
	for (int i = 0; i < 4; ++i)
		il.push_back ((guint8) ((guint32) v >> (8 * i)));
}

void
put_i64 (std::vector<guint8> &il, gint64 v)
{
	for (int i = 0; i < 8; ++i)
		il.push_back ((guint8) ((guint64) v >> (8 * i)));
}

std::vector<std::string>
names_at (OrvaCompile *cfg, int il_offset)
{
	std::vector<std::string> out;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			if (ins->cil_code == cfg->cil_start + il_offset && ins->opcode != OP_NOP)
				out.push_back (orva_inst_name (ins->opcode));
	return out;
}

std::vector<std::string>
block_names (OrvaBasicBlock *bb)
{
	std::vector<std::string> out;
	for (OrvaInst *ins = bb->code; ins; ins = ins->next)
		out.push_back (ins->opcode >= OP_LOAD ? orva_inst_name (ins->opcode) : "il?");
	return out;
}

// The entry code's zeroing of locals (the initialisation block) is not counted.
OrvaInst *
find_ins (OrvaCompile *cfg, int opcode)
{
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb == cfg->bb_init ? nullptr : bb->code; ins; ins = ins->next)
			if (ins->opcode == opcode)
				return ins;
	return nullptr;
}

int
count_ins (OrvaCompile *cfg, int opcode)
{
	int n = 0;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb == cfg->bb_init ? nullptr : bb->code; ins; ins = ins->next)
			n += ins->opcode == opcode;
	return n;
}

void
register_helper (const char *name, gconstpointer func, const char *ret)
{
	if (!orva_find_jit_icall_by_addr (func))
		register_test_icall (name, func);
	OrvaJitICallInfo *info = orva_find_jit_icall_by_addr (func);
	// A signature already present is kept. Only "object" gives an object result without
	// parameters; another string gives void with one native-int parameter.
	if (!info->sig)
		info->sig = make_sig (harness_type (strcmp (ret, "object") == 0 ? ORVA_TYPE_OBJECT : ORVA_TYPE_VOID),
		        strcmp (ret, "object") == 0 ? std::vector<OrvaType *>{} : std::vector<OrvaType *>{ harness_type (ORVA_TYPE_I) });
}

BuilderCompile::BuilderCompile ()
{
	harness_init_classes ();
	bb = block_new (ir.cfg);
	ir.cfg->bb_entry = bb;
	ir.cfg->cbb = bb;
	// Drops the records and the vret_in_reg choice of an earlier compile, so a second
	// BuilderCompile in one test also clears the first one's log.
	call_lowering_log () = CallLoweringLog ();
}

OrvaInst *
BuilderCompile::value (int st)
{
	// The opcode is the same for each stack type; only type and dreg differ.
	OrvaInst *ins = inst_new (ir.cfg, OP_ICONST);
	ins->type = st;
	ins->dreg = orva_alloc_dreg (ir.cfg, (OrvaStackType) st);
	return ins;
}

std::vector<std::string>
BuilderCompile::names ()
{
	return block_names (bb);
}

OrvaMethodSignature *
make_sig (OrvaType *ret, std::vector<OrvaType *> params, bool hasthis)
{
	// The parameter array trails the record, hence the extra pointers in the size.
	OrvaMethodSignature *sig = (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature) + params.size () * sizeof (OrvaType *));
	sig->ret = ret;
	sig->param_count = params.size ();
	sig->hasthis = hasthis;
	for (size_t i = 0; i < params.size (); ++i)
		sig->params [i] = params [i];
	return sig;
}

OrvaMethod *
make_method (OrvaClass *klass, const char *name, OrvaMethodSignature *sig, guint16 flags)
{
	// Allocated at the larger inflated size so that a test can set is_inflated and fill the
	// context through a cast.
	OrvaMethodInflated *m = (OrvaMethodInflated *) calloc (1, sizeof (OrvaMethodInflated));
	m->method.method.klass = klass;
	m->method.method.name = name;
	m->method.method.signature = sig;
	m->method.method.flags = flags;
	return &m->method.method;
}

RealHandlers::RealHandlers ()
{
	// The base constructor has already run, so these writes come last and win.
	for (int op : { 0x2A, 0x2B, 0x2D, 0x38 })
		orva_opcode_handlers [op] = saved [op];
}
