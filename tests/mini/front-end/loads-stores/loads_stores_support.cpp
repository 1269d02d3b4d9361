/*
 * Puts test_fe in front of the 0xFE entry of the global opcode table for the life of an F3Handlers
 * object. The constructor saves the table, resets the shared doubles and installs the handler; the
 * destructor puts the table back and removes any break policy. Classes and sizes therefore have to
 * be registered after construction.
 */
#include "tests/mini/front-end/loads-stores/loads_stores_support.h"

#include <string.h>

namespace {

OrvaOpcodeHandler next_fe;

OrvaTranslateStatus
test_fe (OrvaTranslator *t)
{
	if (t->end - t->ip > 1 && t->ip [1] == 0x13) {
		t->ins_flag |= INST_FLAG_VOLATILE;
		t->ip += 2;
		return ORVA_TRANSLATE_OK;
	}
	// The instruction is six bytes long, two of opcode and four of token, so its operand is read
	// only when all six are there.
	if (t->end - t->ip > 5 && t->ip [1] == 0x15) {
		guint32 token = t->ip [2] | t->ip [3] << 8 | t->ip [4] << 16 | (guint32) t->ip [5] << 24;
		auto it = f3 ().classes_by_token.find (token);
		if (!orva_stack_has (t, 1) || it == f3 ().classes_by_token.end ())
			return ORVA_TRANSLATE_UNVERIFIED;
		OrvaInst *addr = *--t->sp;
		mini_emit_initobj (t->cfg, addr, t->ip, it->second);
		t->ip += 6;
		return ORVA_TRANSLATE_OK;
	}
	return next_fe (t);
}

} // namespace

F3Handlers::F3Handlers ()
{
	memcpy (saved, orva_opcode_handlers, sizeof saved);
	f3_reset ();
	f3_register_helpers ();
	// Read before the entry is replaced, as test_fe hands the opcodes it does not know to this
	// handler.
	next_fe = orva_opcode_handlers [0xFE];
	orva_opcode_handlers [0xFE] = test_fe;
	test_methods_by_name ().clear ();
	test_value_sizes ().clear ();
}

F3Handlers::~F3Handlers ()
{
	memcpy (orva_opcode_handlers, saved, sizeof saved);
	orva_set_break_policy (nullptr);
}

OrvaClass *
f3_struct (const char *name, int size, guint32 token)
{
	OrvaClass *k = harness_class ("Tests", name, true);
	test_value_sizes () [k] = size;
	if (token)
		f3 ().classes_by_token [token] = k;
	return k;
}

std::vector<std::string>
f3_names (OrvaBasicBlock *bb)
{
	return block_names (bb);
}
