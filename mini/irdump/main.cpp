/*
 * irdump: translates chosen methods of an assembly into IR and prints the canonical text, with
 * symbols for runtime pointers. The compile context is set up as the compile driver sets it
 * up; the translation is verified; neither the passes nor the back end run.
 *
 *   irdump [-O=opts] [--explicit-null-checks] [-v N] [--update] [--gshared] <assembly> <method-desc>... | --all
 *
 * Each method prints as "method <full name>" followed by its IR, or by
 * "FAILED <kind>: <message>". The exit status is 1 when the verifier complains or a
 * translation fails with a kind a correct translator never gives, 2 on a usage or lookup
 * error, 0 otherwise. --update writes the text to the ".ir" file beside the assembly
 * instead of standard output (golden files are reviewed from there).
 */
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/image.h"
#include "metadata/loader/image-name.h"
#include "metadata/loader/loader-error.h"
#include "metadata/marshal/marshal.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/method-records.h"
#include "mini/driver/compile-driver.h"
#include "metadata/runtime/icall.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/ir/ir-canonical.h"
#include "mini/ir/ir-verify.h"
#include "mini/ir/jit-core.h"
#include "mini/driver/jit-startup.h"
#include "mini/driver/jit-options.h"
#include "mini/passes/local-regalloc.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/exec/shared-generics.h"
#include "mini/ir/stack-slots.h"

#ifdef ORVA_ASAN
/* The leak checker stops the process through ptrace, which the emulator does not offer. */
extern "C" const char *
__asan_default_options (void)
{
	return "detect_leaks=0";
}
#endif

namespace {

struct Options {
	guint32 opt;
	int verbose;
	gboolean update;
	/* --wrappers: runtime-invoke wrappers of the methods and the array-store wrappers too. */
	gboolean wrappers;
	/* --gshared: methods of generic classes and generic methods as the one body their
	 * reference-type instantiations share. */
	gboolean gshared;
};

struct Totals {
	int methods, failed, bad;
};

void
usage (void)
{
	fprintf (stderr, "Usage: irdump [-O=opts] [--explicit-null-checks] [-v N] [--update] [--wrappers] [--gshared] [--jit-helper=name]... <assembly> <method-desc>... | --all\n");
}

/* The kinds a correct translation may end in: invalid IL, type load, access failures, a
 * supplied exception object and out of memory. */
gboolean
allowed_kind (int kind)
{
	switch (kind) {
	case ORVA_EXCEPTION_INVALID_PROGRAM:
	case ORVA_EXCEPTION_TYPE_LOAD:
	case ORVA_EXCEPTION_METHOD_ACCESS:
	case ORVA_EXCEPTION_FIELD_ACCESS:
	case ORVA_EXCEPTION_OBJECT_SUPPLIED:
	case ORVA_EXCEPTION_OUT_OF_MEMORY:
		return TRUE;
	default:
		return FALSE;
	}
}

/* The arguments, locals and architecture variables, in the compile driver's order. */
void
create_vars (OrvaCompile *cfg, OrvaMethod *method, OrvaMethodSignature *sig, OrvaMethodHeader *header)
{
	if (sig->ret->type != ORVA_TYPE_VOID) {
		cfg->ret = orva_compile_create_var (cfg, sig->ret, OP_ARG);
		cfg->ret_var_is_local = FALSE;
	}
	int nargs = sig->param_count + (sig->hasthis ? 1 : 0);
	cfg->args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *) * (nargs + 1));
	int n = 0;
	if (sig->hasthis) {
		OrvaType *this_type = method->klass->valuetype ? &method->klass->this_arg : &method->klass->byval_arg;
		cfg->args [n++] = orva_compile_create_var (cfg, this_type, OP_ARG);
	}
	for (int i = 0; i < sig->param_count; ++i)
		cfg->args [n++] = orva_compile_create_var (cfg, sig->params [i], OP_ARG);
	cfg->locals_start = cfg->num_varinfo;
	cfg->locals = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *) * (header->num_locals + 1));
	for (int i = 0; i < header->num_locals; ++i)
		cfg->locals [i] = orva_compile_create_var (cfg, header->locals [i], OP_LOCAL);
	orva_arch_create_vars (cfg);
	if (cfg->create_lmf_var && !cfg->lmf_var) {
		OrvaInst *lmf = orva_compile_create_var (cfg, &orva_defaults.int_class->byval_arg, OP_LOCAL);
		lmf->flags |= ORVA_INST_VOLATILE | ORVA_INST_LMF;
		cfg->lmf_var = lmf;
	}
}

void
print_failure (FILE *out, OrvaCompile *cfg)
{
	const char *message = cfg->exception_message ? cfg->exception_message : "";
	size_t len = strlen (message);
	while (len && message [len - 1] == '\n')
		--len;
	fprintf (out, "FAILED %d: %.*s\n", cfg->exception_type, (int) len, message);
}

/* Translates one method and prints it; counts the outcome. `shared': the method is the shared
 * form of generic code, translated as the compile driver translates it. */
void
dump_method (FILE *out, OrvaMethod *method, const Options *o, Totals *totals, gboolean shared = FALSE)
{
	char *name = orva_method_full_name (method, TRUE);
	fprintf (out, shared ? "method %s (shared)\n" : "method %s\n", name);
	orvaeg_g_free (name);
	totals->methods++;

	OrvaCompile *cfg = (OrvaCompile *) orvaeg_malloc0 (sizeof (OrvaCompile));
	cfg->method = method;
	cfg->mempool = orva_mempool_new ();
	cfg->opt = o->opt & ~(guint32) (ORVA_OPTS_NOT_BUILT | ORVA_OPT_ABCREM | ORVA_OPT_SSAPRE | ORVA_OPT_SSA);
	/* Class constructors would run managed code: the translation calls them instead. */
	cfg->run_cctors = FALSE;
	cfg->domain = orva_get_root_domain ();
	cfg->verbose_level = o->verbose;
	cfg->skip_visibility = method->skip_visibility;
	cfg->requested_method = method;
	cfg->registered_method = method;
	if (shared)
		cfg->generic_sharing_context = orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaGenericSharingContext));
	cfg->explicit_null_checks = mini_get_debug_options ()->explicit_null_checks;
	cfg->check_pinvoke_callconv = mini_get_debug_options ()->check_pinvoke_callconv;
	cfg->token_info_hash = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, orvaeg_g_direct_equal);

	OrvaMethodSignature *sig = orva_method_signature (method);
	OrvaMethodHeader *header = sig ? orva_method_get_header (method) : NULL;
	cfg->header = header;
	gint32 result = -1;
	if (!sig) {
		cfg->exception_type = ORVA_EXCEPTION_TYPE_LOAD;
		cfg->exception_message = orvaeg_strdup ("Could not load the method signature");
	} else if (!header) {
		OrvaLoaderError *error = orva_loader_get_last_error ();
		cfg->exception_type = error && error->exception_type ? (int) error->exception_type : (int) ORVA_EXCEPTION_INVALID_PROGRAM;
		cfg->exception_message = orvaeg_g_strdup_printf ("Missing or incorrect header for method %s", method->name);
	} else {
		cfg->rs = orva_regstate_new ();
		cfg->next_vreg = ORVA_MAX_IREGS;
		create_vars (cfg, method, sig, header);
		result = orva_method_to_ir (cfg, method, NULL, NULL, NULL, NULL, NULL, 0, FALSE);
	}

	if (result >= 0 && !cfg->exception_type) {
		char *text = orva_ir_canonical_text (cfg, ORVA_IR_CANONICAL_SYMBOLS);
		fputs (text, out);
		orvaeg_g_free (text);
		char *message = NULL;
		if (!orva_ir_verify (cfg, &message)) {
			fprintf (out, "VERIFY FAILED: %s\n", message ? message : "");
			totals->bad++;
		}
		orvaeg_g_free (message);
	} else {
		if (!cfg->exception_type)
			cfg->exception_type = ORVA_EXCEPTION_INVALID_PROGRAM;
		print_failure (out, cfg);
		totals->failed++;
		if (!allowed_kind (cfg->exception_type))
			totals->bad++;
	}
	orva_loader_clear_error ();
	orva_destroy_compile (cfg);
}

/* Whether --all translates the method: it has an IL body and can be compiled on its own. */
gboolean
has_own_body (OrvaMethod *method)
{
	if ((method->iflags & (METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL | METHOD_IMPL_ATTRIBUTE_CODE_TYPE_MASK)) ||
	        (method->flags & (METHOD_ATTRIBUTE_PINVOKE_IMPL | METHOD_ATTRIBUTE_ABSTRACT)))
		return FALSE;
	if (method->is_generic || orva_method_get_generic_container (method) || method->klass->generic_container)
		return FALSE;
	return TRUE;
}

/* The shared body of a method of generic code, when the method has a body and may be shared. */
void
dump_shared (FILE *out, OrvaMethod *method, const Options *o, Totals *totals)
{
	if ((method->iflags & (METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL | METHOD_IMPL_ATTRIBUTE_CODE_TYPE_MASK)) ||
	        (method->flags & (METHOD_ATTRIBUTE_PINVOKE_IMPL | METHOD_ATTRIBUTE_ABSTRACT)))
		return;
	OrvaMethod *shared = mini_method_shared_form (method, o->opt);
	if (shared)
		dump_method (out, shared, o, totals, TRUE);
}

/* Whether the method is reached through a managed-to-native wrapper (P/Invoke or internal call). */
gboolean
has_native_wrapper (OrvaMethod *method)
{
	if (!(method->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL) && !(method->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL))
		return FALSE;
	if (method->flags & METHOD_ATTRIBUTE_ABSTRACT)
		return FALSE;
	return !(method->is_generic || orva_method_get_generic_container (method) || method->klass->generic_container);
}

/* A wrapper the builder refused is a failure of the translation, like a method that fails. */
void
dump_wrapper (FILE *out, OrvaMethod *wrapper, OrvaMethod *of, const char *what, const Options *o, Totals *totals)
{
	if (wrapper) {
		dump_method (out, wrapper, o, totals);
		return;
	}
	/* A signature naming a type that does not load is the type-load failure a method could have
	 * too; any other refusal is a fault of the builder. */
	gboolean load = of && !orva_method_signature (of);
	fprintf (out, "method %s\nFAILED %d: the wrapper cannot be built\n", what,
	        load ? ORVA_EXCEPTION_TYPE_LOAD : ORVA_EXCEPTION_INVALID_PROGRAM);
	orva_loader_clear_error ();
	totals->methods++;
	totals->failed++;
	if (!load)
		totals->bad++;
}

/* The wrappers that stand for one method of the assembly. */
void
dump_method_wrappers (FILE *out, OrvaMethod *method, const Options *o, Totals *totals)
{
	if (has_native_wrapper (method))
		dump_wrapper (out, orva_marshal_get_native_wrapper (method, TRUE, FALSE), method, method->name, o, totals);
	else if (o->wrappers && has_own_body (method))
		dump_wrapper (out, orva_marshal_get_runtime_invoke (method, FALSE), method, method->name, o, totals);
}

} // namespace

int
main (int argc, char *argv [])
{
	setlocale (LC_ALL, "");
	mini_get_debug_options ()->no_gdb_backtrace = TRUE;
	Options o = {};
	o.opt = parse_optimizations (NULL);
	std::vector<const char *> jit_helpers;
	int i = 1;
	for (; i < argc && argv [i][0] == '-'; ++i) {
		if (strncmp (argv [i], "-O=", 3) == 0) {
			o.opt = parse_optimizations (argv [i] + 3);
		} else if (strcmp (argv [i], "--explicit-null-checks") == 0) {
			mini_get_debug_options ()->explicit_null_checks = TRUE;
		} else if (strcmp (argv [i], "-v") == 0 && i + 1 < argc) {
			o.verbose = atoi (argv [++i]);
		} else if (strcmp (argv [i], "--update") == 0) {
			o.update = TRUE;
		} else if (strcmp (argv [i], "--wrappers") == 0) {
			o.wrappers = TRUE;
		} else if (strcmp (argv [i], "--gshared") == 0) {
			o.gshared = TRUE;
		} else if (strncmp (argv [i], "--jit-helper=", 13) == 0) {
			jit_helpers.push_back (argv [i] + 13);
		} else {
			usage ();
			return 2;
		}
	}
	if (argc - i < 2) {
		usage ();
		return 2;
	}
	const char *aname = argv [i++];
	gboolean all = strcmp (argv [i], "--all") == 0;
	if (all && argc - i != 1) {
		usage ();
		return 2;
	}

	orva_set_defaults (0, o.opt);
	/* Always our own core library: an assembly built for another runtime (the SDK's framework
	 * assemblies) is read as an ordinary assembly against it. */
	OrvaDomain *domain = mini_init (aname, "v2.0.50727");
	orva_gc_set_stack_end (&domain);
	OrvaImageOpenStatus status;
	OrvaAssembly *assembly = orva_assembly_open (aname, &status);
	if (!assembly) {
		fprintf (stderr, "Cannot open assembly '%s': %s.\n", aname, orva_image_strerror (status));
		return 2;
	}
	OrvaImage *image = orva_assembly_get_image (assembly);

	FILE *out = stdout;
	char *out_name = NULL;
	if (o.update) {
		const char *dot = strrchr (aname, '.');
		const char *slash = strrchr (aname, '/');
		size_t stem = dot && (!slash || dot > slash) ? (size_t) (dot - aname) : strlen (aname);
		out_name = orvaeg_g_strdup_printf ("%.*s.ir", (int) stem, aname);
		out = fopen (out_name, "w");
		if (!out) {
			fprintf (stderr, "Cannot write '%s'.\n", out_name);
			return 2;
		}
	}

	Totals totals = {};
	int status_code = 0;
	if (all) {
		int rows = orva_image_get_table_rows (image, ORVA_TABLE_METHOD);
		for (int row = 1; row <= rows; ++row) {
			OrvaMethod *method = orva_get_method (image, ORVA_TOKEN_METHOD_DEF | row, NULL);
			if (!method) {
				fprintf (out, "method 0x%08x\nFAILED %d: the method cannot be loaded\n",
				        ORVA_TOKEN_METHOD_DEF | row, ORVA_EXCEPTION_TYPE_LOAD);
				orva_loader_clear_error ();
				totals.methods++;
				totals.failed++;
				continue;
			}
			if (has_own_body (method))
				dump_method (out, method, &o, &totals);
			else if (o.gshared)
				dump_shared (out, method, &o, &totals);
			dump_method_wrappers (out, method, &o, &totals);
		}
		if (o.wrappers) {
			dump_wrapper (out, orva_marshal_get_stelemref (), NULL, "stelemref", &o, &totals);
			int n = 0;
			OrvaMethod **typed = orva_marshal_get_virtual_stelemref_wrappers (&n);
			for (int k = 0; k < n; ++k)
				dump_wrapper (out, typed [k], NULL, "virtual stelemref", &o, &totals);
		}
	} else {
		for (; i < argc; ++i) {
			OrvaMethodDesc *desc = orva_method_desc_new (argv [i], TRUE);
			OrvaMethod *method = desc ? orva_method_desc_search_in_image (desc, image) : NULL;
			if (desc)
				orva_method_desc_free (desc);
			if (!method) {
				fprintf (stderr, "Cannot find method %s\n", argv [i]);
				status_code = 2;
				continue;
			}
			dump_method (out, method, &o, &totals);
		}
	}
	for (const char *name : jit_helpers) {
		OrvaJitICallInfo *info = orva_find_jit_icall_by_name (name);
		if (!info) {
			fprintf (stderr, "Cannot find JIT helper %s\n", name);
			status_code = 2;
			continue;
		}
		char *wname = orvaeg_g_strdup_printf ("__icall_wrapper_%s", info->name);
		dump_wrapper (out, orva_marshal_get_icall_wrapper (info->sig, wname, info->func, TRUE), NULL, name, &o, &totals);
		orvaeg_g_free (wname);
	}
	fflush (out);
	if (o.update) {
		fclose (out);
		orvaeg_g_free (out_name);
	}
	fprintf (stderr, "irdump: %d methods, %d failed, %d with a verifier complaint or a failure kind not allowed\n",
	        totals.methods, totals.failed, totals.bad);
	if (totals.bad)
		return 1;
	return status_code;
}
