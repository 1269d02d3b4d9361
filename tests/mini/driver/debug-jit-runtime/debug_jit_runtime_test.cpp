// The JIT's debug information over real compiles: the blob of a compiled method registers the
// same record in another domain, the variable dump names `this', the parameters and the locals
// whatever the optimisations, and with a line table the sequence points stand at its rows.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <set>

#include <string>
#include <vector>

#include "metadata/debug-profiler/debug-orva-symfile.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/loader/assembly.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "mini/driver/compile-driver.h"
#include "mini/driver/debug-jit.h"
#include "mini/driver/jit-options.h"
#include "mini/driver/jit-startup.h"

namespace {

OrvaDomain *root;

class RuntimeStart : public testing::Environment {
public:
	void SetUp () override
	{
		orva_debug_init (ORVA_DEBUG_FORMAT_ORVA);
		root = orva_jit_init_version ("debug-jit", "v2.0.50727");
		ASSERT_NE (root, nullptr);
	}
};

testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

OrvaMethod *
holder_method (const char *name, int params)
{
	static OrvaImage *image;
	if (!image) {
		OrvaImageOpenStatus status;
		OrvaAssembly *assembly = orva_assembly_open (DEBUG_VARS_DLL, &status);
		EXPECT_NE (assembly, nullptr) << DEBUG_VARS_DLL;
		if (!assembly)
			return nullptr;
		image = orva_assembly_get_image (assembly);
	}
	OrvaClass *klass = orva_class_from_name (image, "", "Holder");
	EXPECT_NE (klass, nullptr);
	OrvaMethod *m = klass ? orva_class_get_method_from_name (klass, name, params) : nullptr;
	EXPECT_NE (m, nullptr) << name;
	return m;
}

std::vector<std::pair<guint32, guint32>>
lines_of (const OrvaDebugMethodJitInfo *jit)
{
	std::vector<std::pair<guint32, guint32>> v;
	for (guint32 i = 0; i < jit->num_line_numbers; ++i)
		v.push_back ({ jit->line_numbers [i].il_offset, jit->line_numbers [i].native_offset });
	return v;
}

void
expect_same_var (const OrvaDebugVarInfo *a, const OrvaDebugVarInfo *b, const char *what)
{
	ASSERT_EQ (a == nullptr, b == nullptr) << what;
	if (!a)
		return;
	EXPECT_EQ (a->index, b->index) << what;
	EXPECT_EQ (a->offset, b->offset) << what;
}

TEST (DebugJitRuntime, ABlobRegistersTheSameRecordInAnotherDomain)
{
	OrvaMethod *method = holder_method ("Sum", 2);
	ASSERT_NE (method, nullptr);
	OrvaCompile *cfg = mini_method_compile (method, default_opt, root, 0, 0);
	ASSERT_EQ (cfg->exception_type, 0);
	guint8 *blob = nullptr;
	guint32 len = 0;
	orva_debug_serialize_debug_info (cfg, &blob, &len);
	ASSERT_GT (len, 0u);

	OrvaDebugMethodJitInfo *here = orva_debug_find_method (method, root);
	ASSERT_NE (here, nullptr);
	EXPECT_GT (here->num_line_numbers, 1u);
	ASSERT_NE (here->this_var, nullptr);
	EXPECT_EQ (here->num_params, 2u);
	EXPECT_EQ (here->num_locals, 3u);

	OrvaDomain *other = orva_domain_create ();
	ASSERT_NE (other, nullptr);
	EXPECT_EQ (orva_debug_find_method (method, other), nullptr);
	// Every truncation registers nothing; the whole blob registers the record.
	for (guint32 n = 0; n < len; ++n)
		orva_debug_add_aot_method (other, method, (guint8 *) here->code_start, blob, n);
	EXPECT_EQ (orva_debug_find_method (method, other), nullptr);
	orva_debug_add_aot_method (other, method, (guint8 *) here->code_start, blob, len);
	OrvaDebugMethodJitInfo *there = orva_debug_find_method (method, other);
	ASSERT_NE (there, nullptr);
	EXPECT_EQ (there->code_start, here->code_start);
	EXPECT_EQ (there->code_size, here->code_size);
	EXPECT_EQ (there->prologue_end, here->prologue_end);
	EXPECT_EQ (there->epilogue_begin, here->epilogue_begin);
	EXPECT_EQ (lines_of (there), lines_of (here));
	expect_same_var (there->this_var, here->this_var, "this");
	ASSERT_EQ (there->num_params, here->num_params);
	for (guint32 i = 0; i < here->num_params; ++i)
		expect_same_var (&there->params [i], &here->params [i], "parameter");
	ASSERT_EQ (there->num_locals, here->num_locals);
	for (guint32 i = 0; i < here->num_locals; ++i)
		expect_same_var (&there->locals [i], &here->locals [i], "local");
	expect_same_var (there->gsharedvt_info_var, here->gsharedvt_info_var, "gsharedvt info");
	orva_debug_free_method_jit_info (here);
	orva_debug_free_method_jit_info (there);
	orvaeg_g_free (blob);
	orva_destroy_compile (cfg);
}

// Line entries are differences: IL 10 then 4 is +10 then -6 (five bytes), and decodes back.
TEST (DebugJitRuntime, ALineTableGoingBackDecodesBack)
{
	OrvaMethod *method = holder_method ("Twice", 1);
	ASSERT_NE (method, nullptr);
	std::vector<guint8> blob = { 0x40, 0x03, 0x50, 0x03 }; // epilogue, prologue end, size, x in register 3
	for (int i = 0; i < 2; ++i) // the locals, dead
		blob.insert (blob.end (), { 0xFF, 0x30, 0x00, 0x00, 0x00 });
	blob.insert (blob.end (), { 0x00, 0x02, 0x0A, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFA, 0x04 });
	OrvaDomain *other = orva_domain_create ();
	static guint8 code [0x50];
	orva_debug_add_aot_method (other, method, code, blob.data (), (guint32) blob.size ());
	OrvaDebugMethodJitInfo *jit = orva_debug_find_method (method, other);
	ASSERT_NE (jit, nullptr);
	std::vector<std::pair<guint32, guint32>> want = { { 10, 5 }, { 4, 9 } };
	EXPECT_EQ (lines_of (jit), want);
	EXPECT_EQ (jit->params [0].index, 3u);
	EXPECT_EQ (jit->locals [1].index, 0x30000000u);
	orva_debug_free_method_jit_info (jit);
}

std::string
printed_vars (gpointer code, gboolean only_arguments)
{
	testing::internal::CaptureStdout ();
	orva_debug_print_vars (code, only_arguments);
	fflush (stdout);
	return testing::internal::GetCapturedStdout ();
}

// The variable dump of compiled code: `this' and the parameters by name, then the locals, each
// line with its place. A process compiles the method once, so each optimisation level is a test.
void
print_vars_of_sum (guint32 opt)
{
	OrvaMethod *method = holder_method ("Sum", 2);
	ASSERT_NE (method, nullptr);
	OrvaObject *ex = nullptr;
	gpointer code = orva_jit_compile_method_with_opt (method, opt, &ex);
	ASSERT_NE (code, nullptr);
	std::string args = printed_vars ((guint8 *) code + 1, TRUE);
	std::string locals = printed_vars ((guint8 *) code + 1, FALSE);
	const char *place = "( in register %[a-z]+| in memory: base register %[a-z]+ \\+ -?[0-9]+| dead)\n";
	EXPECT_TRUE (testing::internal::RE::FullMatch (args,
	        std::string ("Arg this \\(0\\)") + place + "Arg a \\(0\\)" + place + "Arg b \\(1\\)" + place))
	        << args;
	EXPECT_TRUE (testing::internal::RE::FullMatch (locals,
	        std::string ("Local  \\(0\\)") + place + "Local  \\(1\\)" + place + "Local  \\(2\\)" + place))
	        << locals;
	if (opt == 0) { // every variable keeps its frame slot
		EXPECT_EQ ((args + locals).find ("in register"), std::string::npos) << args << locals;
		EXPECT_EQ ((args + locals).find ("dead"), std::string::npos) << args << locals;
	}
	// An address outside compiled code prints nothing.
	EXPECT_EQ (printed_vars ((gpointer) &print_vars_of_sum, TRUE), "");
}

TEST (DebugJitRuntime, PrintVarsShowsThisParametersAndLocals)
{
	print_vars_of_sum (default_opt);
}

TEST (DebugJitRuntime, PrintVarsShowsThisParametersAndLocalsWithoutOptimisations)
{
	print_vars_of_sum (0);
}

// With a line table the points are symbolic: one at each row's IL offset, none elsewhere, plus
// the method's entry and exit markers.
TEST (DebugJitRuntime, SequencePointsStandAtTheLineTableRows)
{
	mini_get_debug_options ()->gen_seq_points = TRUE;
	OrvaMethod *method = holder_method ("Sum", 2);
	ASSERT_NE (method, nullptr);
	OrvaDebugMethodInfo *minfo = orva_debug_lookup_method (method);
	ASSERT_NE (minfo, nullptr) << "no line table read from the fixture's .kdx";
	OrvaCompile *cfg = mini_method_compile (method, default_opt, root, 0, 0);
	ASSERT_EQ (cfg->exception_type, 0);
	guint32 code_size = cfg->header->code_size;

	int n = 0;
	int *il_offsets = nullptr, *lines = nullptr;
	orva_debug_symfile_get_line_numbers_full (minfo, NULL, NULL, &n, &il_offsets, &lines, NULL, NULL, NULL, NULL);
	std::set<guint32> rows;
	for (int i = 0; i < n; ++i)
		if ((guint32) il_offsets [i] < code_size)
			rows.insert ((guint32) il_offsets [i]);
	orvaeg_g_free (il_offsets);
	orvaeg_g_free (lines);
	ASSERT_GE (rows.size (), 3u); // the braces and the statements

	std::set<guint32> placed;
	int entries = 0, exits = 0;
	ASSERT_NE (cfg->seq_point_insts, nullptr);
	for (guint32 i = 0; i < cfg->seq_point_insts->len; ++i) {
		OrvaInst *ins = (OrvaInst *) orvaeg_g_ptr_array_index (cfg->seq_point_insts, i);
		guint32 il = (guint32) ins->inst_imm;
		if (il == 0xffffffffu)
			entries++;
		else if (il == 0xffffff)
			exits++;
		else {
			EXPECT_TRUE (placed.insert (il).second) << "two points at IL " << il;
			// Every row of this method is live code.
			EXPECT_GE (ins->inst_offset, 0) << il;
			EXPECT_LT (ins->inst_offset, (gint32) cfg->code_len) << il;
		}
	}
	EXPECT_EQ (placed, rows);
	EXPECT_EQ (entries, 1);
	EXPECT_EQ (exits, 1);
	orva_destroy_compile (cfg);
}

} // namespace
