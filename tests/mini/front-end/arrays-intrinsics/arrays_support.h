// Shared pieces of the array, intrinsic, two-byte and wrapper opcode tests.
#pragma once

#include <string>
#include <vector>

#include "tests/mini/front-end/arithmetic-branches/front_end_support.h"
#include "tests/mini/front-end/arrays-intrinsics/doubles/arrays_doubles.h"

// Token numbers the tests use.
enum : guint32 {
	TOK_INT32 = 0x02000001,
	TOK_BYTE,
	TOK_DOUBLE,
	TOK_OBJECT,
	TOK_STRUCT12,
	TOK_STRING,
	TOK_PAIR,
	TOK_FIELD = 0x04000001,
	TOK_METHOD = 0x06000001,
};

// Well-known classes of the core library the translations compare with, made once.
void arrays_init_world ();
OrvaClass *struct12_class ();

// A translation with the driver's test handlers for loads, constants and pop, plus ldnull and
// dup, and the real control flow.
struct ArraysTr {
	Translation t;
	RealHandlers handlers;
	ArraysTr ();
	int run (std::vector<OrvaType *> locals, std::vector<guint8> il, guint32 opt = 0);
	bool invalid () const;
	OrvaCompile *cfg () { return t.cfg (); }
};

OrvaType *array_of (OrvaClass *eclass, int rank = 1);
std::vector<guint8> il_tok (std::vector<guint8> head, guint32 token, std::vector<guint8> tail);
// Every instruction name along the block chain.
std::vector<std::string> all_names (OrvaCompile *cfg);
bool has_name (OrvaCompile *cfg, const char *name);
