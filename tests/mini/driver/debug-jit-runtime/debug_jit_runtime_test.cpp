// The JIT's debug information over real compiles: the blob of a compiled method registers the
// same record in another domain, and every variable of a method gets a location whatever the
// optimisations.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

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

	// The variables the blob carries are the compile's.
	OrvaDebugJitVars vars, back;
	orva_debug_collect_vars (cfg, &vars);
	OrvaDebugMethodJitInfo decoded;
	ASSERT_TRUE (orva_debug_decode_method_blob (blob, len, 2, TRUE, vars.num_locals, &decoded, &back));
	ASSERT_NE (back.this_var, nullptr);
	EXPECT_EQ (back.this_var->index, vars.this_var->index);
	for (guint32 i = 0; i < 2; ++i) {
		EXPECT_EQ (back.params [i].index, vars.params [i].index);
		EXPECT_EQ (back.params [i].offset, vars.params [i].offset);
	}
	for (guint32 i = 0; i < vars.num_locals; ++i) {
		EXPECT_EQ (back.locals [i].index, vars.locals [i].index);
		EXPECT_EQ (back.locals [i].offset, vars.locals [i].offset);
	}
	orvaeg_g_free (decoded.line_numbers);
	orva_debug_jit_vars_free (&vars);
	orva_debug_jit_vars_free (&back);
	orva_debug_free_method_jit_info (here);
	orva_debug_free_method_jit_info (there);
	orvaeg_g_free (blob);
	orva_destroy_compile (cfg);
}

std::string
printed_vars (const OrvaDebugJitVars &vars)
{
	testing::internal::CaptureStdout ();
	if (vars.this_var)
		orva_debug_print_var_info (vars.this_var, "Arg", "this", 0);
	for (guint32 i = 0; i < vars.num_params; ++i)
		orva_debug_print_var_info (&vars.params [i], "Arg", "p", (int) i);
	for (guint32 i = 0; i < vars.num_locals; ++i)
		orva_debug_print_var_info (&vars.locals [i], "Local", "", (int) i);
	fflush (stdout);
	return testing::internal::GetCapturedStdout ();
}

TEST (DebugJitRuntime, EveryVariableHasALocationWithAndWithoutOptimisations)
{
	struct Case {
		const char *method;
		int params;
		bool has_this;
	} cases [] = { { "Sum", 2, true }, { "Twice", 1, false } };
	for (guint32 opt : { default_opt, 0u }) {
		for (const Case &c : cases) {
			OrvaMethod *method = holder_method (c.method, c.params);
			ASSERT_NE (method, nullptr);
			OrvaCompile *cfg = mini_method_compile (method, opt, root, 0, 0);
			ASSERT_EQ (cfg->exception_type, 0) << c.method;
			OrvaDebugJitVars vars;
			orva_debug_collect_vars (cfg, &vars);
			EXPECT_EQ (vars.this_var != nullptr, c.has_this) << c.method;
			EXPECT_EQ (vars.num_params, (guint32) c.params);
			EXPECT_GE (vars.num_locals, 1u);
			std::string text = printed_vars (vars);
			// One line per variable, each with a place (register, memory or dead).
			size_t lines = (c.has_this ? 1 : 0) + c.params + vars.num_locals;
			EXPECT_EQ ((size_t) std::count (text.begin (), text.end (), '\n'), lines) << text;
			// Without optimisations every variable keeps its frame slot: none in a register, none dead.
			if (opt == 0) {
				EXPECT_EQ (text.find ("in register"), std::string::npos) << text;
				EXPECT_EQ (text.find ("dead"), std::string::npos) << text;
			}
			orva_debug_jit_vars_free (&vars);
			orva_destroy_compile (cfg);
		}
	}
}

} // namespace
