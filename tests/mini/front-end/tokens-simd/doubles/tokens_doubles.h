// Doubles of the services token loading calls: tokens answer from a table the tests fill, and a
// type's System.Type object is a marker of its own.
#pragma once

#include <map>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/object-internals.h"
#include "mini/ir/jit-core.h"

#ifdef ORVA_TRANSLATOR_FUZZ
#define TOKENS_DOUBLE extern "C" __attribute__ ((weak))
#else
#define TOKENS_DOUBLE extern "C"
#endif

struct TokenEntry {
	gpointer handle;
	OrvaClass *handle_class;
};

struct TokensWorld {
	std::map<guint32, TokenEntry> tokens;
	std::map<OrvaType *, OrvaObject *> type_objects;
	int kept_alive = 0;
	// The generic context of the last token load.
	OrvaGenericContext *last_context = nullptr;
};
TokensWorld &tokens ();
