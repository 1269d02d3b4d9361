// Shared pieces of the third front-end family's tests: the handler table with the real loads,
// stores and constants, stand-ins for the volatile. prefix and initobj (whose family is not
// built yet), and a translation with the doubles reset.
#pragma once

#include <string>
#include <vector>

#include "tests/mini/front-end/arithmetic-branches/front_end_support.h"
#include "tests/mini/front-end/loads-stores/doubles/loads_stores_doubles.h"

// Installs the stand-ins for 0xFE 0x13 (volatile.) and 0xFE 0x15 (initobj, through
// mini_emit_initobj) in front of the table's 0xFE entry, resets the doubles and registers the
// helpers; the table is restored afterwards.
struct F3Handlers {
	OrvaOpcodeHandler saved [256];
	F3Handlers ();
	~F3Handlers ();
};

struct F3 {
	F3Handlers handlers;
	Translation t;
	int run (std::vector<OrvaType *> locals, std::vector<guint8> il)
	{
		t.locals = locals;
		t.il = il;
		return t.run ();
	}
	bool invalid () const { return t.result < 0 && t.message.find ("Invalid IL") != std::string::npos; }
	OrvaCompile *cfg () { return t.cfg (); }
	// Names of the instructions of the block starting at the IL offset.
	std::vector<std::string> names (int offset) { return block_names (t.block_at (offset)); }
};

// A value type of the tests with a given size, registered under a token.
OrvaClass *f3_struct (const char *name, int size, guint32 token);
// Printed names of a block's instructions.
std::vector<std::string> f3_names (OrvaBasicBlock *bb);
