// The debug-information registry's method records: a method's line entries and variables
// registered for a domain, decoded back, the IL offset of a native offset, records of a method
// compiled again, the chunks records live in, the frame texts and method breakpoints.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-header.h"
#include "metadata/types/method-records.h"

namespace {

// Only id and address are read: the registry keys its tables on the domain.
OrvaDomain *
fake_domain (int i)
{
	static OrvaDomain domains [3];
	domains [i].domain_id = 100 + i;
	return &domains [i];
}

OrvaMethod *
fake_method (int i)
{
	static const struct {
		const char *name;
		int params;
	} names [] = { { "ToString", 0 }, { "GetHashCode", 0 }, { "Equals", 1 }, { "Finalize", 0 } };
	OrvaMethod *m = orva_class_get_method_from_name (orva_defaults.object_class, names [i].name, names [i].params);
	EXPECT_NE (m, nullptr) << names [i].name;
	return m;
}

OrvaDebugMethodRecord *
add (int method, int domain, std::initializer_list<OrvaDebugLineEntry> lines)
{
	OrvaDebugMethodJitInfo jit = {};
	std::vector<OrvaDebugLineEntry> v (lines);
	jit.num_line_numbers = (guint32) v.size ();
	jit.line_numbers = v.data ();
	return orva_debug_add_method (fake_method (method), &jit, fake_domain (domain));
}

TEST (DebugRegistry, InertUntilStartedThenMapsNativeOffsetsToIL)
{
	// Before the start nothing is kept or found.
	EXPECT_FALSE (orva_debug_enabled ());
	orva_debug_domain_create (fake_domain (0));
	EXPECT_EQ (add (0, 0, { { 0, 0 } }), nullptr);
	EXPECT_EQ (orva_debug_find_method (fake_method (0), fake_domain (0)), nullptr);
	EXPECT_EQ (orva_debug_il_offset_from_address (fake_method (0), fake_domain (0), 0), -1);
	EXPECT_EQ (orva_debug_lookup_source_location (fake_method (0), 0, fake_domain (0)), nullptr);
	EXPECT_EQ (orva_debug_lookup_method_addresses (fake_method (0)), nullptr);

	orva_debug_init (1);
	EXPECT_TRUE (orva_debug_enabled ());
	orva_debug_domain_create (fake_domain (0));
	orva_debug_domain_create (fake_domain (1));

	add (0, 0, { { 0, 0 }, { 5, 12 } });
	add (1, 0, { { 0, 3 }, { 4, 9 } });
	// Recorded in emission order: a block placed after the epilogue (IL 7 at native 40) comes
	// before the epilogue's entry (IL 9, the end of the method, at native 30).
	add (2, 0, { { 0, 0 }, { 2, 10 }, { 7, 40 }, { 9, 30 } });
	struct {
		int method;
		guint32 native;
		gint32 il;
	} cases [] = {
		{ 0, 0, 0 },
		{ 0, 11, 0 },
		{ 0, 12, 5 },
		{ 0, 100, 5 },
		{ 1, 2, -1 },
		{ 1, 3, 0 },
		{ 1, 9, 4 },
		{ 2, 29, 2 },
		{ 2, 30, 9 },
		{ 2, 39, 9 },
		{ 2, 41, 7 },
		{ 3, 0, -1 },
	};
	for (auto &c : cases)
		EXPECT_EQ (orva_debug_il_offset_from_address (fake_method (c.method), fake_domain (0), c.native), c.il)
		        << "method " << c.method << " native " << c.native;

	// Per domain: the other domain knows none of them; a recompiled method's newer record wins.
	EXPECT_EQ (orva_debug_il_offset_from_address (fake_method (0), fake_domain (1), 12), -1);
	add (0, 1, { { 3, 0 } });
	add (0, 1, { { 6, 0 } });
	EXPECT_EQ (orva_debug_il_offset_from_address (fake_method (0), fake_domain (1), 12), 6);
	EXPECT_EQ (orva_debug_il_offset_from_address (fake_method (0), fake_domain (0), 12), 5);

	// The record handed out is a copy its caller frees.
	OrvaDebugMethodJitInfo *jit = orva_debug_find_method (fake_method (1), fake_domain (0));
	ASSERT_NE (jit, nullptr);
	ASSERT_EQ (jit->num_line_numbers, 2u);
	EXPECT_EQ (jit->line_numbers [1].il_offset, 4u);
	orva_debug_free_method_jit_info (jit);
	orva_debug_free_method_jit_info (nullptr);

	// An unloaded domain's records go with it.
	orva_debug_domain_unload (fake_domain (1));
	orva_debug_domain_create (fake_domain (1));
	EXPECT_EQ (orva_debug_il_offset_from_address (fake_method (0), fake_domain (1), 12), -1);

	// A domain older than the registry gets its table on its first record; queries on a domain
	// without one find nothing.
	EXPECT_EQ (orva_debug_find_method (fake_method (0), fake_domain (2)), nullptr);
	add (0, 2, { { 1, 0 } });
	EXPECT_EQ (orva_debug_il_offset_from_address (fake_method (0), fake_domain (2), 0), 1);
}

// A dynamic method's record is a block of its own that removing the method frees: nothing is
// found for it afterwards, the other methods and domains keep theirs, and a method placed later
// at the same address sees only its own lines. Other methods' records stay with their domain.
TEST (DebugRegistry, RemovedDynamicMethodLeavesNoEntry)
{
	OrvaMethod *dyn = fake_method (0);
	orva_debug_remove_method (dyn, fake_domain (0)); // not started: nothing to do
	orva_debug_init (1);
	orva_debug_domain_create (fake_domain (0));
	orva_debug_domain_create (fake_domain (1));
	dyn->dynamic = 1;
	add (0, 0, { { 0, 0 }, { 5, 12 } });
	add (0, 0, { { 0, 0 }, { 6, 12 } }); // compiled again: a second block
	add (1, 0, { { 0, 3 } });
	add (0, 1, { { 2, 0 } });

	orva_debug_remove_method (dyn, fake_domain (0));
	orva_debug_remove_method (fake_method (1), fake_domain (0)); // not dynamic: kept
	orva_debug_remove_method (fake_method (2), fake_domain (1)); // never registered
	struct {
		int method, domain;
		gboolean found;
	} cases [] = {
		{ 0, 0, FALSE },
		{ 1, 0, TRUE },
		{ 0, 1, TRUE },
		{ 2, 0, FALSE },
	};
	for (auto &c : cases) {
		OrvaDebugMethodJitInfo *jit = orva_debug_find_method (fake_method (c.method), fake_domain (c.domain));
		EXPECT_EQ (jit != nullptr, (bool) c.found) << "method " << c.method << " domain " << c.domain;
		orva_debug_free_method_jit_info (jit);
	}

	add (0, 0, { { 7, 20 } });
	OrvaDebugMethodJitInfo *jit = orva_debug_find_method (dyn, fake_domain (0));
	ASSERT_NE (jit, nullptr);
	ASSERT_EQ (jit->num_line_numbers, 1u);
	EXPECT_EQ (jit->line_numbers [0].il_offset, 7u);
	orva_debug_free_method_jit_info (jit);
	EXPECT_EQ (orva_debug_il_offset_from_address (dyn, fake_domain (0), 12), -1);
	EXPECT_EQ (orva_debug_il_offset_from_address (dyn, fake_domain (0), 20), 7);
	OrvaDebugRecordList *list = orva_debug_lookup_method_addresses (dyn);
	ASSERT_NE (list, nullptr);
	orvaeg_g_free (list);

	// Unloading the domains frees what is left, dynamic blocks included (the sanitizer build
	// checks that nothing leaks).
	orva_debug_domain_unload (fake_domain (0));
	orva_debug_domain_unload (fake_domain (1));
	dyn->dynamic = 0;
	EXPECT_EQ (orva_debug_find_method (fake_method (1), fake_domain (0)), nullptr);
	EXPECT_EQ (orva_symbol_table->data_tables, nullptr);
}

OrvaDebugVarInfo
var (guint32 index, gint32 offset, guint32 size = 0, guint32 begin = 0, guint32 end = 0, OrvaType *type = nullptr)
{
	return OrvaDebugVarInfo { index, offset, size, begin, end, type };
}

void
expect_same_var (const OrvaDebugVarInfo *got, const OrvaDebugVarInfo *want, const std::string &what)
{
	ASSERT_NE (got, nullptr) << what;
	EXPECT_EQ (got->index, want->index) << what;
	EXPECT_EQ (got->offset, want->offset) << what;
	EXPECT_EQ (got->size, want->size) << what;
	EXPECT_EQ (got->begin_scope, want->begin_scope) << what;
	EXPECT_EQ (got->end_scope, want->end_scope) << what;
	EXPECT_EQ (got->type, want->type) << what;
}

struct RecordCase {
	const char *name;
	guint32 lines;
	guint32 params, locals;
	bool this_var, gsharedvt;
	guint32 big; // every number at its widest
};

// Every field of a record comes back as registered: variables with negative offsets and
// 32-bit numbers, negative IL offsets (SLEB128), the gsharedvt pair. A body whose scratch
// outgrows the stack buffer (over 1024 bytes) is encoded on the heap with the same result, and
// `this` with the gsharedvt pair at their widest fit the scratch (which once counted neither).
TEST (DebugRegistry, RecordsRoundTrip)
{
	orva_debug_init (1);
	orva_debug_domain_create (fake_domain (0));
	OrvaType *type = &orva_defaults.int32_class->byval_arg;
	const RecordCase cases [] = {
		{ "empty", 0, 0, 0, false, false, 0 },
		{ "all kinds on the stack", 3, 2, 2, true, true, 0 },
		{ "this and the gsharedvt pair at their widest", 0, 0, 0, true, true, 0xffffffffu },
		{ "over 1024 scratch bytes", 40, 20, 20, true, true, 0x7fffffffu },
	};
	for (const RecordCase &c : cases) {
		std::vector<OrvaDebugLineEntry> lines;
		for (guint32 i = 0; i < c.lines; i++)
			lines.push_back ({ i % 3 == 1 ? (guint32) -5 - i : i * 7 + c.big, i * 1000 + c.big });
		std::vector<OrvaDebugVarInfo> params, locals;
		for (guint32 i = 0; i < c.params; i++)
			params.push_back (var (0x10000000 | i, -(gint32) i * 4 - (gint32) (c.big & 0xffff), c.big, i, c.big, type));
		for (guint32 i = 0; i < c.locals; i++)
			locals.push_back (var (i == 0 ? 0x30000000 : i, (gint32) c.big, i, c.big, i, nullptr));
		OrvaDebugVarInfo this_var = var (c.big ? c.big : 0x60000005, (gint32) c.big, c.big, c.big, c.big, type);
		OrvaDebugVarInfo info_var = var (c.big ? c.big : 0x40000003, -(gint32) c.big, c.big, c.big, c.big, type);
		OrvaDebugVarInfo locals_var = var (c.big ? c.big : 0x50000002, (gint32) c.big, c.big, c.big, c.big, type);

		OrvaDebugMethodJitInfo jit = {};
		jit.code_start = (const guint8 *) 0x1000;
		jit.code_size = 0x345;
		jit.prologue_end = c.big ? c.big : 6;
		jit.epilogue_begin = c.big ? c.big : 0x300;
		jit.num_line_numbers = c.lines;
		jit.line_numbers = lines.data ();
		jit.num_params = c.params;
		jit.params = params.data ();
		jit.num_locals = c.locals;
		jit.locals = locals.data ();
		if (c.this_var)
			jit.this_var = &this_var;
		if (c.gsharedvt) {
			jit.gsharedvt_info_var = &info_var;
			jit.gsharedvt_locals_var = &locals_var;
		}
		ASSERT_NE (orva_debug_add_method (fake_method (1), &jit, fake_domain (0)), nullptr) << c.name;

		OrvaDebugMethodJitInfo *got = orva_debug_find_method (fake_method (1), fake_domain (0));
		ASSERT_NE (got, nullptr) << c.name;
		EXPECT_EQ (got->code_start, jit.code_start) << c.name;
		EXPECT_EQ (got->code_size, jit.code_size) << c.name;
		EXPECT_EQ (got->prologue_end, jit.prologue_end) << c.name;
		EXPECT_EQ (got->epilogue_begin, jit.epilogue_begin) << c.name;
		ASSERT_EQ (got->num_line_numbers, c.lines) << c.name;
		for (guint32 i = 0; i < c.lines; i++) {
			EXPECT_EQ (got->line_numbers [i].il_offset, lines [i].il_offset) << c.name << " line " << i;
			EXPECT_EQ (got->line_numbers [i].native_offset, lines [i].native_offset) << c.name << " line " << i;
		}
		ASSERT_EQ (got->num_params, c.params) << c.name;
		for (guint32 i = 0; i < c.params; i++)
			expect_same_var (&got->params [i], &params [i], std::string (c.name) + " param " + std::to_string (i));
		ASSERT_EQ (got->num_locals, c.locals) << c.name;
		for (guint32 i = 0; i < c.locals; i++)
			expect_same_var (&got->locals [i], &locals [i], std::string (c.name) + " local " + std::to_string (i));
		if (c.this_var)
			expect_same_var (got->this_var, &this_var, std::string (c.name) + " this");
		else
			EXPECT_EQ (got->this_var, nullptr) << c.name;
		if (c.gsharedvt) {
			expect_same_var (got->gsharedvt_info_var, &info_var, std::string (c.name) + " gsharedvt info");
			expect_same_var (got->gsharedvt_locals_var, &locals_var, std::string (c.name) + " gsharedvt locals");
		} else {
			EXPECT_EQ (got->gsharedvt_info_var, nullptr) << c.name;
			EXPECT_EQ (got->gsharedvt_locals_var, nullptr) << c.name;
		}
		orva_debug_free_method_jit_info (got);
	}
}

// A method compiled twice in one domain has two records: the address map gives the newer, the
// first record lists it, and every record of the method comes back first one first. A method
// with no symbol file is a wrapper record (method id 0) named by its wrapper info, which later
// records share.
TEST (DebugRegistry, MethodCompiledTwiceHasTwoRecords)
{
	orva_debug_init (1);
	orva_debug_domain_create (fake_domain (0));
	orva_debug_domain_create (fake_domain (1));
	OrvaDebugMethodRecord *first = add (2, 0, { { 0, 0 } });
	OrvaDebugMethodRecord *second = add (2, 0, { { 4, 0 } });
	ASSERT_TRUE (first && second);
	EXPECT_NE (first, second);
	EXPECT_EQ (first->method, fake_method (2));
	EXPECT_EQ (first->domain_id, 100u);
	EXPECT_EQ (first->method_id, 0u);
	ASSERT_NE (first->wrapper_data, nullptr);
	EXPECT_STREQ (first->wrapper_data->method_name, "object:Equals (object)");
	EXPECT_EQ (second->wrapper_data, first->wrapper_data);
	ASSERT_NE (first->address_list, nullptr);
	EXPECT_EQ (first->address_list->data, second);
	EXPECT_EQ (first->address_list->next, nullptr);
	EXPECT_EQ (orva_debug_il_offset_from_address (fake_method (2), fake_domain (0), 0), 4);

	OrvaDebugRecordList *list = orva_debug_lookup_method_addresses (fake_method (2));
	ASSERT_NE (list, nullptr);
	EXPECT_EQ (list->count, 2u);
	EXPECT_EQ (list->size, 16u);
	EXPECT_EQ (list->data [0], first);
	EXPECT_EQ (list->data [1], second);

	// Method breakpoints keep the records of their time; an index with high bits set matches
	// none, even when its low bits do.
	EXPECT_EQ (orva_debugger_remove_method_breakpoint (5), 0) << "no breakpoints yet";
	OrvaDebugRecordList *at_insert = orva_debugger_insert_method_breakpoint (fake_method (2), 5);
	ASSERT_NE (at_insert, nullptr);
	EXPECT_EQ (at_insert->count, 2u);
	EXPECT_EQ (orva_debugger_insert_method_breakpoint (fake_method (3), 6), nullptr);
	EXPECT_EQ (orva_debugger_remove_method_breakpoint ((1ull << 32) + 5), 0);
	EXPECT_EQ (orva_debugger_remove_method_breakpoint (5), 1);
	EXPECT_EQ (orva_debugger_remove_method_breakpoint (5), 0);
	EXPECT_EQ (orva_debugger_remove_method_breakpoint (6), 1);

	// Another domain's first record: the domain visited last answers.
	OrvaDebugMethodRecord *other = add (2, 1, { { 1, 0 } });
	orvaeg_g_free (list);
	list = orva_debug_lookup_method_addresses (fake_method (2));
	ASSERT_NE (list, nullptr);
	EXPECT_EQ (list->count, 1u);
	EXPECT_EQ (list->data [0], other);
	orvaeg_g_free (list);
	EXPECT_EQ (orva_debug_lookup_method_addresses (fake_method (3)), nullptr);
}

guint32
item_word (const guint8 *at)
{
	guint32 v;
	memcpy (&v, at, 4);
	return v;
}

// A record of the given payload size: a method record is 36 fixed bytes plus its body, and
// with prologue and epilogue 0 and n entries of one byte each, the body is 8 + 2n bytes (n at
// least 128, so that the count takes two bytes).
OrvaDebugMethodRecord *
record_of_size (int method, guint32 payload)
{
	guint32 n = (payload - 36 - 8) / 2;
	std::vector<OrvaDebugLineEntry> lines (n, OrvaDebugLineEntry { 1, 2 });
	OrvaDebugMethodJitInfo jit = {};
	jit.num_line_numbers = n;
	jit.line_numbers = lines.data ();
	OrvaDebugMethodRecord *r = orva_debug_add_method (fake_method (method), &jit, fake_domain (0));
	EXPECT_EQ (r->size, payload);
	return r;
}

// Items are packed into 16 KB chunks; an item whose size + 16 reaches the item space of one
// gets a chunk of its own sized for it, and the chunk after it is a normal one again.
TEST (DebugRegistry, ChunksHoldItemsInPlace)
{
	orva_debug_init (1);
	orva_debug_domain_create (fake_domain (0));
	OrvaDebugDataTable *table = (OrvaDebugDataTable *) orva_symbol_table->data_tables->data;
	EXPECT_EQ (table->domain_id, 100);
	OrvaDebugTableChunk *chunk = table->first_chunk;
	EXPECT_EQ (chunk->total_size, (guint32) ORVA_DEBUG_CHUNK_ITEM_SPACE);

	// One item: size and kind words, then the record.
	OrvaDebugMethodRecord *r = add (0, 0, { { 0, 0 } });
	EXPECT_EQ ((guint8 *) r, chunk->data + 8);
	EXPECT_EQ (item_word (chunk->data), (r->size + 3) & ~3u);
	EXPECT_EQ (item_word (chunk->data + 4), (guint32) ORVA_DEBUG_DATA_ITEM_METHOD);
	EXPECT_EQ (chunk->allocated_size, item_word (chunk->data) + 8);
	EXPECT_EQ (chunk->current_offset, chunk->allocated_size);

	// 16348 + 16 is the item space: a chunk of its own, 16364 bytes.
	OrvaDebugMethodRecord *big = record_of_size (1, ORVA_DEBUG_CHUNK_ITEM_SPACE - 16);
	ASSERT_NE (chunk->next, nullptr);
	EXPECT_EQ (table->current_chunk, chunk->next);
	EXPECT_EQ (chunk->next->total_size, (guint32) ORVA_DEBUG_CHUNK_ITEM_SPACE);
	EXPECT_EQ ((guint8 *) big, chunk->next->data + 8);
	// Larger: its own size + 16.
	OrvaDebugMethodRecord *bigger = record_of_size (2, ORVA_DEBUG_CHUNK_ITEM_SPACE + 400);
	OrvaDebugTableChunk *own = table->current_chunk;
	EXPECT_EQ (own->total_size, (guint32) ORVA_DEBUG_CHUNK_ITEM_SPACE + 400 + 16);
	EXPECT_EQ ((guint8 *) bigger, own->data + 8);
	// The next small item gets a normal chunk.
	OrvaDebugMethodRecord *small = add (3, 0, { { 0, 0 } });
	ASSERT_NE (own->next, nullptr);
	EXPECT_EQ (own->next->total_size, (guint32) ORVA_DEBUG_CHUNK_ITEM_SPACE);
	EXPECT_EQ ((guint8 *) small, own->next->data + 8);

	// Earlier records did not move and still decode.
	EXPECT_EQ (orva_debug_il_offset_from_address (fake_method (0), fake_domain (0), 0), 0);
	EXPECT_EQ (orva_debug_il_offset_from_address (fake_method (1), fake_domain (0), 5), 1);
	EXPECT_EQ (r->method, fake_method (0));

	// A delegate trampoline is a kind-3 item of the global table: code address and size.
	orva_debug_add_delegate_trampoline ((gpointer) 0x12345678, 0x40);
	OrvaDebugTableChunk *global = orva_symbol_table->global_data_table->first_chunk;
	EXPECT_EQ (item_word (global->data), 8u);
	EXPECT_EQ (item_word (global->data + 4), (guint32) ORVA_DEBUG_DATA_ITEM_DELEGATE_TRAMPOLINE);
	EXPECT_EQ (item_word (global->data + 8), 0x12345678u);
	EXPECT_EQ (item_word (global->data + 12), 0x40u);
	orva_debug_domain_unload (fake_domain (0));
}

// A class of an image with a handle becomes a kind-1 item of the handle's type table: entry
// size, ULEB128 token and instance size (a value type's without the object header), the class.
// Generic instances, arrays and classes of images without a handle add nothing.
TEST (DebugRegistry, ClassItems)
{
	orva_debug_add_type (orva_defaults.object_class); // not started: nothing
	orva_debug_init (1);
	// The hook runs on initialised classes; these are initialised before the handle exists, so
	// that only the direct calls below add items.
	orva_class_init (orva_defaults.int32_class);
	OrvaImage *corlib = orva_defaults.corlib;
	OrvaDebugHandle *handle = orva_debug_open_image_from_memory (corlib, NULL, 0);
	ASSERT_NE (handle, nullptr);
	OrvaDebugTableChunk *chunk = handle->type_table->first_chunk;
	struct {
		OrvaClass *klass;
		guint32 size;
	} cases [] = {
		{ orva_defaults.object_class, (guint32) sizeof (OrvaObject) },
		{ orva_defaults.int32_class, 4 },
	};
	guint32 at = 0;
	for (auto &c : cases) {
		orva_debug_add_type (c.klass);
		const guint8 *item = chunk->data + at;
		guint32 token = c.klass->type_token;
		std::vector<guint8> want;
		do {
			want.push_back ((token & 0x7f) | (token > 0x7f ? 0x80 : 0));
			token >>= 7;
		} while (token);
		want.push_back ((guint8) c.size); // both sizes are below 128
		OrvaClass *k = c.klass;
		want.insert (want.end (), (guint8 *) &k, (guint8 *) &k + sizeof (k));
		guint32 payload = (guint32) want.size () + 4;
		EXPECT_EQ (item_word (item), (payload + 3) & ~3u) << c.klass->name;
		EXPECT_EQ (item_word (item + 4), (guint32) ORVA_DEBUG_DATA_ITEM_CLASS) << c.klass->name;
		EXPECT_EQ (item_word (item + 8), payload) << c.klass->name;
		EXPECT_EQ (0, memcmp (item + 12, want.data (), want.size ())) << c.klass->name;
		at += ((payload + 3) & ~3u) + 8;
	}
	EXPECT_EQ (chunk->allocated_size, at);
	OrvaClass *array = orva_array_class_get (orva_defaults.int32_class, 1);
	at = chunk->allocated_size;
	orva_debug_add_type (array);
	EXPECT_EQ (chunk->allocated_size, at);
	orva_debug_close_image (corlib);
}

// The three frame texts: with a source position, with an IL offset only, with the native offset
// alone; the colon between class and method becomes a dot, offsets take five hex digits.
TEST (DebugRegistry, FrameTextsWithoutSymbols)
{
	char *text = orva_debug_print_stack_frame (fake_method (0), 0xab, fake_domain (0));
	EXPECT_STREQ (text, "at object.ToString () <0x000ab>");
	orvaeg_g_free (text);
	OrvaMethod *message = orva_class_get_method_from_name (orva_defaults.exception_class, "get_Message", 0);
	ASSERT_NE (message, nullptr);
	text = orva_debug_print_stack_frame (message, 0, fake_domain (0));
	EXPECT_STREQ (text, "at System.Exception.get_Message () <0x00000>");
	orvaeg_g_free (text);

	orva_debug_init (1);
	orva_debug_domain_create (fake_domain (0));
	add (2, 0, { { 0, 0 }, { 0x1c, 0x20 } });
	struct {
		guint32 native;
		const char *text;
	} cases [] = {
		{ 0x24, "at object.Equals (object) <IL 0x0001c, 0x00024>" },
		{ 0x3, "at object.Equals (object) <IL 0x00000, 0x00003>" },
	};
	for (auto &c : cases) {
		text = orva_debug_print_stack_frame (fake_method (2), c.native, fake_domain (0));
		EXPECT_STREQ (text, c.text);
		orvaeg_g_free (text);
	}
	// No record in this domain: the native form.
	text = orva_debug_print_stack_frame (fake_method (2), 0x123456, fake_domain (1));
	EXPECT_STREQ (text, "at object.Equals (object) <0x123456>");
	orvaeg_g_free (text);
}

// A precompiled method's blob is decoded within its length: the whole blob registers the record
// it describes (IL offsets 10 then 4: a difference of -6 in five bytes), every shorter prefix and
// a variable of an invalid mode register nothing.
TEST (DebugRegistry, AotBlobsDecodeWithinTheirLength)
{
	orva_debug_init (1);
	orva_debug_domain_create (fake_domain (0));
	OrvaMethod *equals = fake_method (2); // instance, one parameter
	OrvaMethodHeader *header = orva_method_get_header (equals);
	ASSERT_NE (header, nullptr);
	guint32 locals = header->num_locals;
	orva_metadata_free_mh (header);

	// Epilogue 0x40, prologue 3, code size 0x50; the parameter at base 5 + 8, `this` in
	// register 3, locals dead; no gsharedvt pair; entries (10, 0x10) and (4, 0x20).
	std::vector<guint8> blob = { 0x40, 0x03, 0x50, 0xD0, 0x00, 0x00, 0x05, 0x08, 0x03 };
	for (guint32 i = 0; i < locals; i++)
		blob.insert (blob.end (), { 0xFF, 0x30, 0x00, 0x00, 0x00 });
	blob.insert (blob.end (), { 0x00, 0x02, 0x0A, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFA, 0x10 });

	for (size_t len = 0; len < blob.size (); len++) {
		orva_debug_add_aot_method (fake_domain (0), equals, (guint8 *) 0x2000, blob.data (), (guint32) len);
		OrvaDebugMethodJitInfo *none = orva_debug_find_method (equals, fake_domain (0));
		EXPECT_EQ (none, nullptr) << "prefix of " << len << " bytes";
		orva_debug_free_method_jit_info (none);
	}
	std::vector<guint8> bad_mode = blob;
	bad_mode [8] = 0xFF;
	bad_mode.insert (bad_mode.begin () + 9, { 0x20, 0x00, 0x00, 0x03 }); // mode 2
	orva_debug_add_aot_method (fake_domain (0), equals, (guint8 *) 0x2000, bad_mode.data (), (guint32) bad_mode.size ());
	EXPECT_EQ (orva_debug_find_method (equals, fake_domain (0)), nullptr) << "mode 2";

	orva_debug_add_aot_method (fake_domain (0), equals, (guint8 *) 0x2000, blob.data (), (guint32) blob.size ());
	OrvaDebugMethodJitInfo *jit = orva_debug_find_method (equals, fake_domain (0));
	ASSERT_NE (jit, nullptr);
	EXPECT_EQ (jit->code_start, (const guint8 *) 0x2000);
	EXPECT_EQ (jit->epilogue_begin, 0x40u);
	EXPECT_EQ (jit->prologue_end, 3u);
	EXPECT_EQ (jit->code_size, 0x50u);
	ASSERT_EQ (jit->num_params, 1u);
	EXPECT_EQ (jit->params [0].index, 0x10000005u);
	EXPECT_EQ (jit->params [0].offset, 8);
	ASSERT_NE (jit->this_var, nullptr);
	EXPECT_EQ (jit->this_var->index, 3u);
	ASSERT_EQ (jit->num_locals, locals);
	for (guint32 i = 0; i < locals; i++)
		EXPECT_EQ (jit->locals [i].index, 0x30000000u);
	EXPECT_EQ (jit->gsharedvt_info_var, nullptr);
	ASSERT_EQ (jit->num_line_numbers, 2u);
	EXPECT_EQ (jit->line_numbers [0].il_offset, 10u);
	EXPECT_EQ (jit->line_numbers [0].native_offset, 0x10u);
	EXPECT_EQ (jit->line_numbers [1].il_offset, 4u);
	EXPECT_EQ (jit->line_numbers [1].native_offset, 0x20u);
	orva_debug_free_method_jit_info (jit);
}

} // namespace
