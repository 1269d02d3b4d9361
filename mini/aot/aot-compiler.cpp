/*
 * aot-compiler.cpp: `orva_compile_assembly`, the ahead-of-time compiler's driver: options, the
 * method order and profile files, collection and compilation (on threads when asked), emission,
 * statistics, and the host tools that turn the assembler text into an image. The tools are run
 * from argument vectors: a file name is one argument whatever characters it holds.
 */
#include "mini/aot/aot-compiler.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io-layer/wapi.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/loader/image.h"
#include "metadata/loader/image-name.h"
#include "metadata/loader/mempool.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/debug-helpers.h"
#include "mini/aot/aot-collect.h"
#include "mini/aot/aot-compile-method.h"
#include "mini/aot/aot-services.h"
#include "mini/aot/dwarf-writer.h"
#include "mini/aot/image-writer.h"
#include "mini/driver/jit-options.h"
#include "mini/exec/mini-gc.h"
#include "mini/ir/compile-context.h"
#include "mini/x86/x86-call-conv.h"
#include "utils/orva-logger.h"
#include "utils/orva-proclib.h"
#include "utils/thread-registry.h"

namespace {

// Printed one per line by orva_aot_help_text and not consulted when options are parsed. Parsing
// goes by option_table alone, so a new option that users should see needs an entry in both places.
const char *const help_words [] = {
	"outfile=", "save-temps", "keep-temps", "write-symbols", "metadata-only", "bind-to-runtime-version", "full",
	"threads=", "static", "asmonly", "asmwriter", "nodebug", "dwarfdebug", "ntrampolines=", "nrgctx-trampolines=",
	"nimt-trampolines=", "ngsharedvt-trampolines=", "autoreg", "tool-prefix=", "readonly-value=", "soft-debug",
	"gc-maps", "print-skipped", "no-instances", "stats", "info", "help/?",
};

const char target_description [] = "i386, x86 code generator, ELF shared images";

/* The option words in the order they are tried; a word matches a name it begins with. */
enum OptionKind {
	OPT_OUTFILE, OPT_SAVE_TEMPS, OPT_KEEP_TEMPS, OPT_WRITE_SYMBOLS, OPT_NO_WRITE_SYMBOLS, OPT_METADATA_ONLY,
	OPT_BIND_TO_RUNTIME_VERSION, OPT_FULL, OPT_THREADS, OPT_STATIC, OPT_ASMONLY, OPT_ASMWRITER, OPT_NODEBUG,
	OPT_DWARFDEBUG, OPT_NOPAGETRAMPOLINES, OPT_NTRAMPOLINES, OPT_NRGCTX_TRAMPOLINES, OPT_NIMT_TRAMPOLINES,
	OPT_NGSHAREDVT_TRAMPOLINES, OPT_AUTOREG, OPT_TOOL_PREFIX, OPT_SOFT_DEBUG, OPT_DIRECT_PINVOKE, OPT_DIRECT_ICALLS,
	OPT_NO_DIRECT_CALLS, OPT_PRINT_SKIPPED, OPT_STATS, OPT_NO_INSTANCES, OPT_LOG_GENERICS, OPT_LOG_INSTANCES_FILE,
	OPT_LOG_INSTANCES, OPT_MTRIPLE, OPT_LLVM_PATH, OPT_READONLY_VALUE, OPT_INFO, OPT_GC_MAPS, OPT_HELP,
};

// apply_word takes the first entry whose name the word begins with, so order matters where one
// name begins another: "log-instances=" must stand before "log-instances", or the file name after
// the equals sign would be dropped. A name that ends in "=" carries a value. The other names
// ignore what follows them, so "fullest" counts as "full".
const struct {
	const char *name;
	OptionKind kind;
} option_table [] = {
	{ "outfile=", OPT_OUTFILE },
	{ "save-temps", OPT_SAVE_TEMPS },
	{ "keep-temps", OPT_KEEP_TEMPS },
	{ "write-symbols", OPT_WRITE_SYMBOLS },
	{ "no-write-symbols", OPT_NO_WRITE_SYMBOLS },
	{ "metadata-only", OPT_METADATA_ONLY },
	{ "bind-to-runtime-version", OPT_BIND_TO_RUNTIME_VERSION },
	{ "full", OPT_FULL },
	{ "threads=", OPT_THREADS },
	{ "static", OPT_STATIC },
	{ "asmonly", OPT_ASMONLY },
	{ "asmwriter", OPT_ASMWRITER },
	{ "nodebug", OPT_NODEBUG },
	{ "dwarfdebug", OPT_DWARFDEBUG },
	{ "nopagetrampolines", OPT_NOPAGETRAMPOLINES },
	{ "ntrampolines=", OPT_NTRAMPOLINES },
	{ "nrgctx-trampolines=", OPT_NRGCTX_TRAMPOLINES },
	{ "nimt-trampolines=", OPT_NIMT_TRAMPOLINES },
	{ "ngsharedvt-trampolines=", OPT_NGSHAREDVT_TRAMPOLINES },
	{ "autoreg", OPT_AUTOREG },
	{ "tool-prefix=", OPT_TOOL_PREFIX },
	{ "soft-debug", OPT_SOFT_DEBUG },
	{ "direct-pinvoke", OPT_DIRECT_PINVOKE },
	{ "direct-icalls", OPT_DIRECT_ICALLS },
	{ "no-direct-calls", OPT_NO_DIRECT_CALLS },
	{ "print-skipped", OPT_PRINT_SKIPPED },
	{ "stats", OPT_STATS },
	{ "no-instances", OPT_NO_INSTANCES },
	{ "log-generics", OPT_LOG_GENERICS },
	{ "log-instances=", OPT_LOG_INSTANCES_FILE },
	{ "log-instances", OPT_LOG_INSTANCES },
	{ "mtriple=", OPT_MTRIPLE },
	{ "llvm-path=", OPT_LLVM_PATH },
	{ "readonly-value=", OPT_READONLY_VALUE },
	{ "info", OPT_INFO },
	{ "gc-maps", OPT_GC_MAPS },
	{ "help", OPT_HELP },
};

/* "NAME=TYPE/VALUE"; NULL, or the message of a malformed value. */
char *
add_readonly_value (const char *val)
{
	// Both separators are searched from the end, so the name may itself contain a slash.
	// "A/B:f=i4/7" splits at the last slash into the value 7 and at the last equals sign into the
	// type i4 and the name "A/B:f".
	const char *slash = strrchr (val, '/');
	if (!slash)
		return orvaeg_g_strdup_printf ("AOT : invalid format for readonly field '%s', missing /.\n", val);
	const char *eq = strrchr (val, '=');
	if (!eq)
		return orvaeg_g_strdup_printf ("AOT : invalid format for readonly field '%s', missing =.\n", val);
	const char *type = eq + 1;
	int code;
	// Two characters are compared because the type text is not terminated at the slash: for
	// "f=i4/7" it reads "i4/7".
	if (strncmp (type, "i1", 2) == 0)
		code = ORVA_TYPE_I1;
	else if (strncmp (type, "i2", 2) == 0)
		code = ORVA_TYPE_I2;
	else if (strncmp (type, "i4", 2) == 0)
		code = ORVA_TYPE_I4;
	else
		return orvaeg_g_strdup_printf ("AOT : unsupported type for readonly field '%s'.\n", type);
	OrvaAotReadonlyValue *rdv = (OrvaAotReadonlyValue *) orvaeg_malloc0 (sizeof (OrvaAotReadonlyValue));
	rdv->name = orvaeg_g_strndup (val, eq - val);
	rdv->type = code;
	// atoi gives 0 for text that is not a number. The casts below keep the low bits of a value too
	// large for its type: 300 stored as i1 becomes 44.
	int value = atoi (slash + 1);
	if (code == ORVA_TYPE_I1)
		rdv->value.i1 = (gint8) value;
	else if (code == ORVA_TYPE_I2)
		rdv->value.i2 = (gint16) value;
	else
		rdv->value.i4 = (gint32) value;
	// The record goes to the shared list readonly_values and not into opts, so close_logs_and_free
	// does not release it. A later option ends up in front of an earlier one.
	rdv->next = readonly_values;
	readonly_values = rdv;
	return NULL;
}

// Applies one comma-free word to opts; the result tells orva_aot_parse_options whether to go on.
// When *message is set, it is heap text that passes to the caller. A word that matches no entry is
// an error, and so is the empty word in "full,,stats".
OrvaAotOptionsResult
apply_word (const char *word, OrvaAotOptions *opts, char **message)
{
	if (word [0] == '?') {
		*message = orvaeg_strdup (orva_aot_help_text ());
		return ORVA_AOT_OPTIONS_DONE;
	}
	for (const auto &entry : option_table) {
		size_t len = strlen (entry.name);
		if (strncmp (word, entry.name, len) != 0)
			continue;
		const char *val = word + len;
		switch (entry.kind) {
		case OPT_OUTFILE:
			// Freeing the earlier value first lets a repeated option replace it without a leak.
			// The same holds for the tool prefix and the instance log path below.
			orvaeg_g_free (opts->outfile);
			opts->outfile = orvaeg_strdup (val);
			break;
		case OPT_SAVE_TEMPS:
		case OPT_KEEP_TEMPS:
			opts->save_temps = TRUE;
			break;
		case OPT_WRITE_SYMBOLS:
			opts->write_symbols = TRUE;
			break;
		case OPT_NO_WRITE_SYMBOLS:
			opts->write_symbols = FALSE;
			break;
		case OPT_METADATA_ONLY:
			opts->metadata_only = TRUE;
			break;
		case OPT_BIND_TO_RUNTIME_VERSION:
			opts->bind_to_runtime_version = TRUE;
			break;
		case OPT_FULL:
			opts->full_aot = TRUE;
			break;
		case OPT_THREADS:
			// Zero, a negative number or text that is not a number leaves compilation on the
			// calling thread, because compile_methods asks for slices only when the count is above
			// 0.
			opts->nthreads = atoi (val);
			break;
		case OPT_STATIC:
			opts->no_dlsym = TRUE;
			// static_link is what the driver and the emitter test later: it makes the object file
			// the final product, adds the table of globals and allows the direct-pinvoke and
			// direct-icalls options.
			opts->static_link = TRUE;
			break;
		case OPT_ASMONLY:
			opts->asm_only = TRUE;
			break;
		case OPT_NODEBUG:
			opts->nodebug = TRUE;
			break;
		case OPT_DWARFDEBUG:
			opts->dwarf_debug = TRUE;
			break;
		case OPT_NOPAGETRAMPOLINES:
			opts->use_trampolines_page = FALSE;
			break;
		case OPT_NTRAMPOLINES:
			opts->ntrampolines = atoi (val);
			break;
		case OPT_NRGCTX_TRAMPOLINES:
			opts->nrgctx_trampolines = atoi (val);
			break;
		case OPT_NIMT_TRAMPOLINES:
			opts->nimt_trampolines = atoi (val);
			break;
		case OPT_NGSHAREDVT_TRAMPOLINES:
			opts->ngsharedvt_arg_trampolines = atoi (val);
			break;
		case OPT_TOOL_PREFIX:
			orvaeg_g_free (opts->tool_prefix);
			opts->tool_prefix = orvaeg_strdup (val);
			break;
		case OPT_SOFT_DEBUG:
			opts->soft_debug = TRUE;
			break;
		case OPT_DIRECT_PINVOKE:
			opts->direct_pinvoke = TRUE;
			break;
		case OPT_DIRECT_ICALLS:
			opts->direct_icalls = TRUE;
			break;
		case OPT_NO_DIRECT_CALLS:
			opts->no_direct_calls = TRUE;
			break;
		case OPT_PRINT_SKIPPED:
			opts->print_skipped_methods = TRUE;
			break;
		case OPT_STATS:
			opts->stats = TRUE;
			break;
		case OPT_NO_INSTANCES:
			opts->no_instances = TRUE;
			break;
		case OPT_LOG_GENERICS:
			opts->log_generics = TRUE;
			break;
		case OPT_LOG_INSTANCES_FILE:
			// Naming a log file also turns the logging on, so the plain "log-instances" word is
			// not needed beside it.
			opts->log_instances = TRUE;
			orvaeg_g_free (opts->instances_logfile_path);
			opts->instances_logfile_path = orvaeg_strdup (val);
			break;
		case OPT_LOG_INSTANCES:
			opts->log_instances = TRUE;
			break;
		// These words are accepted and change nothing; a value given with "mtriple=" or
		// "llvm-path=" is dropped.
		case OPT_ASMWRITER:
		case OPT_AUTOREG:
		case OPT_MTRIPLE:
		case OPT_LLVM_PATH:
			break;
		case OPT_READONLY_VALUE:
			*message = add_readonly_value (val);
			if (*message)
				return ORVA_AOT_OPTIONS_FAIL;
			break;
		case OPT_INFO:
			*message = orvaeg_g_strdup_printf ("AOT target setup: %s.\n", target_description);
			return ORVA_AOT_OPTIONS_DONE;
		case OPT_GC_MAPS:
			// Takes effect at once and outside opts, unlike the other options, so reinitialising
			// opts would not undo it.
			mini_gc_enable_gc_maps_for_aot ();
			break;
		case OPT_HELP:
			*message = orvaeg_strdup (orva_aot_help_text ());
			return ORVA_AOT_OPTIONS_DONE;
		}
		return ORVA_AOT_OPTIONS_OK;
	}
	*message = orvaeg_g_strdup_printf ("AOT : Unknown argument '%s'.\n", word);
	return ORVA_AOT_OPTIONS_FAIL;
}

gint64
elapsed_us (gint64 start_ticks)
{
	// The clock counts units of 100 ns, ten to a microsecond: 25,000 ticks are 2,500 us.
	return (orva_100ns_ticks () - start_ticks) / 10;
}

int
percent (gint64 part, gint64 whole)
{
	// An empty whole is reported as 100 percent, which also avoids a division by zero. The 64-bit
	// parameters keep part * 100 from overflowing for large counts.
	return whole ? (int) (part * 100 / whole) : 100;
}

/* Replaces every character that is not a letter, a digit or "_" with "_". */
char *
sanitize_symbol (const char *s)
{
	char *res = orvaeg_strdup (s);
	for (char *p = res; *p; p++) {
		// isalnum is defined only for unsigned char values and EOF, hence the cast. The test
		// against 0x80 keeps a locale from letting other letters through, so the result is plain
		// ASCII: "My.Lib-2" becomes "My_Lib_2".
		unsigned char c = (unsigned char) *p;
		if (!(c < 0x80 && (isalnum (c) || c == '_')))
			*p = '_';
	}
	return res;
}

// Puts the methods named in the profile files at the front of acfg->method_order and marks them in
// in_order, so that orva_compile_assembly can append the rest. Files are numbered from 0 and
// reading ends at the first number that does not exist, so a gap hides the files after it.
// in_order needs one zeroed element per MethodDef row.
void
read_profile_files (OrvaAotCompile *acfg, gboolean *in_order)
{
	OrvaImage *image = acfg->image;
	int rows = orva_image_get_table_rows (image, ORVA_TABLE_METHOD);
	for (int n = 0;; n++) {
		char *path = orvaeg_g_strdup_printf ("%s/.orva/aot-profile-data/%s-%d", orvaeg_g_get_home_dir (),
		        image->assembly_name, n);
		/* lstat: a name that exists but cannot be opened (a dangling link) is skipped, not the end. */
		struct stat st;
		if (lstat (path, &st) != 0) {
			orvaeg_g_free (path);
			break;
		}
		FILE *in = fopen (path, "r");
		if (!in) {
			/* It exists but is unreadable: the next file may still be read. */
			fprintf (stderr, "Unable to open profile data file '%s': %s\n", path, strerror (errno));
			orvaeg_g_free (path);
			continue;
		}
		printf ("Using profile data file '%s'\n", path);
		// The 33 bytes hold the 32 characters that "%32s" may store and the terminator. The
		// newline in the format skips white space after the version, so the fgets loop starts at
		// the first method line.
		char ver [33] = "";
		if (fscanf (in, "%32s\n", ver) != 1 || strcmp (ver, "#VER:2") != 0) {
			printf ("Profile file has wrong version or invalid.\n");
			fclose (in);
			orvaeg_g_free (path);
			continue;
		}
		char line [1024];
		while (fgets (line, sizeof line, in)) {
			size_t len = strlen (line);
			if (len == 0)
				continue;
			line [len - 1] = '\0';
			OrvaMethodDesc *desc = orva_method_desc_new (line, TRUE);
			if (!desc)
				continue;
			OrvaMethod *method = orva_method_desc_search_in_image (desc, image);
			orva_method_desc_free (desc);
			if (!method || !method->token)
				continue;
			// The low 24 bits of a token are the row, counted from 1, while method_order holds
			// indexes from 0: token 0x06000005 gives index 4. The test below drops indexes outside
			// the table and methods already listed by this or an earlier file, so a method keeps
			// its first position.
			int index = (int) (method->token & 0xffffff) - 1;
			if (index < 0 || index >= rows || in_order [index])
				continue;
			in_order [index] = TRUE;
			orvaeg_g_ptr_array_add (acfg->method_order, GUINT_TO_POINTER ((guint32) index));
		}
		fclose (in);
		orvaeg_g_free (path);
	}
}

// Builds the state that the whole run shares; close_logs_and_free is its counterpart. Fields not
// set here start as zero. The hash tables made with NULL functions compare keys as pointers or
// integers, while the two keyed by strings need the string functions to match by content.
OrvaAotCompile *
acfg_create (OrvaAssembly *ass, guint32 opts)
{
	OrvaAotCompile *acfg = (OrvaAotCompile *) orvaeg_malloc0 (sizeof (OrvaAotCompile));
	acfg->image = orva_assembly_get_image (ass);
	acfg->opts = opts;
	acfg->simd_opts = orva_arch_cpu_enumerate_simd_versions ();
	acfg->mempool = orva_mempool_new ();
	InitializeCriticalSection (&acfg->mutex);
	acfg->methods = orvaeg_g_ptr_array_new ();
	acfg->method_indexes = orvaeg_g_hash_table_new (NULL, NULL);
	acfg->extra_methods = orvaeg_g_ptr_array_new ();
	acfg->method_order = orvaeg_g_ptr_array_new ();
	acfg->method_to_cfg = orvaeg_g_hash_table_new (NULL, NULL);
	acfg->token_info_hash = orvaeg_g_hash_table_new (NULL, NULL);
	acfg->export_names = orvaeg_g_hash_table_new (NULL, NULL);
	acfg->plt_offset_to_entry = orvaeg_g_hash_table_new (NULL, NULL);
	acfg->plt_entry_patch_offsets = orvaeg_g_ptr_array_new ();
	acfg->globals = orvaeg_g_ptr_array_new ();
	acfg->method_label_hash = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
	acfg->plt_entry_debug_sym_cache = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
	acfg->need_no_dead_strip = TRUE;
	acfg->llvm_label_prefix_readable = TRUE;
	acfg->direct_method_addresses = TRUE;
	return acfg;
}

/* GOT slots 0 to 3 in their fixed order. */
void
reserve_fixed_got_slots (OrvaAotCompile *acfg)
{
	// A slot number follows from the order of requests, so the order of this array is the slot
	// order and the function has to run before compilation asks for slots. The patches come from
	// the mempool because emit_got_info still encodes them long after this returns.
	static const OrvaJumpInfoType types [] = { ORVA_PATCH_INFO_IMAGE, ORVA_PATCH_INFO_MSCORLIB_GOT_ADDR,
		ORVA_PATCH_INFO_GC_CARD_TABLE_ADDR, ORVA_PATCH_INFO_JIT_TLS_ID };
	for (OrvaJumpInfoType t : types) {
		OrvaJumpInfo *ji = (OrvaJumpInfo *) orva_mempool_alloc0 (acfg->mempool, sizeof (OrvaJumpInfo));
		ji->type = t;
		if (t == ORVA_PATCH_INFO_IMAGE)
			ji->data.image = acfg->image;
		get_got_offset (acfg, ji);
	}
}

void
compile_methods (OrvaAotCompile *acfg)
{
	/* The list as collected, without the holes of unused indexes. */
	OrvaegPtrArray *list = orvaeg_g_ptr_array_new ();
	for (guint32 i = 0; i < acfg->methods->len; i++)
		if (orvaeg_g_ptr_array_index (acfg->methods, i))
			orvaeg_g_ptr_array_add (list, orvaeg_g_ptr_array_index (acfg->methods, i));
	// Taken before the threads start. Methods appended at or after this position belong to no
	// slice and are compiled by the last loop of this function.
	guint32 collected_len = acfg->methods->len;
	guint32 slice = 0;
	// Stays 0 when no threads were asked for or nothing was collected; both cases take the
	// sequential path below.
	guint32 nthreads = acfg->aot_opts.nthreads > 0 ?
	        orva_aot_thread_slices (list->len, (guint32) acfg->aot_opts.nthreads, &slice) :
	        0;

	if (nthreads == 0) {
		/* The loop follows the list's growth: compiling adds instances. */
		for (guint32 i = 0; i < acfg->methods->len; i++) {
			OrvaMethod *m = (OrvaMethod *) orvaeg_g_ptr_array_index (acfg->methods, i);
			if (m)
				compile_method (acfg, m);
		}
		orvaeg_g_ptr_array_free (list, TRUE);
		return;
	}

	WapiHandle *handles = (WapiHandle *) orvaeg_malloc0 (nthreads * sizeof (WapiHandle));
	for (guint32 t = 0; t < nthreads; t++) {
		guint32 start = t * slice;
		// The last slice may be shorter than the others, so its end is clamped. With 9 methods in
		// slices of 3, thread 2 takes positions 6 to 8.
		guint32 end = MIN (start + slice, list->len);
		/* The thread frees its record and its slice. */
		OrvaAotCompileThreadData *data =
		        (OrvaAotCompileThreadData *) orvaeg_malloc0 (sizeof (OrvaAotCompileThreadData));
		data->domain = orva_domain_get ();
		data->acfg = acfg;
		// Each thread gets its own copy of its slice, so it need not read acfg->methods, which can
		// grow while the threads run.
		data->methods = orvaeg_g_ptr_array_sized_new (end - start);
		for (guint32 i = start; i < end; i++)
			orvaeg_g_ptr_array_add (data->methods, orvaeg_g_ptr_array_index (list, i));
		orva_trace (ORVAEG_LOG_LEVEL_DEBUG, ORVA_TRACE_AOT, "AOT compile thread %u: %u methods from %u", t,
		        end - start, start);
		handles [t] = orva_threads_create_thread (compile_thread_main, data, 0, 0, NULL);
		orvaeg_assert (handles [t]);
	}
	// All threads have to end before compile_threads_done and the loop after it, which work on the
	// shared state from this thread.
	for (guint32 t = 0; t < nthreads; t++) {
		WaitForSingleObjectEx (handles [t], INFINITE, FALSE);
		CloseHandle (handles [t]);
	}
	orvaeg_g_free (handles);
	orvaeg_g_ptr_array_free (list, TRUE);
	/* The instances the threads' code refers to join in method order, as without threads. */
	compile_threads_done (acfg);

	/* Methods the threads added while they ran, and those these add in turn. */
	for (guint32 i = collected_len; i < acfg->methods->len; i++) {
		OrvaMethod *m = (OrvaMethod *) orvaeg_g_ptr_array_index (acfg->methods, i);
		if (m)
			compile_method (acfg, m);
	}
}

// Prints sizes and counts gathered in acfg->stats. The sizes are added up while the image is
// emitted, so this has to run after orva_aot_emit_image.
void
print_statistics (OrvaAotCompile *acfg)
{
	auto &s = acfg->stats;
	gint64 sizes [] = { s.code_size, s.info_size, s.ex_info_size, s.unwind_info_size, s.class_info_size, s.plt_size,
		s.got_info_size, s.offsets_size };
	gint64 sum = 0;
	for (gint64 v : sizes)
		sum += v;
	// At least 1, so that the divisions below are defined when nothing was emitted.
	gint64 denom = sum ? sum : 1;
	int plt_value = s.plt_size ? s.plt_size : (int) acfg->plt_offset;
	int plt_pct = s.plt_size ? (int) (s.plt_size * 100 / denom) : 0;
	printf ("Code: %d(%d%%) Info: %d(%d%%) Ex Info: %d(%d%%) Unwind Info: %d(%d%%) Class Info: %d(%d%%) PLT: %d(%d%%) "
	        "GOT Info: %d(%d%%) Offsets: %d(%d%%) GOT: %d\n",
	        s.code_size, (int) (s.code_size * 100 / denom), s.info_size, (int) (s.info_size * 100 / denom),
	        s.ex_info_size, (int) (s.ex_info_size * 100 / denom), s.unwind_info_size,
	        (int) (s.unwind_info_size * 100 / denom), s.class_info_size, (int) (s.class_info_size * 100 / denom),
	        plt_value, plt_pct, s.got_info_size, (int) (s.got_info_size * 100 / denom), s.offsets_size,
	        (int) (s.offsets_size * 100 / denom), (int) (acfg->got_offset * sizeof (gpointer)));
	printf ("Compiled: %d/%d (%d%%)%s, No GOT slots: %d (%d%%), Direct calls: %d (%d%%)\n", s.ccount, s.mcount,
	        percent (s.ccount, s.mcount), "", s.methods_without_got_slots, percent (s.methods_without_got_slots, s.mcount),
	        s.direct_calls, percent (s.direct_calls, s.all_calls));
	if (s.genericcount)
		printf ("%d methods are generic (%d%%)\n", s.genericcount, percent (s.genericcount, s.mcount));
	if (s.abscount)
		printf ("%d methods contain absolute addresses (%d%%)\n", s.abscount, percent (s.abscount, s.mcount));
	if (s.lmfcount)
		printf ("%d methods contain lmf pointers (%d%%)\n", s.lmfcount, percent (s.lmfcount, s.mcount));
	if (s.ocount)
		printf ("%d methods have other problems (%d%%)\n", s.ocount, percent (s.ocount, s.mcount));
}

/* The vector joined by blanks, for the announcement line. */
char *
join_argv (char **argv)
{
	return orvaeg_g_strjoinv (" ", argv);
}

/* Runs a host tool; FALSE after a failure to start it, a signal or a non-zero status. */
gboolean
run_tool (const char *announce, char **argv)
{
	// The joined line is for display only and does not quote blanks. The tool itself receives the
	// argument vector, where a name with a blank stays one argument.
	char *line = join_argv (argv);
	printf ("%s%s\n", announce, line);
	orvaeg_g_free (line);
	// Starting at -1 makes a status that was not filled in count as a failure in the final test.
	gint status = -1, signal = 0;
	OrvaegError *error = NULL;
	if (!orvaeg_spawn_argv_sync (argv, NULL, NULL, &status, &signal, &error)) {
		fprintf (stderr, "Unable to run '%s': %s\n", argv [0], error ? error->message : "unknown error");
		orvaeg_g_clear_error (&error);
		return FALSE;
	}
	if (signal)
		fprintf (stderr, "'%s' was ended by signal %d.\n", argv [0], signal);
	return status == 0;
}

/* acfg_free leaves the streams it did not open. */
void
close_logs_and_free (OrvaAotCompile *acfg)
{
	// Releases what the driver attached to acfg: the log, the option strings and the DWARF writer.
	// acfg_free comes last because it takes the struct itself; the fields are cleared first so
	// that it meets no pointer to released memory.
	if (acfg->instances_logfile)
		fclose (acfg->instances_logfile);
	acfg->instances_logfile = NULL;
	orvaeg_g_free (acfg->aot_opts.outfile);
	orvaeg_g_free (acfg->aot_opts.tool_prefix);
	orvaeg_g_free (acfg->aot_opts.instances_logfile_path);
	acfg->aot_opts.outfile = acfg->aot_opts.tool_prefix = acfg->aot_opts.instances_logfile_path = NULL;
	if (acfg->dwarf)
		orva_dwarf_writer_destroy (acfg->dwarf);
	acfg->dwarf = NULL;
	acfg_free (acfg);
}

// NULL is accepted because the temporary name may not have been set when an error path calls this.
// A failing unlink is ignored.
void
remove_file (const char *name)
{
	if (name)
		unlink (name);
}

} // namespace

extern "C" const char *
orva_aot_help_text (void)
{
	// Built on the first call and kept for the life of the process. Callers must not free it,
	// which is why apply_word hands out a copy as its message.
	static char *text;
	if (!text) {
		OrvaegString *s = orvaeg_g_string_new ("Supported options for --aot:\n");
		for (const char *w : help_words)
			orvaeg_g_string_append_printf (s, "    %s\n", w);
		text = orvaeg_g_string_free (s, FALSE);
	}
	return text;
}

extern "C" void
orva_aot_options_init (OrvaAotOptions *opts)
{
	// Strings that opts may hold are overwritten and not freed, so this is meant for a fresh
	// struct.
	memset (opts, 0, sizeof (*opts));
	opts->write_symbols = TRUE;
	/* No trampoline pages are written, so numbered tables are the default. */
	opts->use_trampolines_page = FALSE;
	// This count and the next two reach acfg->num_trampolines only when "full" is given.
	opts->ntrampolines = 1024;
	opts->nrgctx_trampolines = 1024;
	opts->nimt_trampolines = 128;
	opts->ngsharedvt_arg_trampolines = 128;
	opts->nrgctx_fetch_trampolines = 128;
}

extern "C" OrvaAotOptionsResult
orva_aot_parse_options (const char *text, OrvaAotOptions *opts, char **message)
{
	*message = NULL;
	if (!text || !*text)
		return ORVA_AOT_OPTIONS_OK;
	// Words are cut at each comma, so a value such as a file name cannot contain one. The loop
	// stops at the first word that fails or ends the run; the settings of earlier words stay in
	// opts.
	char **words = orvaeg_g_strsplit (text, ",", 0);
	OrvaAotOptionsResult res = ORVA_AOT_OPTIONS_OK;
	for (char **w = words; *w && res == ORVA_AOT_OPTIONS_OK; w++)
		res = apply_word (*w, opts, message);
	orvaeg_g_strfreev (words);
	return res;
}

extern "C" guint32
orva_aot_thread_slices (guint32 count, guint32 nthreads, guint32 *slice_len)
{
	*slice_len = 0;
	// Also keeps the division below from dividing by zero.
	if (count == 0 || nthreads == 0)
		return 0;
	/* More threads than methods would make empty slices. */
	if (nthreads > count)
		nthreads = count;
	guint32 len = count / nthreads;
	*slice_len = len;
	return (count + len - 1) / len;
}

extern "C" int
orva_compile_assembly (OrvaAssembly *ass, guint32 opts, const char *aot_options)
{
	if (opts & ORVA_OPT_GSHAREDVT) {
		fprintf (stderr, "-O=gsharedvt not supported on this platform.\n");
		exit (1);
	}
	OrvaImage *image = orva_assembly_get_image (ass);
	printf ("Orva Ahead of Time compiler - compiling assembly %s\n", image->name);
	OrvaAotCompile *acfg = acfg_create (ass, opts);

	/* Options. */
	orva_aot_options_init (&acfg->aot_opts);
	char *message = NULL;
	// On both results other than OK the process ends here, so neither the message nor acfg is
	// released.
	switch (orva_aot_parse_options (aot_options, &acfg->aot_opts, &message)) {
	case ORVA_AOT_OPTIONS_OK:
		break;
	case ORVA_AOT_OPTIONS_FAIL:
		fputs (message, stderr);
		exit (1);
	case ORVA_AOT_OPTIONS_DONE:
		fputs (message, stdout);
		exit (0);
	}
	OrvaAotOptions *o = &acfg->aot_opts;

	if (o->use_trampolines_page) {
		o->ntrampolines = 0;
		o->nrgctx_trampolines = 0;
		o->nimt_trampolines = 0;
		o->ngsharedvt_arg_trampolines = 0;
	}
	if (o->direct_pinvoke && !o->static_link) {
		fprintf (stderr, "The 'direct-pinvoke' AOT option also requires the 'static' AOT option.\n");
		exit (1);
	}
	/* A shared image is linked with -z text: an external direct call would be a text relocation. */
	if (o->direct_icalls && !o->static_link) {
		fprintf (stderr, "The 'direct-icalls' AOT option also requires the 'static' AOT option.\n");
		exit (1);
	}
	if (o->soft_debug) {
		// These are process-wide settings and have to be in place before collect_methods and
		// compile_methods run, since sequence points are produced during compilation.
		OrvaDebugOptions *dopts = mini_get_debug_options ();
		dopts->gen_seq_points = TRUE;
		dopts->debugger_agent = TRUE;
		if (!orva_debug_enabled ()) {
			fprintf (stderr, "The soft-debug AOT option requires the --debug option.\n");
			close_logs_and_free (acfg);
			return 1;
		}
		acfg->flags |= ORVA_AOT_FILE_FLAG_DEBUG;
	}
	if (o->full_aot)
		acfg->flags |= ORVA_AOT_FILE_FLAG_FULL_AOT;
	// Opened before anything is compiled, so a path that cannot be written ends the run early.
	if (o->instances_logfile_path) {
		acfg->instances_logfile = fopen (o->instances_logfile_path, "w");
		if (!acfg->instances_logfile) {
			fprintf (stderr, "Unable to create logfile: '%s'.\n", o->instances_logfile_path);
			exit (1);
		}
	}
	/* A module with metadata of its own would need an image of its own. */
	const OrvaTableInfo *files = &image->tables [ORVA_TABLE_FILE];
	for (int i = 0; i < orva_table_info_get_rows (files); i++) {
		if (orva_metadata_decode_row_col (files, i, 0) != 1) {
			fprintf (stderr, "AOT: '%s' is a multi-module assembly; the image format holds one module.\n",
			        image->name);
			close_logs_and_free (acfg);
			return 1;
		}
	}

	/* The method order: profiled methods first, then the MethodDef table's order. */
	int rows = orva_image_get_table_rows (image, ORVA_TABLE_METHOD);
	// One element more than there are rows keeps the allocation non-empty for an assembly without
	// methods.
	gboolean *in_order = (gboolean *) orvaeg_malloc0 ((rows + 1) * sizeof (gboolean));
	read_profile_files (acfg, in_order);
	// With five rows and a profile that names rows 3 and 1, counted from 0, the order becomes 3,
	// 1, 0, 2, 4.
	for (int i = 0; i < rows; i++)
		if (!in_order [i])
			orvaeg_g_ptr_array_add (acfg->method_order, GUINT_TO_POINTER ((guint32) i));
	orvaeg_g_free (in_order);

	if (o->full_aot) {
		acfg->num_trampolines [ORVA_AOT_TRAMP_SPECIFIC] = o->ntrampolines;
		acfg->num_trampolines [ORVA_AOT_TRAMP_STATIC_RGCTX] = o->nrgctx_trampolines;
		acfg->num_trampolines [ORVA_AOT_TRAMP_IMT_THUNK] = o->nimt_trampolines;
	}

	// Provisional prefixes, because the image writer does not exist yet. Once it does, they are
	// replaced by its own, so the PLT symbol built below carries the empty global prefix.
	acfg->temp_prefix = ORVA_AOT_TEMP_PREFIX;
	acfg->global_prefix = "";
	char *asm_name = sanitize_symbol (image->assembly_name);
	// Symbols are copied into the mempool because they are needed until the image is emitted,
	// while the heap strings they come from are freed a few lines below.
	acfg->assembly_name_sym = orva_mempool_strdup (acfg->mempool, asm_name);
	char *s = orvaeg_g_strdup_printf (ORVA_AOT_SYM_GOT_BASE, asm_name);
	acfg->got_symbol_base = orva_mempool_strdup (acfg->mempool, s);
	acfg->got_symbol = orva_mempool_strdup (acfg->mempool, s);
	orvaeg_g_free (s);
	s = orvaeg_g_strdup_printf (ORVA_AOT_SYM_PLT_NAMED, acfg->global_prefix, asm_name);
	acfg->plt_symbol = orva_mempool_strdup (acfg->mempool, s);
	orvaeg_g_free (s);
	acfg->methods_symbol = orva_mempool_strdup (acfg->mempool, ORVA_AOT_SYM_METHODS);
	orvaeg_g_free (asm_name);

	/* Collect and compile. */
	acfg->method_index = 1;
	collect_methods (acfg);
	// Leaves room for 32 methods added during compilation. A zeroed slot means that its index has
	// no compiled code, and cfg_of returns NULL for it.
	acfg->cfgs_size = acfg->methods->len + 32;
	acfg->cfgs = (gpointer *) orvaeg_malloc0 (acfg->cfgs_size * sizeof (gpointer));
	// PLT entry 0 is never used; the emitter's loops over the PLT start at 1.
	acfg->plt_offset = 1;
	reserve_fixed_got_slots (acfg);
	gint64 t0 = orva_100ns_ticks ();
	compile_methods (acfg);
	acfg->stats.jit_time = elapsed_us (t0);

	/* The text. */
	char *tmp_name = NULL, *text_name = NULL;
	FILE *fp;
	if (o->asm_only) {
		// With "asmonly" the text is the product and gets a lasting name. Otherwise it goes to a
		// temporary file that the assembler reads. tmp_name stays NULL in the first case, which
		// the cleanup code tolerates.
		text_name = o->outfile ? orvaeg_strdup (o->outfile) : orvaeg_g_strdup_printf ("%s.s", image->name);
		fp = fopen (text_name, "w+");
		if (!fp) {
			fprintf (stderr, "Unable to open file '%s': %s\n", text_name, strerror (errno));
			orvaeg_g_free (text_name);
			close_logs_and_free (acfg);
			return 1;
		}
	} else {
		OrvaegError *error = NULL;
		int fd = orvaeg_g_file_open_tmp ("orva_aot_XXXXXX", &tmp_name, &error);
		fp = fd == -1 ? NULL : fdopen (fd, "w+");
		if (!fp) {
			fprintf (stderr, "Unable to open file '%s': %s\n", tmp_name ? tmp_name : "orva_aot_XXXXXX",
			        error ? error->message : strerror (errno));
			orvaeg_g_clear_error (&error);
			// The temporary file can exist although fdopen failed. No stream owns the descriptor
			// then, so it is closed here and the file is removed.
			if (fd != -1)
				close (fd);
			remove_file (tmp_name);
			orvaeg_g_free (tmp_name);
			close_logs_and_free (acfg);
			return 1;
		}
		// A separate copy, because text_name and tmp_name are freed independently on the paths
		// below.
		text_name = orvaeg_strdup (tmp_name);
	}
	acfg->fp = fp;
	acfg->tmpfname = text_name;
	acfg->w = img_writer_create (fp, FALSE, ORVA_IMG_WRITER_ELF);
	acfg->temp_prefix = img_writer_get_temp_label_prefix (acfg->w);
	acfg->global_prefix = img_writer_get_global_prefix (acfg->w);

	t0 = orva_100ns_ticks ();
	int res = orva_aot_emit_image (acfg);
	acfg->stats.gen_time = elapsed_us (t0);
	if (res != 0) {
		/* A limit of the format: nothing is assembled and no text is left behind. */
		img_writer_emit_writeout (acfg->w);
		acfg->fp = NULL;
		// After a failed emission, text survives only when both "asmonly" and "save-temps" were
		// given.
		if (!o->asm_only || !o->save_temps)
			remove_file (text_name);
		orvaeg_g_free (tmp_name);
		// acfg only borrows text_name. The field is cleared before acfg is released, because the
		// string is freed here.
		acfg->tmpfname = NULL;
		orvaeg_g_free (text_name);
		close_logs_and_free (acfg);
		return res;
	}

	print_statistics (acfg);

	// The text has to be written out completely before the assembler opens it by name.
	res = img_writer_emit_writeout (acfg->w);
	acfg->fp = NULL;
	if (res != 0) {
		acfg->tmpfname = NULL;
		orvaeg_g_free (text_name);
		orvaeg_g_free (tmp_name);
		close_logs_and_free (acfg);
		return res;
	}

	t0 = orva_100ns_ticks ();
	res = 0;
	const char *prefix = o->tool_prefix ? o->tool_prefix : "";
	// Declared and set to NULL ahead of the first jump to done, where all three are freed whether
	// or not they were reached.
	char *objfile = NULL, *outfile = NULL, *tmp_outfile = NULL;
	if (o->asm_only) {
		printf ("Output file: '%s'.\n", text_name);
		if (o->static_link)
			printf ("Linking symbol: '%s'.\n", acfg->static_linking_symbol);
		goto done;
	}
	if (o->static_link)
		objfile = o->outfile ? orvaeg_strdup (o->outfile) : orvaeg_g_strdup_printf ("%s.o", image->name);
	else
		objfile = orvaeg_g_strdup_printf ("%s.o", tmp_name);
	{
		// The block ends the scope of as_prog and argv. C++ does not allow a goto to jump forward
		// past initialised variables into a place where they are still in scope, so the jump above
		// it needs this.
		char *as_prog = orvaeg_g_strdup_printf ("%sas", prefix);
		char *argv [] = { as_prog, (char *) "--32", (char *) "-o", objfile, tmp_name, NULL };
		gboolean ok = run_tool ("Executing the native assembler: ", argv);
		orvaeg_g_free (as_prog);
		if (!ok) {
			res = 1;
			goto done;
		}
	}
	// A static image stops at the object file; linking it is left to whoever builds the program.
	// The printed symbol, set by emit_file_info, is what that program refers to.
	if (o->static_link) {
		printf ("Output file: '%s'.\n", objfile);
		printf ("Linking symbol: '%s'.\n", acfg->static_linking_symbol);
		goto done;
	}
	outfile = o->outfile ? orvaeg_strdup (o->outfile) : orvaeg_g_strdup_printf ("%s.so", image->name);
	// The linker writes to a name beside the target, and the rename below puts the finished file
	// in place in one step. An image that is already there survives a failed link.
	tmp_outfile = orvaeg_g_strdup_printf ("%s.tmp", outfile);
	{
		char *ld_prog = orvaeg_g_strdup_printf ("%sgcc", prefix);
		// With "-nostdlib" and "--no-undefined", a symbol that the object file does not define
		// makes the link fail here and not when the image is loaded.
		char *argv [] = { ld_prog, (char *) "-m32", (char *) "-shared", (char *) "-nostdlib", (char *) "-Wl,-z,text",
			(char *) "-Wl,--no-undefined", (char *) "-o", tmp_outfile, objfile, NULL };
		gboolean ok = run_tool ("Executing the native linker: ", argv);
		orvaeg_g_free (ld_prog);
		if (!ok) {
			res = 1;
			goto done;
		}
	}
	if (rename (tmp_outfile, outfile) != 0) {
		/* No image exists: the temporary files stay for a look. */
		fprintf (stderr, "Unable to rename '%s' to '%s': %s\n", tmp_outfile, outfile, strerror (errno));
		res = 1;
		goto done;
	}
	if (!o->save_temps) {
		remove_file (objfile);
		remove_file (tmp_name);
	} else {
		printf ("Retained input file.\n");
	}

// Common exit for success and failure once the text has been written. Times and the slot
// distribution are printed only on success; the strings and acfg are released in both cases.
done:
	acfg->stats.link_time = elapsed_us (t0);
	if (res == 0) {
		if (o->stats) {
			printf ("GOT slot distribution:\n");
			// ORVA_PATCH_INFO_NONE serves as the end of the patch types here. Types that took no
			// slot are left out.
			for (int i = 0; i < ORVA_PATCH_INFO_NONE; i++)
				if (acfg->stats.got_slot_types [i]) {
					char *name = orvaeg_g_ascii_strdown (patch_info_str [i], -1);
					printf ("\t%s: %d (%d)\n", name, acfg->stats.got_slot_types [i],
					        acfg->stats.got_slot_info_sizes [i]);
					orvaeg_g_free (name);
				}
		}
		printf ("JIT time: %d ms, Generation time: %d ms, Assembly+Link time: %d ms.\n",
		        (int) (acfg->stats.jit_time / 1000), (int) (acfg->stats.gen_time / 1000),
		        (int) (acfg->stats.link_time / 1000));
	}
	orvaeg_g_free (objfile);
	orvaeg_g_free (outfile);
	orvaeg_g_free (tmp_outfile);
	orvaeg_g_free (tmp_name);
	acfg->tmpfname = NULL;
	orvaeg_g_free (text_name);
	close_logs_and_free (acfg);
	return res;
}
