/*
 * The AOT compiler's driver without a runtime: option words with their prefix matching, the
 * failure messages, "help" against a golden and "info", readonly values, and how methods are cut
 * among compile threads.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "mini/aot/aot-compiler.h"
#include "mini/aot/aot-services.h"

namespace {

// The strings inside o stay allocated after parse returns, while message is already a copy. Copies
// of a Parsed share those pointers, so free_options must run once per parse and not once per copy.
struct Parsed {
	OrvaAotOptionsResult res;
	OrvaAotOptions o;
	std::string message;
};

Parsed
parse (const char *text)
{
	Parsed p;
	// Defaults go in first, so a field that text does not name keeps its default. This is also how
	// a null text yields the plain defaults.
	orva_aot_options_init (&p.o);
	char *message = nullptr;
	p.res = orva_aot_parse_options (text, &p.o, &message);
	// The parser may leave message null, and a std::string must not be built from a null pointer.
	if (message)
		p.message = message;
	orvaeg_g_free (message);
	return p;
}

// Releases the three string fields dump prints; the struct itself is a plain value inside Parsed.
void
free_options (OrvaAotOptions *o)
{
	orvaeg_g_free (o->outfile);
	orvaeg_g_free (o->tool_prefix);
	orvaeg_g_free (o->instances_logfile_path);
}

std::string
str (const char *s)
{
	// Streaming a null char pointer is undefined, so a null field prints as this fixed text, which
	// the expected defaults spell out too.
	return s ? s : "(null)";
}

/* Every field as one line, so that a case states only what it changes. */
std::string
dump (const OrvaAotOptions &o)
{
	// defaults_with relies on this shape: name=value pairs with one space between them. A value
	// holding a space would be cut short there, and a renamed field must be renamed in the cases
	// as well.
	std::ostringstream s;
	s << "outfile=" << str (o.outfile) << " save_temps=" << o.save_temps << " write_symbols=" << o.write_symbols
	  << " metadata_only=" << o.metadata_only << " bind=" << o.bind_to_runtime_version << " full=" << o.full_aot
	  << " no_dlsym=" << o.no_dlsym << " static=" << o.static_link << " asm_only=" << o.asm_only
	  << " nodebug=" << o.nodebug << " dwarf=" << o.dwarf_debug << " soft_debug=" << o.soft_debug
	  << " log_generics=" << o.log_generics << " log_instances=" << o.log_instances
	  << " direct_pinvoke=" << o.direct_pinvoke << " direct_icalls=" << o.direct_icalls
	  << " no_direct_calls=" << o.no_direct_calls << " pages=" << o.use_trampolines_page
	  << " no_instances=" << o.no_instances << " threads=" << o.nthreads << " ntramp=" << o.ntrampolines
	  << " nrgctx=" << o.nrgctx_trampolines << " nimt=" << o.nimt_trampolines
	  << " ngsharedvt=" << o.ngsharedvt_arg_trampolines << " nfetch=" << o.nrgctx_fetch_trampolines
	  << " print_skipped=" << o.print_skipped_methods << " stats=" << o.stats
	  << " tool_prefix=" << str (o.tool_prefix) << " log=" << str (o.instances_logfile_path);
	return s.str ();
}

std::string
with (const char *text)
{
	Parsed p = parse (text);
	// EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
	// return a string.
	EXPECT_EQ (p.res, ORVA_AOT_OPTIONS_OK) << text << ": " << p.message;
	std::string d = dump (p.o);
	free_options (&p.o);
	return d;
}

/* The defaults with the fields of expect changed ("field=value" replacing that field). */
std::string
defaults_with (std::initializer_list<std::pair<const char *, const char *>> changes)
{
	Parsed p = parse (nullptr);
	// The leading space lets the first field, outfile, match a key that begins with a space, as
	// the others do. That space in the key keeps a short name from matching the tail of a longer
	// one.
	std::string d = " " + dump (p.o);
	for (auto &c : changes) {
		std::string key = std::string (" ") + c.first + "=";
		size_t at = d.find (key);
		EXPECT_NE (at, std::string::npos) << c.first;
		// The search starts one past the key's own leading space. The last field, log, has no
		// space after it, so its value runs to the end of the string.
		size_t end = d.find (' ', at + 1);
		// For threads and 3, the ten characters " threads=0" become " threads=3"; the space is
		// part of the key, so the fields stay separated.
		d.replace (at, (end == std::string::npos ? d.size () : end) - at, key + c.second);
	}
	return d.substr (1);
}

TEST (DriverOptions, Defaults)
{
	// No trampoline pages are written, so numbered tables are the default.
	EXPECT_EQ (with (nullptr),
	        "outfile=(null) save_temps=0 write_symbols=1 metadata_only=0 bind=0 full=0 no_dlsym=0 static=0 "
	        "asm_only=0 nodebug=0 dwarf=0 soft_debug=0 log_generics=0 log_instances=0 direct_pinvoke=0 "
	        "direct_icalls=0 no_direct_calls=0 pages=0 no_instances=0 threads=0 ntramp=1024 nrgctx=1024 nimt=128 "
	        "ngsharedvt=128 nfetch=128 print_skipped=0 stats=0 tool_prefix=(null) log=(null)");
	// An empty text holds no words and is accepted, whereas an empty word between two commas is an
	// error, as Failures shows.
	EXPECT_EQ (with (""), with (nullptr));
}

TEST (DriverOptions, EachWordAndItsPrefixMatching)
{
	// An empty change list means the text is accepted and no dumped field moves. That covers words
	// that set a default again, such as write-symbolsXYZ, which matches by its prefix, and
	// threads=x, which leaves threads at 0. A word may also move two fields: static turns on
	// no_dlsym as well.
	const struct {
		const char *text;
		std::initializer_list<std::pair<const char *, const char *>> changes;
	} cases [] = {
		{ "outfile=x.dll.so", { { "outfile", "x.dll.so" } } },
		{ "save-temps", { { "save_temps", "1" } } },
		{ "keep-temps", { { "save_temps", "1" } } },
		{ "write-symbolsXYZ", {} },
		{ "no-write-symbols", { { "write_symbols", "0" } } },
		{ "no-write-symbols,write-symbols", {} },
		{ "metadata-only", { { "metadata_only", "1" } } },
		{ "bind-to-runtime-version", { { "bind", "1" } } },
		{ "full", { { "full", "1" } } },
		{ "fullx", { { "full", "1" } } },
		{ "threads=3", { { "threads", "3" } } },
		{ "threads=x", {} },
		{ "static", { { "static", "1" }, { "no_dlsym", "1" } } },
		{ "asmonly", { { "asm_only", "1" } } },
		{ "asmwriter,autoreg,mtriple=i386,llvm-path=/x", {} },
		{ "nodebug", { { "nodebug", "1" } } },
		{ "dwarfdebug", { { "dwarf", "1" } } },
		{ "nopagetrampolines", {} },
		{ "ntrampolines=10", { { "ntramp", "10" } } },
		{ "nrgctx-trampolines=11", { { "nrgctx", "11" } } },
		{ "nimt-trampolines=12", { { "nimt", "12" } } },
		{ "ngsharedvt-trampolines=13", { { "ngsharedvt", "13" } } },
		{ "tool-prefix=i686-linux-gnu-", { { "tool_prefix", "i686-linux-gnu-" } } },
		{ "soft-debug", { { "soft_debug", "1" } } },
		{ "direct-pinvoke", { { "direct_pinvoke", "1" } } },
		{ "direct-icalls", { { "direct_icalls", "1" } } },
		{ "no-direct-calls", { { "no_direct_calls", "1" } } },
		{ "print-skipped", { { "print_skipped", "1" } } },
		{ "stats", { { "stats", "1" } } },
		{ "no-instances", { { "no_instances", "1" } } },
		{ "log-generics", { { "log_generics", "1" } } },
		{ "log-instances=inst.log", { { "log_instances", "1" }, { "log", "inst.log" } } },
		{ "log-instances", { { "log_instances", "1" } } },
		{ "full,threads=2,stats", { { "full", "1" }, { "threads", "2" }, { "stats", "1" } } },
	};
	// Whole dumps are compared, so a word that changes a field its case does not list fails too.
	for (auto &c : cases)
		EXPECT_EQ (with (c.text), defaults_with (c.changes)) << c.text;
}

TEST (DriverOptions, Failures)
{
	// Matching is case-sensitive, and an empty word counts as unknown. For readonly-value, a bad
	// type is reported with only the part after the equals sign, while a missing separator is
	// reported with the whole value.
	const struct {
		const char *text;
		const char *message;
	} cases [] = {
		{ "bogus", "AOT : Unknown argument 'bogus'.\n" },
		{ "full,,stats", "AOT : Unknown argument ''.\n" },
		{ "Full", "AOT : Unknown argument 'Full'.\n" },
		{ "readonly-value=A.B.C=i8/42", "AOT : unsupported type for readonly field 'i8/42'.\n" },
		{ "readonly-value=A.B.C=i4", "AOT : invalid format for readonly field 'A.B.C=i4', missing /.\n" },
		{ "readonly-value=A.B.C/42", "AOT : invalid format for readonly field 'A.B.C/42', missing =.\n" },
	};
	for (auto &c : cases) {
		Parsed p = parse (c.text);
		EXPECT_EQ (p.res, ORVA_AOT_OPTIONS_FAIL) << c.text;
		EXPECT_EQ (p.message, c.message) << c.text;
		free_options (&p.o);
	}
}

TEST (DriverOptions, HelpAndInfoEndTheRun)
{
	std::ifstream in (AOT_DRIVER_HELP_GOLDEN);
	std::stringstream golden;
	golden << in.rdbuf ();
	// A golden file that cannot be opened leaves the stream empty; stopping here keeps that from
	// showing up as a mismatch for each word below.
	ASSERT_FALSE (golden.str ().empty ());
	// The question mark matches by prefix, and help ends parsing at once: bogus after it would
	// otherwise turn the result into a failure.
	for (const char *text : { "help", "?", "?anything", "full,help,bogus" }) {
		Parsed p = parse (text);
		EXPECT_EQ (p.res, ORVA_AOT_OPTIONS_DONE) << text;
		EXPECT_EQ (p.message, golden.str ()) << text;
		free_options (&p.o);
	}
	Parsed p = parse ("info");
	EXPECT_EQ (p.res, ORVA_AOT_OPTIONS_DONE);
	// Only the fixed start and end of the info text are checked, since the middle describes the
	// target. Calling rfind with position 0 tests the start alone.
	EXPECT_EQ (p.message.rfind ("AOT target setup: ", 0), 0u) << p.message;
	EXPECT_EQ (p.message.substr (p.message.size () - 2), ".\n");
}

TEST (DriverOptions, ReadonlyValuesNewestFirst)
{
	// The list is global and parse adds to its front, so the old head is kept to recognise where
	// this test's three entries end.
	OrvaAotReadonlyValue *before = readonly_values;
	Parsed p = parse ("readonly-value=A.B.C=i4/42,readonly-value=N.K.F=i2/-7,readonly-value=A.B.C=i1/300");
	ASSERT_EQ (p.res, ORVA_AOT_OPTIONS_OK) << p.message;
	OrvaAotReadonlyValue *v = readonly_values;
	ASSERT_NE (v, nullptr);
	EXPECT_STREQ (v->name, "A.B.C");
	EXPECT_EQ (v->type, 4); // i1
	// 300 does not fit in eight bits and wraps to 300 - 256 = 44.
	EXPECT_EQ (v->value.i1, (gint8) 300);
	v = v->next;
	EXPECT_STREQ (v->name, "N.K.F");
	EXPECT_EQ (v->type, 6);
	EXPECT_EQ (v->value.i2, -7);
	v = v->next;
	// A repeated name does not replace the earlier entry. Both stay, and a walk from the head
	// meets the newer one first.
	EXPECT_STREQ (v->name, "A.B.C");
	EXPECT_EQ (v->type, 8);
	EXPECT_EQ (v->value.i4, 42);
	EXPECT_EQ (v->next, before);
	free_options (&p.o);
}

// Thread slices: never empty, the count clamped to the methods; the Part's own examples.
TEST (DriverThreads, Slices)
{
	// The expected values follow len = methods / min(threads, methods), rounded down, and then as
	// many slices as cover the methods. For 10 methods and 3 threads, len is 3 and the slices are
	// 3, 3, 3 and 1, so the count can exceed the threads asked for. No methods or no threads gives
	// 0 and 0.
	const struct {
		guint32 methods, threads, nthreads, len;
	} cases [] = {
		{ 10, 3, 4, 3 }, { 10, 4, 5, 2 }, { 10, 64, 10, 1 }, { 5, 2, 3, 2 }, { 6, 4, 6, 1 },
		{ 10, 10, 10, 1 }, { 10, 1, 1, 10 }, { 1, 1, 1, 1 }, { 0, 3, 0, 0 }, { 7, 0, 0, 0 },
	};
	for (auto &c : cases) {
		// A start value that no case expects, so the zero cases prove that len is written even
		// when there are no slices.
		guint32 len = 99;
		guint32 n = orva_aot_thread_slices (c.methods, c.threads, &len);
		EXPECT_EQ (n, c.nthreads) << c.methods << "/" << c.threads;
		EXPECT_EQ (len, c.len) << c.methods << "/" << c.threads;
		// With n at 0 the unsigned n - 1 would wrap round.
		if (n) {
			// The last slice holds what is left, at least one method.
			EXPECT_GE (c.methods, (n - 1) * len + 1);
			// Together the bounds say (n - 1) * len < methods <= n * len; for 10 methods in 4
			// slices of 3 that is 9 < 10 <= 12.
			EXPECT_LE (c.methods, n * len);
		}
	}
}

} // namespace
