/*
 * Method collection and per-method compilation over a started runtime: MethodDef indexes, the
 * generic closure and its limits, the full-AOT wrappers, callbacks, and code written with direct,
 * PLT and GOT calls.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "metadata/loader/attributes.h"
#include "metadata/loader/image-name.h"
#include "metadata/loader/mempool.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/metadata.h"
#include "metadata/marshal/marshal.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/generic-sets.h"
#include "metadata/types/method-records.h"
#include "mini/aot/aot-codec.h"
#include "mini/aot/aot-collect.h"
#include "mini/aot/aot-compile-method.h"
#include "mini/aot/aot-services.h"
#include "mini/aot/image-writer.h"
#include "mini/driver/jit-options.h"
#include "mini/driver/jit-startup.h"
#include "mini/exec/trampolines.h"
#include "mini/exec/jit-helpers.h"
#include "mini/ir/compile-context.h"
#include "mini/ir/jump-info.h"

namespace {

// Checks which methods an ahead-of-time compile picks up, at which generic depth, and what
// assembly text is written for them. The runtime and the fixture image are shared by the tests,
// while a fresh Context keeps indexes, depths and PLT entries from leaking between cases. The
// usual path is to collect or add methods, compile them, give the results their symbols, and then
// emit one method through a temporary file and search its text. Options must be set before
// collecting, and symbols must exist before emitting. Some tests skip compilation and feed
// hand-made patch lists to the collector instead.
OrvaDomain *domain;
OrvaImage *shapes;

class RuntimeStart : public testing::Environment {
public:
	void SetUp () override
	{
		domain = orva_jit_init_version ("aot-collect", "v2.0.50727");
		ASSERT_NE (domain, nullptr);
		OrvaAssembly *a = orva_domain_assembly_open (domain, AOT_COLLECT_FIXTURE);
		ASSERT_NE (a, nullptr) << AOT_COLLECT_FIXTURE;
		shapes = a->image;
	}
};

testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

// Keys are compared as pointers. Lookups by an inflated method or class therefore succeed only
// because inflating with the same arguments gives back the same record.
OrvaegHashTable *
direct_map ()
{
	return orvaeg_g_hash_table_new (orvaeg_g_direct_hash, orvaeg_g_direct_equal);
}

/* A compile context made as the driver makes it, over one image. */
struct Context {
	OrvaAotCompile *acfg;
	explicit Context (OrvaImage *image, bool full = false, bool no_instances = false)
	{
		// Allocated on the heap and zeroed: the destructor hands the whole context to acfg_free,
		// and tables not created here stay null until the collector needs them.
		acfg = (OrvaAotCompile *) orvaeg_malloc0 (sizeof (OrvaAotCompile));
		acfg->image = image;
		acfg->opts = default_opt;
		acfg->mempool = orva_mempool_new ();
		InitializeCriticalSection (&acfg->mutex);
		acfg->methods = orvaeg_g_ptr_array_new ();
		acfg->method_indexes = direct_map ();
		acfg->extra_methods = orvaeg_g_ptr_array_new ();
		acfg->method_order = orvaeg_g_ptr_array_new ();
		acfg->method_to_cfg = direct_map ();
		acfg->token_info_hash = direct_map ();
		acfg->export_names = direct_map ();
		acfg->aot_opts.full_aot = full;
		acfg->aot_opts.no_instances = no_instances;
		acfg->aot_opts.write_symbols = TRUE;
		acfg->global_prefix = "_";
		acfg->temp_prefix = ".L";
		// Duplicated because the destructor frees it on its own, before the context that holds the
		// pointer goes away.
		acfg->got_symbol = orvaeg_strdup ("_orva_aot_test_got");
		acfg->method_label_hash = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
		// Numbering starts at 1, which leaves 0 as the answer of the index lookup for a method
		// that was not collected.
		acfg->method_index = 1;
		acfg->plt_offset = 1;
		// The first GOT slot handed out is 4; the trampoline test relies on this when it expects
		// slot numbers of at least 4.
		acfg->got_offset = 4;
	}
	~Context ()
	{
		orvaeg_g_free (acfg->got_symbol);
		acfg_free (acfg);
	}
	guint32 index (OrvaMethod *m) { return get_method_index (acfg, m); }
	// Gives -1 only while no depth table exists. Once there is one, an unknown method reads as 0,
	// the same as a real depth of 0, so check index() as well.
	int depth (OrvaMethod *m)
	{
		return acfg->method_depth ? GPOINTER_TO_INT (orvaeg_g_hash_table_lookup (acfg->method_depth, m)) : -1;
	}
	// The set is created on first use, so a null table simply means that no class has been
	// expanded yet.
	bool expanded (OrvaClass *k)
	{
		return acfg->generic_class_set && orvaeg_g_hash_table_lookup (acfg->generic_class_set, k);
	}
	void compile_all ()
	{
		// The length is read again on each pass, so instances that compile_method appends while
		// compiling are compiled by this same loop.
		for (guint32 i = 0; i < acfg->methods->len; ++i)
			compile_method (acfg, (OrvaMethod *) orvaeg_g_ptr_array_index (acfg->methods, i));
		// Symbols are given in a second pass, once all compiling is done, so that emitting a
		// caller can name any callee. Entries of cfgs can be null, for methods that were skipped
		// or failed to compile.
		for (int i = 0; i < acfg->cfgs_size; ++i) {
			OrvaCompile *cfg = (OrvaCompile *) acfg->cfgs [i];
			if (cfg)
				cfg->asm_symbol = get_debug_sym (cfg->method, "", acfg->method_label_hash);
		}
	}
};

// Takes metadata names in the global namespace: a generic type carries its arity, as in "Box`1".
// The class is initialised before it is returned, so callers can look up its members directly.
OrvaClass *
shapes_class (const char *name)
{
	OrvaClass *k = orva_class_from_name (shapes, "", name);
	EXPECT_NE (k, nullptr) << name;
	orva_class_init (k);
	return k;
}

// The default of -1 puts no condition on the parameter count: Id, which takes one parameter, is
// found both with -1 and with 1.
OrvaMethod *
method_of (OrvaClass *k, const char *name, int params = -1)
{
	OrvaMethod *m = orva_class_get_method_from_name (k, name, params);
	EXPECT_NE (m, nullptr) << name;
	return m;
}

// The address of the parameter stands in for a one-element argument array, so this fits only types
// with a single type parameter. The zeroed context leaves the method arguments null.
OrvaClass *
inflate (OrvaClass *gklass, OrvaType *arg)
{
	OrvaGenericContext ctx;
	memset (&ctx, 0, sizeof ctx);
	ctx.class_inst = orva_metadata_get_generic_inst (1, &arg);
	return orva_class_inflate_generic_class (gklass, &ctx);
}

// The counterpart for generic methods: the argument goes into method_inst and class_inst stays
// null.
OrvaMethod *
inflate_method (OrvaMethod *m, OrvaType *arg)
{
	OrvaGenericContext ctx;
	memset (&ctx, 0, sizeof ctx);
	ctx.method_inst = orva_metadata_get_generic_inst (1, &arg);
	return orva_class_inflate_generic_method (m, &ctx);
}

/* Cell<Cell<...<int>>> with n instances. */
OrvaClass *
nested_cell (int n)
{
	OrvaClass *box = shapes_class ("Cell`1");
	OrvaClass *k = orva_defaults.int32_class;
	// Wraps from the inside out: 0 gives plain int, 1 gives Cell<int> and 2 gives Cell<Cell<int>>.
	for (int i = 0; i < n; ++i)
		k = inflate (box, &k->byval_arg);
	return k;
}

// Returns the first method with this name, whatever its parameters. Walking the instance class
// gives its own inflated methods, which are the records the collector indexes.
OrvaMethod *
inflated_method_of (OrvaClass *k, const char *name)
{
	gpointer iter = NULL;
	while (OrvaMethod *m = orva_class_get_methods (k, &iter))
		if (!strcmp (m->name, name))
			return m;
	ADD_FAILURE () << name;
	return NULL;
}

TEST (AotCollect, MethodDefRowsTakeTheirRowIndexes)
{
	// Generic instances are switched off, so only the rows of the MethodDef table can end up in
	// the context.
	Context c (shapes, false, true);
	collect_methods (c.acfg);
	int rows = orva_image_get_table_rows (shapes, ORVA_TABLE_METHOD);
	ASSERT_GT (rows, 5);
	EXPECT_EQ (c.acfg->methods->len, (guint) rows);
	// With 6 rows, methods holds 6 entries while nmethods and method_index both stand at 7.
	EXPECT_EQ (c.acfg->nmethods, (guint) rows + 1);
	EXPECT_EQ (c.acfg->method_index, (guint) rows + 1);
	EXPECT_EQ (c.acfg->extra_methods->len, 0u);
	EXPECT_EQ (c.acfg->method_order->len, 0u);
	for (int i = 0; i < rows; ++i) {
		OrvaMethod *m = (OrvaMethod *) orvaeg_g_ptr_array_index (c.acfg->methods, i);
		EXPECT_EQ (c.index (m), (guint32) i + 1) << m->name;
		EXPECT_EQ (m->token, ORVA_TOKEN_METHOD_DEF | (guint32) (i + 1));
	}

	/* The first method added afterwards: index rows + 1; a second add keeps index and depth. */
	OrvaMethod *id_short = inflate_method (method_of (shapes_class ("Shapes"), "Id"), &orva_defaults.int16_class->byval_arg);
	add_extra_method_with_depth (c.acfg, id_short, 3);
	// The lookup returns one more than the index recorded in method_order. With 6 rows, the added
	// method is recorded as 7 and looked up as 8, so 7 is a lookup value that no method has.
	EXPECT_EQ (c.index (id_short), (guint32) rows + 2);
	EXPECT_EQ (c.depth (id_short), 3);
	// The first add wins: the greater depth given here neither replaces the stored 3 nor uses up
	// another index.
	add_extra_method_with_depth (c.acfg, id_short, 7);
	EXPECT_EQ (c.index (id_short), (guint32) rows + 2);
	EXPECT_EQ (c.depth (id_short), 3);
	EXPECT_EQ (c.acfg->nmethods, (guint) rows + 2);
	ASSERT_EQ (c.acfg->method_order->len, 1u);
	EXPECT_EQ (GPOINTER_TO_UINT (orvaeg_g_ptr_array_index (c.acfg->method_order, 0)), (guint) rows + 1);
}

TEST (AotCollect, InstancesOfMethodSpecsAndHeaders)
{
	OrvaClass *shapes_k = shapes_class ("Shapes");
	OrvaMethod *id = method_of (shapes_k, "Id");
	// Built once, outside the loop: the contexts below are asked about these same records, and
	// each has its own tables.
	OrvaMethod *id_int = inflate_method (id, &orva_defaults.int32_class->byval_arg);
	OrvaMethod *id_long = inflate_method (id, &orva_defaults.int64_class->byval_arg);
	OrvaMethod *id_string = inflate_method (id, &orva_defaults.string_class->byval_arg);
	OrvaClass *box_double = inflate (shapes_class ("Box`1"), &orva_defaults.double_class->byval_arg);
	OrvaClass *box_float = inflate (shapes_class ("Box`1"), &orva_defaults.single_class->byval_arg);

	/* name, full, no-instances; then whether each is present. */
	struct Row {
		bool full, no_instances;
		bool id_int, id_long, box_double_local, box_float_typespec;
	} rows [] = {
		{false, false, true, true, true, false},
		{true, false, true, true, true, true},
		{false, true, false, false, false, false},
	};
	// The rows cover a default compile, a full one, and one without instances. Box<float>
	// separates the first two: it is expanded only by the full compile.
	for (const Row &r : rows) {
		Context c (shapes, r.full, r.no_instances);
		collect_methods (c.acfg);
		SCOPED_TRACE (testing::Message () << "full " << r.full << " no-instances " << r.no_instances);
		EXPECT_EQ (c.index (id_int) != 0, r.id_int);
		EXPECT_EQ (c.index (id_long) != 0, r.id_long);
		/* A reference-type instance is compiled as shared code, never per instance. */
		EXPECT_EQ (c.index (id_string), 0u);
		EXPECT_EQ (c.expanded (box_double), r.box_double_local);
		EXPECT_EQ (c.expanded (box_float), r.box_float_typespec);
		if (r.id_int) {
			// Instances are numbered after all MethodDef rows, so an index within the row range
			// would collide with an ordinary method.
			EXPECT_GT (c.index (id_int), (guint32) orva_image_get_table_rows (shapes, ORVA_TABLE_METHOD));
			// Depth 0 marks an instance found while collecting, as opposed to one pulled in by the
			// code of another method.
			EXPECT_EQ (c.depth (id_int), 0);
		}
	}
}

TEST (AotCollect, NestingOfEightInstancesIsExpandedNineIsNot)
{
	struct {
		int n;
		bool too_deep;
	} rows [] = {{1, false}, {8, false}, {9, true}, {12, true}};
	for (auto &r : rows) {
		OrvaClass *k = nested_cell (r.n);
		// Answers true for a type nested too deeply. The rows put both sides of the limit to it, 8
		// and 9, besides a shallow and a much deeper case.
		EXPECT_EQ ((bool) check_type_depth (&k->byval_arg, 0), r.too_deep) << r.n;
		Context c (shapes, false, true);
		// The context has instances switched off, yet a class handed over directly is still
		// expanded: the option governs collecting and patches, not this call.
		add_generic_class_with_depth (c.acfg, k, 0, "test");
		EXPECT_EQ (c.expanded (k), !r.too_deep) << r.n;
		/* The instance's own methods come with it: Get at depth 1. */
		OrvaMethod *get = inflated_method_of (k, "Get");
		EXPECT_EQ (c.index (get) != 0, !r.too_deep) << r.n;
		if (!r.too_deep) {
			EXPECT_EQ (c.depth (get), 1);
		}
	}
}

TEST (AotCollect, TypeVariablesAndOpenInstancesAreNotExpanded)
{
	OrvaClass *box = shapes_class ("Box`1");
	// The generic definition counts as having type variables because of its own T, whereas a
	// closed nesting such as Cell<Cell<int>> does not.
	EXPECT_TRUE (has_type_vars (box));
	EXPECT_FALSE (has_type_vars (nested_cell (2)));
	EXPECT_FALSE (has_type_vars (orva_defaults.int32_class));
	Context c (shapes, false, true);
	add_generic_class_with_depth (c.acfg, box, 0, "test");
	EXPECT_FALSE (c.expanded (box));
	// Nothing was collected beforehand, so an empty list shows that the refused class left no
	// methods behind either.
	EXPECT_EQ (c.acfg->methods->len, 0u);
}

/* A compiled method at a depth whose code calls Box<short>.Get. */
TEST (AotCollect, ReferencedInstancesStopAtDepth32)
{
	OrvaClass *box_short = inflate (shapes_class ("Box`1"), &orva_defaults.int16_class->byval_arg);
	OrvaMethod *get = inflated_method_of (box_short, "Get");
	struct {
		int depth;
		bool added;
	} rows [] = {{0, true}, {31, true}, {32, false}, {40, false}};
	for (auto &r : rows) {
		Context c (shapes, false, false);
		c.acfg->aot_opts.log_generics = TRUE;
		// A zeroed compile result with a single patch stands in for compiled code. The zeroing
		// also ends the patch list, since next is null.
		OrvaCompile cfg;
		memset (&cfg, 0, sizeof cfg);
		OrvaJumpInfo ji;
		memset (&ji, 0, sizeof ji);
		ji.type = ORVA_PATCH_INFO_METHOD;
		ji.data.method = get;
		cfg.patch_info = &ji;
		// The log option prints to standard output, so it is captured around this one call and
		// later compared with what was added.
		testing::internal::CaptureStdout ();
		add_referenced_patches (c.acfg, &cfg, r.depth);
		std::string log = testing::internal::GetCapturedStdout ();
		EXPECT_EQ (c.index (get) != 0, r.added) << r.depth;
		EXPECT_EQ (c.expanded (box_short), r.added) << r.depth;
		// A refused reference must be silent too: neither the class nor the method may leave a
		// line in the log.
		if (!r.added) {
			EXPECT_EQ (log, "");
			continue;
		}
		// An instance sits one level below the code that refers to it. From depth 31, Get lands at
		// 32, where its own references are no longer followed, so generic code that keeps creating
		// deeper instances comes to an end.
		EXPECT_EQ (c.depth (get), r.depth + 1);
		// The indentation grows with depth: 5 spaces at depth 0 and 36 at depth 31. The search
		// includes the preceding newline, so the match has to be a whole indentation and not the
		// tail of a longer one.
		std::string expect = std::string (r.depth + 5, ' ') + "Adding generic instance ";
		EXPECT_NE (log.find ("\n" + expect), std::string::npos) << log;
		EXPECT_NE (log.find ("[method]"), std::string::npos) << log;
	}

	/* "no-instances" adds nothing from compiled code either. */
	Context c (shapes, false, true);
	OrvaCompile cfg;
	memset (&cfg, 0, sizeof cfg);
	OrvaJumpInfo ji;
	memset (&ji, 0, sizeof ji);
	ji.type = ORVA_PATCH_INFO_METHOD;
	ji.data.method = get;
	cfg.patch_info = &ji;
	add_referenced_patches (c.acfg, &cfg, 0);
	EXPECT_EQ (c.index (get), 0u);
}

TEST (AotCollect, FullWrappersSkipPrivateImplementationDetails)
{
	Context c (shapes, true, false);
	collect_methods (c.acfg);

	OrvaClass *pair = shapes_class ("Pair");
	EXPECT_TRUE (can_marshal_struct (pair));
	// Asking for the wrapper again returns the record that was collected, which is what lets the
	// pointer lookup find it.
	EXPECT_NE (c.index (orva_marshal_get_struct_to_ptr (pair)), 0u);
	EXPECT_NE (c.index (orva_marshal_get_ptr_to_struct (pair)), 0u);

	OrvaClass *pid = orva_class_from_name (shapes, "", "<PrivateImplementationDetails>");
	ASSERT_NE (pid, nullptr);
	gpointer iter = NULL;
	int nested_valuetypes = 0;
	while (OrvaClass *n = orva_class_get_nested_types (pid, &iter)) {
		if (!n->valuetype)
			continue;
		nested_valuetypes++;
		// Rules out the other explanation: these types could be marshalled, so it is the enclosing
		// class that keeps their wrappers out.
		ASSERT_TRUE (can_marshal_struct (n)) << n->name;
		EXPECT_EQ (c.index (orva_marshal_get_struct_to_ptr (n)), 0u) << n->name;
		EXPECT_EQ (c.index (orva_marshal_get_ptr_to_struct (n)), 0u) << n->name;
	}
	// Without this check, the loop would pass even if it met no value type at all.
	EXPECT_GT (nested_valuetypes, 0);

	/* The callback's wrapper, exported under its name; every added wrapper is an extra method. */
	OrvaMethod *cb = method_of (shapes_class ("Shapes"), "Callback", 1);
	OrvaMethod *wrapper = orva_marshal_get_managed_wrapper (cb, shapes_class ("IntCallback"), 0);
	ASSERT_NE (c.index (wrapper), 0u);
	EXPECT_STREQ ((const char *) orvaeg_g_hash_table_lookup (c.acfg->export_names, wrapper), "shapes_callback");
	// Methods without a wrapper type are passed over here, because MethodDef rows are not entered
	// in extra_methods.
	for (guint32 i = 0; i < c.acfg->methods->len; ++i) {
		OrvaMethod *m = (OrvaMethod *) orvaeg_g_ptr_array_index (c.acfg->methods, i);
		if (!m->wrapper_type)
			continue;
		bool in_extra = false;
		for (guint32 j = 0; j < c.acfg->extra_methods->len && !in_extra; ++j)
			in_extra = orvaeg_g_ptr_array_index (c.acfg->extra_methods, j) == m;
		EXPECT_TRUE (in_extra) << m->name;
	}
}

TEST (AotCollect, SymbolNames)
{
	// The accepted names begin with a letter or underscore; digits and dots are fine only after
	// that. The refused ones hold characters such as a newline, a quote or a semicolon, which
	// would end or change a line of assembly if written into it.
	struct {
		const char *name;
		bool ok;
	} rows [] = {{"shapes_callback", true}, {"_a.b9", true}, {"A", true}, {"", false}, {"9a", false},
	        {"a\nb", false}, {"a\"b", false}, {"a b", false}, {".a", false}, {"a$b", false}, {"a;b", false}};
	for (auto &r : rows)
		EXPECT_EQ ((bool) orva_aot_is_symbol_name (r.name), r.ok) << r.name;
}

/* ------------------------------------------------------------------------------------------
 * Compiling and writing code.
 * ---------------------------------------------------------------------------------------- */

std::string
emitted_text (OrvaAotCompile *acfg, OrvaCompile *cfg)
{
	// An array, not a pointer to a literal, because mkstemp replaces the X characters in place.
	char path [] = "/tmp/aot-method-XXXXXX";
	int fd = mkstemp (path);
	EXPECT_GE (fd, 0);
	FILE *fp = fdopen (fd, "w+");
	acfg->w = img_writer_create (fp, FALSE, ORVA_IMG_WRITER_ELF);
	img_writer_emit_start (acfg->w);
	img_writer_emit_section_change (acfg->w, ".text", 0);
	emit_and_reloc_code (acfg, cfg->method, cfg->native_code, cfg->code_len, cfg->patch_info, FALSE, NULL);
	// The text is read back by path, so it must be written out and the writer destroyed before the
	// file is opened again.
	img_writer_emit_writeout (acfg->w);
	img_writer_destroy (acfg->w);
	// Cleared so that neither a later emission nor the freeing of the context sees a writer that
	// is gone.
	acfg->w = NULL;
	std::string text;
	FILE *in = fopen (path, "r");
	char buf [4096];
	size_t n;
	while ((n = fread (buf, 1, sizeof buf, in)) > 0)
		text.append (buf, n);
	fclose (in);
	unlink (path);
	return text;
}

// A null result means that the method was never compiled or its compilation failed; the
// expectation records this, and callers that go on to use the result assert it themselves.
OrvaCompile *
compiled (Context &c, OrvaMethod *m)
{
	OrvaCompile *cfg = (OrvaCompile *) orvaeg_g_hash_table_lookup (c.acfg->method_to_cfg, m);
	EXPECT_NE (cfg, nullptr) << m->name;
	return cfg;
}

TEST (AotMethod, CallsAreDirectThroughThePltOrTheGot)
{
	OrvaClass *shapes_k = shapes_class ("Shapes");
	OrvaMethod *closed = method_of (shapes_k, "Closed", 0);
	OrvaMethod *id_int = inflate_method (method_of (shapes_k, "Id"), &orva_defaults.int32_class->byval_arg);
	OrvaMethod *main = method_of (shapes_k, "Main", 0);
	OrvaMethod *use_box = method_of (shapes_k, "UseBox", 0);

	// Direct calls are expected only in the first row; turning on either option alone is enough to
	// send the same call through the PLT.
	struct {
		bool no_direct_calls, soft_debug;
		bool direct;
	} rows [] = {{false, false, true}, {true, false, false}, {false, true, false}};
	for (auto &r : rows) {
		Context c (shapes, false, false);
		// Set before collecting and compiling, so that the whole run sees them.
		c.acfg->aot_opts.no_direct_calls = r.no_direct_calls;
		c.acfg->aot_opts.soft_debug = r.soft_debug;
		collect_methods (c.acfg);
		c.compile_all ();
		OrvaCompile *callee = compiled (c, id_int);
		OrvaCompile *caller = compiled (c, closed);
		ASSERT_TRUE (callee && caller);
		// This and the next check pin down properties of the fixture: Id<int> reads no GOT slot,
		// and its class has no strict static initialisation that a direct call would have to
		// trigger.
		EXPECT_FALSE (callee->has_got_slots);
		EXPECT_TRUE (shapes_k->flags & TYPE_ATTRIBUTE_BEFORE_FIELD_INIT);
		std::string text = emitted_text (c.acfg, caller);
		// An x86 call stores its distance from the end of its 4-byte operand, while the dot is the
		// address of the operand's start. With the operand at 0x100 and the callee at 0x200, the
		// stored value is 0x200 - 0x100 - 4 = 0xFC, and 0x104 + 0xFC gives 0x200.
		std::string direct = std::string (callee->asm_symbol) + " - . -4";
		SCOPED_TRACE (text);
		EXPECT_EQ (text.find (direct) != std::string::npos, r.direct);
		// PLT symbols contain "_p_", so the direct row must show none anywhere in the text of this
		// caller.
		EXPECT_EQ (text.find ("_p_") != std::string::npos, !r.direct);
		EXPECT_EQ (c.acfg->stats.direct_calls > 0, r.direct);

		/* A callee that reads GOT slots (it allocates) is reached through its PLT entry. */
		OrvaCompile *box_cfg = compiled (c, use_box);
		ASSERT_NE (box_cfg, nullptr);
		EXPECT_TRUE (box_cfg->has_got_slots);
		// Main calls UseBox, so its text shows how that callee is reached. This holds in all three
		// rows, even where direct calls are allowed.
		std::string main_text = emitted_text (c.acfg, compiled (c, main));
		EXPECT_EQ (main_text.find (std::string (box_cfg->asm_symbol) + " - ."), std::string::npos) << main_text;
		EXPECT_NE (main_text.find ("_p_"), std::string::npos) << main_text;
	}
}

TEST (AotMethod, AbstractPInvokeAndInternalCallsAreNeverCompiled)
{
	Context c (shapes, false, true);
	// Turned on to show that these methods pass without a message: having no managed body to
	// compile is not reported as a skip.
	c.acfg->aot_opts.print_skipped_methods = TRUE;
	OrvaMethod *abstract_m = method_of (shapes_class ("Shape"), "Area", 0);
	OrvaMethod *icall = method_of (orva_defaults.array_class, "GetGenericValueImpl", 2);
	ASSERT_TRUE (abstract_m && icall);
	ASSERT_TRUE (abstract_m->flags & METHOD_ATTRIBUTE_ABSTRACT);
	ASSERT_TRUE (icall->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL);
	OrvaMethod *pinvoke = method_of (shapes_class ("Shapes"), "Abs", 1);
	ASSERT_TRUE (pinvoke->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL);
	for (OrvaMethod *m : {abstract_m, icall, pinvoke}) {
		add_extra_method_with_depth (c.acfg, m, 0);
		testing::internal::CaptureStdout ();
		compile_method (c.acfg, m);
		EXPECT_EQ (testing::internal::GetCapturedStdout (), "") << m->name;
		EXPECT_EQ (orvaeg_g_hash_table_lookup (c.acfg->method_to_cfg, m), nullptr) << m->name;
	}
	// They are turned away before being counted, unlike the methods of generic definitions further
	// down, which count as attempts.
	EXPECT_EQ (c.acfg->stats.mcount, 0);
}

} // namespace

namespace {

/* Methods of an open generic definition cannot be compiled without shared code: a JIT failure,
 * printed with "print-skipped" and left out of the image, never an abort. */
TEST (AotMethod, GenericDefinitionsAreJitFailures)
{
	Context c (shapes, false, true);
	c.acfg->aot_opts.print_skipped_methods = TRUE;
	struct {
		OrvaMethod *m;
		const char *line;
	} rows [] = {
		{method_of (shapes_class ("Box`1"), "Get", 0), "Skip (JIT failure): Box`1:Get ()\n"},
		{method_of (shapes_class ("Cell`1"), "Get", 0), "Skip (JIT failure): Cell`1:Get ()\n"},
		{method_of (shapes_class ("Shapes"), "Id", 1), "Skip (JIT failure): Shapes:Id<T> (T)\n"},
	};
	// The whole output is compared, so each failure must print exactly one line, with the type
	// parameters and parameter types in that form.
	for (auto &r : rows) {
		add_extra_method_with_depth (c.acfg, r.m, 0);
		testing::internal::CaptureStdout ();
		compile_method (c.acfg, r.m);
		EXPECT_EQ (testing::internal::GetCapturedStdout (), r.line);
		EXPECT_EQ (orvaeg_g_hash_table_lookup (c.acfg->method_to_cfg, r.m), nullptr);
	}
	// All three count as methods tried and none as compiled.
	EXPECT_EQ (c.acfg->stats.mcount, 3);
	EXPECT_EQ (c.acfg->stats.ccount, 0);
}

} // namespace

namespace {

/* The back end's ahead-of-time trampolines as named trampolines of an image: every address is a GOT
 * entry (the "_p" record counts them), and the host assembler takes the text. */
TEST (AotMethod, NamedTrampolinesOfTheBackEndAssemble)
{
	struct Row {
		const char *what;
		OrvaTrampInfo *info;
		guint32 got_entries; /* named entries, besides the GOT base */
	};
	// A row pairs a trampoline with the number of named addresses its code loads. The info pointer
	// is reset to null before each creation, so a creator that left it unset is caught by the
	// assertion in the loop instead of passing with the previous trampoline.
	std::vector<Row> rows;
	OrvaTrampInfo *info = NULL;
	orva_arch_create_generic_trampoline (ORVA_TRAMPOLINE_JIT, &info, TRUE);
	rows.push_back ({"generic jit", info, 3});
	info = NULL;
	orva_arch_create_generic_trampoline (ORVA_TRAMPOLINE_AOT_PLT, &info, TRUE);
	rows.push_back ({"generic aot plt", info, 3});
	info = NULL;
	orva_arch_create_rgctx_lazy_fetch_trampoline (3, &info, TRUE);
	rows.push_back ({"rgctx lazy fetch", info, 1});
	info = NULL;
	orva_arch_create_generic_class_init_trampoline (&info, TRUE);
	rows.push_back ({"generic class init", info, 1});
	info = NULL;
	orva_arch_create_monitor_enter_trampoline (&info, TRUE);
	rows.push_back ({"monitor enter", info, 1});
	info = NULL;
	orva_arch_create_monitor_exit_trampoline (&info, TRUE);
	rows.push_back ({"monitor exit", info, 1});
	info = NULL;
	orva_arch_get_throw_exception (&info, TRUE);
	rows.push_back ({"throw", info, 1});
	info = NULL;
	orva_arch_get_rethrow_exception (&info, TRUE);
	rows.push_back ({"rethrow", info, 1});
	info = NULL;
	orva_arch_get_throw_corlib_exception (&info, TRUE);
	rows.push_back ({"throw corlib", info, 1});

	char dir [] = "/tmp/aot-tramp-XXXXXX";
	ASSERT_NE (mkdtemp (dir), nullptr);
	std::string s = std::string (dir) + "/t.s", o = std::string (dir) + "/t.o";
	Context c (shapes);
	FILE *fp = fopen (s.c_str (), "w");
	c.acfg->w = img_writer_create (fp, FALSE, ORVA_IMG_WRITER_ELF);
	img_writer_emit_start (c.acfg->w);
	for (Row &r : rows) {
		ASSERT_NE (r.info, nullptr) << r.what;
		// Counts the patches by kind; a true comparison adds 1. The GOT base must occur exactly
		// once, and is kept apart from the named entries because it takes no slot in the record.
		guint32 named = 0, got_base = 0;
		for (OrvaJumpInfo *ji = r.info->ji; ji; ji = ji->next) {
			named += ji->type == ORVA_PATCH_INFO_JIT_ICALL_ADDR;
			got_base += ji->type == ORVA_PATCH_INFO_GOT_OFFSET;
		}
		EXPECT_EQ (named, r.got_entries) << r.what;
		EXPECT_EQ (got_base, 1u) << r.what;
		// Offset 0 of the blob is not used for a record, so while the blob is still empty the
		// first description starts at 1; after that, each one starts where the blob ended.
		guint32 blob_before = c.acfg->blob_len ? c.acfg->blob_len : 1;
		emit_trampoline_full (c.acfg, r.info, TRUE);
		/* The description: the count of GOT entries (the base is not one), then their slots. */
		const guint8 *end = NULL;
		// decode_value moves end past what it read, so the loop below goes on with the slot
		// numbers. With 3 entries, four values are read in all.
		EXPECT_EQ (decode_value (c.acfg->blob + blob_before, &end), r.got_entries) << r.what;
		for (guint32 k = 0; k < r.got_entries; ++k)
			EXPECT_GE (decode_value (end, &end), 4u) << r.what;
		// Shows that the record holds nothing beyond the count and the slots.
		EXPECT_EQ (end, c.acfg->blob + c.acfg->blob_len) << r.what;
	}
	// Defines the GOT that the trampolines refer to, at 4 bytes a slot. This has to wait until all
	// of them are emitted, since each may raise got_offset: a final value of 20 reserves 80 bytes.
	img_writer_emit_section_change (c.acfg->w, ".bss", 0);
	img_writer_emit_label (c.acfg->w, c.acfg->got_symbol);
	img_writer_emit_zero_bytes (c.acfg->w, 4 * (int) c.acfg->got_offset);
	img_writer_emit_writeout (c.acfg->w);
	img_writer_destroy (c.acfg->w);
	c.acfg->w = NULL;
	// Assembles for 32-bit x86. Error output is merged into the pipe, so that a failure shows the
	// assembler's own messages.
	std::string cmd = "as --32 -o " + o + " " + s + " 2>&1";
	FILE *p = popen (cmd.c_str (), "r");
	std::string out;
	char buf [512];
	while (fgets (buf, sizeof buf, p))
		out += buf;
	EXPECT_EQ (pclose (p), 0) << out;
	/* Each trampoline and its record are global symbols. */
	std::string nm = "nm " + o;
	p = popen (nm.c_str (), "r");
	std::string syms;
	while (fgets (buf, sizeof buf, p))
		syms += buf;
	pclose (p);
	// In nm output, capital letters mark global symbols: T for code, R for read-only data. The
	// leading space and the closing newline make the match exact, so the "_p" record cannot stand
	// in for the trampoline itself.
	for (const char *sym : {" T _generic_trampoline_jit\n", " R _generic_trampoline_jit_p\n", " T _monitor_enter_trampoline\n",
	             " T _generic_class_init_trampoline\n", " T _throw_exception\n", " T _rethrow_exception\n",
	             " T _throw_corlib_exception\n"})
		EXPECT_NE (syms.find (sym), std::string::npos) << sym << syms;
	// Both files go first, because rmdir removes only an empty directory.
	unlink (s.c_str ());
	unlink (o.c_str ());
	rmdir (dir);
}

} // namespace

namespace {

/* With "direct-pinvoke" a P/Invoke's wrapper calls the import symbol directly, but only when the
 * ImplMap name is a symbol name; another name goes through the PLT and never reaches the text. */
TEST (AotMethod, DirectPInvokeTakesOnlySymbolNames)
{
	// "Abs" imports a name that may be written as a symbol and "BadAbs" one that may not, so only
	// the first can ever be called directly.
	struct {
		const char *method;
		bool direct;
	} rows [] = {{"Abs", true}, {"BadAbs", false}};
	for (auto &r : rows) {
		for (bool direct_pinvoke : {false, true}) {
			Context c (shapes, false, true);
			c.acfg->aot_opts.direct_pinvoke = direct_pinvoke;
			// Set in both rounds, so that direct_pinvoke is the only option that differs between
			// them.
			c.acfg->aot_opts.static_link = TRUE;
			OrvaMethod *wrapper = orva_marshal_get_native_wrapper (method_of (shapes_class ("Shapes"), r.method, 1), TRUE, TRUE);
			add_extra_method_with_depth (c.acfg, wrapper, 0);
			c.compile_all ();
			OrvaCompile *cfg = compiled (c, wrapper);
			ASSERT_NE (cfg, nullptr) << r.method;
			std::string text = emitted_text (c.acfg, cfg);
			SCOPED_TRACE (text);
			bool is_direct = direct_pinvoke && r.direct;
			// The newlines on both sides demand a line of its own, so a longer symbol that merely
			// begins with "abs" does not count.
			EXPECT_EQ (text.find ("\ncall abs\n") != std::string::npos, is_direct) << r.method;
			// PLT entries are kept in one table per patch kind, and the table is null until its
			// first entry. A direct call must leave it without entries; otherwise the single call
			// makes exactly one.
			OrvaegHashTable *icall_plt = c.acfg->patch_to_plt_entry [ORVA_PATCH_INFO_ICALL_ADDR];
			EXPECT_EQ (icall_plt ? orvaeg_g_hash_table_size (icall_plt) : 0u, is_direct ? 0u : 1u) << r.method;
			EXPECT_EQ (text.find ("injected"), std::string::npos);
		}
	}
}

} // namespace

namespace {

/* Without "full" the core library still gets its instances over the twelve primitive types, and the
 * comparers behind Comparer<T> and EqualityComparer<T> only with "full". */
TEST (AotCollect, CoreLibraryInstances)
{
	OrvaImage *corlib = orva_defaults.corlib;
	// Looks up a generic definition in the core library, where the expectation only records a
	// failure and does not stop the test.
	auto generic = [&] (const char *name) {
		OrvaClass *k = orva_class_from_name (corlib, "System.Collections.Generic", name);
		EXPECT_NE (k, nullptr) << name;
		return k;
	};
	OrvaType *t_int = &orva_defaults.int32_class->byval_arg;
	OrvaType *t_bool = &orva_defaults.boolean_class->byval_arg;
	// This context is over the core library and not the fixture, with instances allowed but
	// without "full".
	Context c (corlib, false, false);
	collect_methods (c.acfg);
	// These are inflated after collecting, and are still found because the same arguments lead to
	// the same class record. The last row takes a fixture type as its argument and must not be
	// found.
	struct {
		OrvaClass *k;
		bool expanded;
	} rows [] = {
		{inflate (generic ("GenericComparer`1"), t_int), true},
		{inflate (generic ("GenericEqualityComparer`1"), t_bool), true},
		{inflate (generic ("IList`1"), &orva_defaults.char_class->byval_arg), true},
		{inflate (generic ("IEnumerable`1"), &orva_defaults.double_class->byval_arg), true},
		/* a type the core library cannot know */
		{inflate (generic ("GenericComparer`1"), &shapes_class ("Pair")->byval_arg), false},
	};
	for (auto &r : rows)
		EXPECT_EQ (c.expanded (r.k), r.expanded) << r.k->name;
	/* The array helpers behind IList<int>: Array's InternalArray__ methods for int. */
	guint32 helpers = 0;
	for (guint32 i = 0; i < c.acfg->methods->len; ++i) {
		OrvaMethod *m = (OrvaMethod *) orvaeg_g_ptr_array_index (c.acfg->methods, i);
		// 15 is the length of "InternalArray__", so only the prefix is compared. The is_inflated
		// test leaves out the generic definitions, which are in the list anyway as MethodDef rows.
		if (m->klass == orva_defaults.array_class && !strncmp (m->name, "InternalArray__", 15) && m->is_inflated)
			helpers++;
	}
	// More than 12 are required, so a single helper for each primitive type would not be enough.
	EXPECT_GT (helpers, 12u);
}

} // namespace

namespace {

/* Besides calls, compiled code's vtable and static-field patches bring their instances: a class
 * whose vtable the code needs is expanded at depth + 5, the static constructor of a generic class
 * whose static field the code reads is added at depth + 1. */
TEST (AotCollect, VtableAndStaticFieldPatchesAddInstances)
{
	OrvaClass *box_byte = inflate (shapes_class ("Box`1"), &orva_defaults.byte_class->byval_arg);
	OrvaClass *counter_short = inflate (shapes_class ("Counter`1"), &orva_defaults.int16_class->byval_arg);
	orva_class_init (counter_short);
	OrvaClassField *count = NULL;
	gpointer iter = NULL;
	// The loop has no early exit, so iter runs to the end of the fields and count keeps the match.
	while (OrvaClassField *f = orva_class_get_fields (counter_short, &iter))
		if (!strcmp (f->name, "Count"))
			count = f;
	ASSERT_NE (count, nullptr);
	OrvaMethod *cctor = orva_class_get_method_from_name (counter_short, ".cctor", 0);
	ASSERT_NE (cctor, nullptr);

	// The same limit as for method patches: 31 is the last depth whose references are followed,
	// and 32 is refused for both kinds of patch.
	for (int depth : {0, 31, 32}) {
		Context c (shapes, false, false);
		c.acfg->aot_opts.log_generics = TRUE;
		OrvaJumpInfo vt, sf;
		memset (&vt, 0, sizeof vt);
		memset (&sf, 0, sizeof sf);
		vt.type = ORVA_PATCH_INFO_VTABLE;
		vt.data.klass = box_byte;
		// Chains the two patches, the vtable first; the zeroed sf ends the list. The order matters
		// for the log check below, which expects the vtable's line at the very start.
		vt.next = &sf;
		sf.type = ORVA_PATCH_INFO_SFLDA;
		sf.data.field = count;
		OrvaCompile cfg;
		memset (&cfg, 0, sizeof cfg);
		cfg.patch_info = &vt;
		testing::internal::CaptureStdout ();
		add_referenced_patches (c.acfg, &cfg, depth);
		std::string log = testing::internal::GetCapturedStdout ();
		bool added = depth < 32;
		EXPECT_EQ (c.expanded (box_byte), added) << depth;
		EXPECT_EQ (c.index (cctor) != 0, added) << depth;
		// Nothing more to check at depth 32: the static constructor was not added, so it has no
		// depth and no log line.
		if (!added)
			continue;
		EXPECT_EQ (c.depth (cctor), depth + 1);
		std::string vt_line = std::string (depth + 5, ' ') + "Adding generic instance ";
		// Compares from position 0, so the first thing printed must be this line, with 5 spaces at
		// depth 0 or 36 at depth 31.
		EXPECT_EQ (log.compare (0, vt_line.size (), vt_line), 0) << log;
		EXPECT_NE (log.find ("[vtable]"), std::string::npos) << log;
	}
}

} // namespace
