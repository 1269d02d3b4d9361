// The process environment of the Foundation stand-in: bundle path, locale, time zones and the
// log formatter. Settings read from the environment are tried in child processes, so this
// process's own environment never changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/foundation.h"
#include "foundation/standin-support.h"
#include "orvaeg/orvaeg.h"
#include "values_send.h"

namespace {

using namespace values_send;


std::string
env_read_file (const std::string &path)
{
	// A file that can't be opened gives an empty string, not an error, so a caller has to notice
	// the absence by the content.
	std::ifstream in (path, std::ios::binary);
	std::stringstream all;
	all << in.rdbuf ();
	return all.str ();
}

// ---- Children: this test binary started again, reporting what it sees ----

// Started with STANDIN_CHILD_REPORT set, EnvChild.Report writes "key=value" lines there.
std::map<std::string, std::string>
env_run_child (const std::string &program, const char *cwd,
        const std::vector<std::string> &args,
        const std::vector<std::string> &env,
        const std::string &report)
{
	// The words of the command line in order: the emulator if one is found, then the program, the
	// test filter and the caller's arguments.
	std::vector<std::string> words;
	char *emulator = orvaeg_spawn_find_emulator ();
	if (emulator != nullptr)
		words.push_back (emulator);
	// The vector holds its own copy of the path by now, so the C string can be released.
	orvaeg_g_free (emulator);
	words.push_back (program);
	words.push_back ("--gtest_filter=EnvChild.Report");
	words.insert (words.end (), args.begin (), args.end ());
	// The child gets exactly these variables plus the two below. Nothing else is inherited, so a
	// LANG or TZ set for the parent can't change a result.
	std::vector<std::string> vars = env;
	vars.push_back (std::string ("PATH=") + (getenv ("PATH") ? getenv ("PATH") : "/usr/bin:/bin"));
	vars.push_back ("STANDIN_CHILD_REPORT=" + report);
	// These arrays point into the strings of words and vars, so both lists must be complete first;
	// a later push_back could move the strings and leave the pointers dangling. Filling them
	// before the fork also spares the child any allocation.
	std::vector<char *> argv, envp;
	for (std::string &w : words)
		argv.push_back (&w [0]);
	// execve finds the end of each array by its null pointer.
	argv.push_back (nullptr);
	for (std::string &v : vars)
		envp.push_back (&v [0]);
	envp.push_back (nullptr);
	// Removes the report of an earlier run, so that a child failing before it writes can't be
	// credited with old results.
	unlink (report.c_str ());
	pid_t pid = fork ();
	if (pid == 0) {
		// The folder changes before execve, so a relative program path such as "./linked/prog" is
		// resolved from cwd. Exit status 126 marks a failed chdir and 127 a failed execve.
		if (cwd != nullptr && chdir (cwd) != 0)
			_exit (126);
		int null = open ("/dev/null", O_WRONLY);
		// Hides the child's own test output; descriptor 2 is left alone, so its error messages
		// still appear.
		dup2 (null, 1);
		execve (argv [0], argv.data (), envp.data ());
		// _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
		// which would otherwise print the parent's pending output twice.
		_exit (127);
	}
	int status = 0;
	// The report is read after the child has ended, when its file is complete.
	waitpid (pid, &status, 0);
	std::map<std::string, std::string> seen;
	// The parentheses keep this entry apart from the keys the child writes. A child ended by a
	// signal gives "-1".
	seen ["(exit)"] = std::to_string (WIFEXITED (status) ? WEXITSTATUS (status) : -1);
	std::istringstream lines (env_read_file (report));
	for (std::string line; std::getline (lines, line);) {
		// Splits at the first '=', so a value may contain more of them; lines without one are
		// skipped.
		size_t eq = line.find ('=');
		if (eq != std::string::npos)
			seen [line.substr (0, eq)] = line.substr (eq + 1);
	}
	return seen;
}

// Turns a string object into text for the report. A nil object becomes "(nil)", which keeps it
// distinct from an empty string: the empty-locale test expects "" for the identifier but "(nil)"
// for the country.
std::string
env_text (id s)
{
	const char *t = s ? standin_string_utf8 (s) : nullptr;
	return t ? t : "(nil)";
}

TEST (EnvChild, Report)
{
	// The variable is what tells a child from a normal run of the whole suite, where this test
	// skips itself.
	const char *report = getenv ("STANDIN_CHILD_REPORT");
	if (report == nullptr)
		GTEST_SKIP () << "runs only as the child of the tests below";
	VPool pool;
	FILE *out = fopen (report, "w");
	ASSERT_NE (out, nullptr);
	id bundle = vmsg (vcls ("NSBundle"), "mainBundle");
	fprintf (out, "bundle=%s\n", env_text (vmsg (bundle, "bundlePath")).c_str ());
	id options = vmsg (bundle, "pathForResource:ofType:", STANDIN_STR ("runtime-options"),
	        STANDIN_STR ("plist"));
	fprintf (out, "resource=%s\n", env_text (options).c_str ());
	id dict = vmsg (vcls ("NSDictionary"), "dictionaryWithContentsOfFile:", options);
	// Reports whether the key exists, not its value: the fixture stores false for it, and the
	// expected word is still "present".
	fprintf (out, "NewRefCount=%s\n", vmsg (dict, "objectForKey:", STANDIN_STR ("NewRefCount")) ? "present" : "absent");
	fprintf (out, "missing_resource=%s\n",
	        env_text (vmsg (bundle, "pathForResource:ofType:", STANDIN_STR ("no-such"), STANDIN_STR ("plist"))).c_str ());
	id defaults = vmsg (vcls ("NSUserDefaults"), "standardUserDefaults");
	// The key "count" is asked for here as a string and again below as an integer, to show that
	// the stored number 42 can be read both ways.
	for (const char *key : { "fromFile", "fromArgs", "shared", "missing", "count" })
		fprintf (out, "string.%s=%s\n", key, env_text (vmsg (defaults, "stringForKey:", standin_string_constant (key))).c_str ());
	for (const char *key : { "flag", "argFlag", "argNo", "missing" })
		fprintf (out, "bool.%s=%d\n", key, (int) vmsg<BOOL> (defaults, "boolForKey:", standin_string_constant (key)));
	// The "missing" key is read in each of the three forms; the parent expects "(nil)", 0 and 0.
	for (const char *key : { "count", "argCount", "missing" })
		fprintf (out, "integer.%s=%ld\n", key, (long) vmsg<NSInteger> (defaults, "integerForKey:", standin_string_constant (key)));
	id locale = vmsg (vcls ("NSLocale"), "currentLocale");
	fprintf (out, "country=%s\n", env_text (vmsg (locale, "objectForKey:", NSLocaleCountryCode)).c_str ());
	fprintf (out, "language=%s\n", env_text (vmsg (locale, "objectForKey:", NSLocaleLanguageCode)).c_str ());
	CFLocaleRef cf = CFLocaleCopyCurrent ();
	fprintf (out, "locale=%s\n", env_text ((id) CFLocaleGetIdentifier (cf)).c_str ());
	fprintf (out, "cf_country=%s\n", env_text ((id) CFLocaleGetValue (cf, kCFLocaleCountryCode)).c_str ());
	// Balances the Copy call above. The identifier and country came from Get calls and are not
	// owned here, so they are printed before the locale is released.
	CFRelease (cf);
	fprintf (out, "zone=%s\n", env_text (vmsg (vmsg (vcls ("NSTimeZone"), "localTimeZone"), "name")).c_str ());
	fclose (out);
}

// A bundle folder D/app holding a link to this test binary and a resource, reached through
// the linked folder D/linked.
class EnvChildren : public ::testing::Test {
protected:
	// Builds the folder afresh for each test. A failed ASSERT ends the setup, and the test body is
	// then not run.
	void SetUp () override
	{
		// An empty TMPDIR is treated like an unset one, as it would otherwise put the folder at
		// the file system root.
		const char *tmp = getenv ("TMPDIR");
		folder_ = std::string (tmp && *tmp ? tmp : "/tmp") + "/standin-env-XXXXXX";
		// mkdtemp replaces the six X characters in place, so folder_ holds the real name from here
		// on.
		ASSERT_NE (mkdtemp (&folder_ [0]), nullptr);
		char exe [4096];
		// readlink adds no terminator, so one byte of the buffer is kept back for it.
		ssize_t n = readlink ("/proc/self/exe", exe, sizeof (exe) - 1);
		ASSERT_GT (n, 0);
		exe [n] = '\0';
		ASSERT_EQ (mkdir ((folder_ + "/app").c_str (), 0700), 0);
		// A link instead of a copy: the tests expect the bundle path to be the folder the program
		// was started through, not the one where the real binary lies.
		ASSERT_EQ (symlink (exe, (folder_ + "/app/prog").c_str ()), 0);
		// The target is relative to the link's own folder, so it leads to folder_/app.
		ASSERT_EQ (symlink ("app", (folder_ + "/linked").c_str ()), 0);
		write ("app/runtime-options.plist",
		        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>NewRefCount</key>"
		        "<false/></dict></plist>\n");
		// The key "shared" is also given on the command line in the first test, with another
		// value, to show which source wins.
		write ("defaults.plist",
		        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>"
		        "<key>fromFile</key><string>file-value</string>"
		        "<key>shared</key><string>from-file</string>"
		        "<key>flag</key><true/><key>count</key><integer>42</integer>"
		        "</dict></plist>\n");
	}
	// unlink removes the links themselves and not their targets. rmdir needs an empty folder, so a
	// file newly added by SetUp or a test must also be listed here.
	void TearDown () override
	{
		for (const char *name : { "app/prog", "app/runtime-options.plist", "linked", "report",
		             "defaults.plist" })
			unlink ((folder_ + "/" + name).c_str ());
		rmdir ((folder_ + "/app").c_str ());
		rmdir (folder_.c_str ());
	}
	// The temporary stream is closed at the end of the statement, so the file is complete on
	// return.
	void write (const char *name, const char *text) { std::ofstream (folder_ + "/" + name) << text; }
	std::map<std::string, std::string> run (const std::string &program, const char *cwd,
	        const std::vector<std::string> &args,
	        const std::vector<std::string> &env)
	{
		// The report lies beside app, not in it, and TearDown removes it by this name.
		return env_run_child (program, cwd, args, env, folder_ + "/report");
	}
	// Absolute path without a trailing slash as long as TMPDIR is like that; the expected bundle
	// paths are built from it.
	std::string folder_;
};

TEST_F (EnvChildren, LinkedBundleWithDefaultsFromFileAndArgumentsGermanLocaleBerlinTime)
{
	// Defaults are passed as pairs of a dash-led key and its value. STANDIN_LOCALE and LANG
	// disagree on purpose, and the expected German values show that the former is used.
	auto seen = run (folder_ + "/linked/prog", nullptr,
	        { "-fromArgs", "hello", "-shared", "from-argv", "-argFlag", "YES", "-argNo",
	                "NO", "-argCount", "17" },
	        { "STANDIN_USER_DEFAULTS=" + folder_ + "/defaults.plist", "STANDIN_LOCALE=de_DE",
	                "LANG=fr_FR.UTF-8", "TZ=Europe/Berlin" });
	ASSERT_EQ (seen ["(exit)"], "0");
	// The value "from-argv" for "shared" shows that arguments override the defaults file, while
	// "fromFile" still comes from the file.
	std::map<std::string, std::string> expected = {
		{ "bundle", folder_ + "/linked" },
		{ "resource", folder_ + "/linked/runtime-options.plist" },
		{ "NewRefCount", "present" },
		{ "missing_resource", "(nil)" },
		{ "string.fromFile", "file-value" },
		{ "string.fromArgs", "hello" },
		{ "string.shared", "from-argv" },
		{ "string.missing", "(nil)" },
		{ "string.count", "42" },
		{ "bool.flag", "1" },
		{ "bool.argFlag", "1" },
		{ "bool.argNo", "0" },
		{ "bool.missing", "0" },
		{ "integer.count", "42" },
		{ "integer.argCount", "17" },
		{ "integer.missing", "0" },
		{ "country", "DE" },
		{ "language", "de" },
		{ "locale", "de_DE" },
		{ "cf_country", "DE" },
		{ "zone", "Europe/Berlin" },
	};
	// A key the child didn't write is looked up as an empty string and fails here, since no
	// expected value in this table is empty.
	for (const auto &e : expected)
		EXPECT_EQ (seen [e.first], e.second) << e.first;
}

TEST_F (EnvChildren, RelativePathEmptyLocaleAndNoDefaults)
{
	// An empty STANDIN_LOCALE is a setting of its own, a locale without language or country, and
	// doesn't fall back to LANG. The leading colon in TZ is dropped from the zone name.
	auto seen = run ("./linked/prog", folder_.c_str (), { "--long", "x" },
	        { "STANDIN_LOCALE=", "LANG=de_DE.UTF-8", "TZ=:America/New_York" });
	ASSERT_EQ (seen ["(exit)"], "0");
	// The bundle path must come out absolute although the program was started by a relative one.
	std::map<std::string, std::string> expected = {
		{ "bundle", folder_ + "/linked" },
		{ "string.fromFile", "(nil)" },
		{ "string.shared", "(nil)" },
		{ "country", "(nil)" },
		{ "language", "(nil)" },
		{ "locale", "" },
		{ "zone", "America/New_York" },
	};
	for (const auto &e : expected)
		EXPECT_EQ (seen [e.first], e.second) << e.first;
}

TEST_F (EnvChildren, WithoutSettingsTheLocaleIsUSEnglishNeverLang)
{
	auto seen = run (folder_ + "/app/prog", nullptr, {}, { "LANG=de_DE.UTF-8", "TZ=../../etc/passwd" });
	ASSERT_EQ (seen ["(exit)"], "0");
	EXPECT_EQ (seen ["bundle"], folder_ + "/app");
	EXPECT_EQ (seen ["locale"], "en_US");
	EXPECT_EQ (seen ["country"], "US");
	// The name that replaces the refused TZ value isn't fixed here; it must just be neither that
	// path nor nil.
	EXPECT_NE (seen ["zone"], "../../etc/passwd");
	EXPECT_NE (seen ["zone"], "(nil)");
}

// ---- Time zones ----

TEST (EnvTimeZones, NamesThatCouldLeaveTheZoneFolderAreRefused)
{
	// The accepted rows use letters, digits, slash, underscore, plus and minus. Two dots in a row
	// are refused wherever they stand, even inside a part as in "a..b".
	struct Case {
		const char *name;
		bool valid;
	} cases [] = {
		{ "Europe/Berlin", true },
		{ "America/Argentina/Buenos_Aires", true },
		{ "Etc/GMT+5", true },
		{ "Etc/GMT-14", true },
		{ "UTC", true },
		{ "..", false },
		{ "../../etc/passwd", false },
		{ "Europe/../../etc/passwd", false },
		{ "Europe/..", false },
		{ "/etc/passwd", false },
		{ "", false },
		{ "Europe/Berlin\n", false },
		{ "Europe Berlin", false },
		{ "Europe\\Berlin", false },
		{ "Europe/Ber%lin", false },
		{ "a..b", false },
	};
	for (const Case &c : cases)
		EXPECT_EQ (standin_tz_name_valid (c.name) != 0, c.valid) << '"' << c.name << '"';
	EXPECT_EQ (standin_tz_name_valid (nullptr), 0);
}

TEST (EnvTimeZones, AZoneGivesItsFileAndAnythingElseNothing)
{
	// A nonzero start value, so the checks below can tell a length that was set to 0 from one left
	// untouched.
	size_t length = 123;
	uint8_t *berlin = standin_tz_read ("Europe/Berlin", &length);
	ASSERT_NE (berlin, nullptr);
	std::string expected = env_read_file ("/usr/share/zoneinfo/Europe/Berlin");
	ASSERT_EQ (length, expected.size ());
	EXPECT_EQ (memcmp (berlin, expected.data (), length), 0);
	// The buffer belongs to the caller and came from malloc.
	free (berlin);
	// Besides malformed and unknown names, the list has a folder of the zone database and two of
	// its text files: lying under the zone folder isn't enough to count as a zone.
	for (const char *name : { "../../etc/passwd", "No/Such_Zone", "Europe", "zone1970.tab",
	             "tzdata.zi", "" }) {
		length = 123;
		EXPECT_EQ (standin_tz_read (name, &length), nullptr) << name;
		EXPECT_EQ (length, 0u) << name;
	}
}

TEST (EnvTimeZones, KnownNamesAreTheDatabaseZones)
{
	size_t count = 0;
	char **names = standin_tz_known_names (&count);
	ASSERT_NE (names, nullptr);
	// A lower bound rather than an exact number, as the count varies with the installed database.
	EXPECT_GT (count, 300u);
	std::vector<std::string> list (names, names + count);
	EXPECT_TRUE (std::is_sorted (list.begin (), list.end ()));
	for (const char *name : { "Europe/Berlin", "America/New_York", "Asia/Tokyo" })
		EXPECT_NE (std::find (list.begin (), list.end (), name), list.end ()) << name;
	// The list and the validator must agree: a listed name that the validator refused could not be
	// loaded.
	for (const std::string &name : list)
		EXPECT_TRUE (standin_tz_name_valid (name.c_str ())) << name;
	// The array and its names are released together and need the count from the call above; list
	// holds copies of its own.
	standin_tz_free_names (names, count);
}

// ---- Locale identifiers ----

TEST (EnvLocale, IdentifiersSplitIntoLanguageAndCountry)
{
	// The expected identifier is rebuilt from language and country: "pt-BR" becomes "pt_BR", the
	// script in "sr_Latn_RS" is dropped, and so is what follows a dot or an at sign. An absent
	// part is an empty string, not null.
	struct Case {
		const char *text, *identifier, *language, *country;
	} cases [] = {
		{ "de_DE", "de_DE", "de", "DE" },
		{ "en_US.UTF-8", "en_US", "en", "US" },
		{ "pt-BR", "pt_BR", "pt", "BR" },
		{ "fr", "fr", "fr", "" },
		{ "", "", "", "" },
		{ "sr_Latn_RS", "sr_RS", "sr", "RS" },
		{ "ca_ES@valencia", "ca_ES", "ca", "ES" },
	};
	for (const Case &c : cases) {
		StandinLocaleParts parts;
		standin_locale_parse (c.text, &parts);
		EXPECT_STREQ (parts.identifier, c.identifier) << c.text;
		EXPECT_STREQ (parts.language, c.language) << c.text;
		EXPECT_STREQ (parts.country, c.country) << c.text;
	}
}

// ---- The log formatter ----

char *
env_describe (void *object)
{
	// The formatter tests pass plain C strings as their objects, so the description is the text
	// itself, copied to the heap.
	return strdup (static_cast<const char *> (object));
}

// Collects a formatter result into a std::string, using the returned length rather than a search
// for the NUL, and frees the C buffer.
std::string
env_format (const char *format, ...)
{
	va_list ap;
	va_start (ap, format);
	size_t length = 0;
	char *text = standin_log_vformat (env_describe, &length, format, ap);
	va_end (ap);
	std::string out (text, length);
	free (text);
	return out;
}

TEST (EnvLogFormat, ConversionsAsPrintfPlusObjectsAndUTF16)
{
	// The last two units before the 0 are a surrogate pair, which must come out as one four-byte
	// UTF-8 character.
	static const uint16_t wide [] = { 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0 };
	// A high surrogate without its partner must become U+FFFD, with the text around it kept.
	static const uint16_t lone [] = { 'a', 0xD800, 'b', 0 };
	// The formatting runs while the table is being filled. Some rows worked out: 300 as %hhd wraps
	// to 300 - 256 = 44; %*d takes width 4 and then 7, giving three spaces and the digit; %.3s
	// cuts the null placeholder to "(nu"; a lone percent at the end is printed as it stands.
	struct Case {
		std::string got;
		const char *expected;
	} cases [] = {
		{ env_format ("%d|%5.2f|%-4s|%x|%c|%%", -12, 3.14159, "ab", 255u, 'z'), "-12| 3.14|ab  |ff|z|%" },
		{ env_format ("%lld %llu %hhd %zu", -9000000000LL, 18000000000ULL, 300, (size_t) 7),
		        "-9000000000 18000000000 44 7" },
		{ env_format ("%*d|%.*s", 4, 7, 2, "xyz"), "   7|xy" },
		{ env_format ("obj %@ and %@", (void *) "thing", (void *) nullptr), "obj thing and (null)" },
		{ env_format ("[%S]", wide), "[\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80]" },
		{ env_format ("[%S][%s][%.3s]", (const uint16_t *) nullptr, (const char *) nullptr,
		          (const char *) nullptr),
		        "[(null)][(null)][(nu]" },
		{ env_format ("%S", lone), "a\xEF\xBF\xBD"
		                           "b" },
		{ env_format ("%C%C", 0x41, 0x20AC), "A\xE2\x82\xAC" },
		{ env_format ("after %d: %@ then %s", 5, (void *) "o", "s"), "after 5: o then s" },
		{ env_format ("%ls|%ls", L"\u00e9\U0001F600", (const wchar_t *) nullptr), "\xC3\xA9\xF0\x9F\x98\x80|(null)" },
		{ env_format ("100%"), "100%" },
	};
	for (const Case &c : cases)
		EXPECT_EQ (c.got, c.expected);
}

TEST (EnvTimeZones, NSTimeZoneByNameGivesTheZoneFileOrNil)
{
	VPool pool;
	std::string berlin = env_read_file ("/usr/share/zoneinfo/Europe/Berlin");
	// alloc and init give an owned object, hence the release further down.
	id zone = vmsg (vmsg (vcls ("NSTimeZone"), "alloc"), "initWithName:", STANDIN_STR ("Europe/Berlin"));
	ASSERT_NE (zone, nil);
	id data = vmsg (zone, "data");
	ASSERT_EQ (vmsg<NSUInteger> (data, "length"), berlin.size ());
	EXPECT_EQ (memcmp (vmsg<const void *> (data, "bytes"), berlin.data (), berlin.size ()), 0);
	EXPECT_EQ (env_text (vmsg (zone, "name")), "Europe/Berlin");
	vmsg (zone, "release");
	// "/usr/share/zoneinfo/UTC" is refused for being absolute, even where such a file exists. Each
	// name is tried through both the initializer and the class method, and both must give nil.
	for (const char *name : { "../../etc/passwd", "..", "/usr/share/zoneinfo/UTC", "No/Such_Zone",
	             "Europe", "Europe/Berlin;rm", "" }) {
		EXPECT_EQ (vmsg (vmsg (vcls ("NSTimeZone"), "alloc"), "initWithName:", standin_string_constant (name)), nil)
		        << name;
		EXPECT_EQ (vmsg (vcls ("NSTimeZone"), "timeZoneWithName:", standin_string_constant (name)), nil) << name;
	}
	id names = vmsg (vcls ("NSTimeZone"), "knownTimeZoneNames");
	NSUInteger count = vmsg<NSUInteger> (names, "count");
	EXPECT_GT (count, 300u);
	bool found = false;
	for (NSUInteger i = 0; i < count; i++)
		found = found || env_text (vmsg (names, "objectAtIndex:", i)) == "Europe/Berlin";
	EXPECT_TRUE (found);
}

// ---- NSLog ----

// Descriptor 2 pointed into a pipe for the test's lifetime, then restored.
class EnvStderrPipe {
public:
	EnvStderrPipe ()
	{
		// The original descriptor must be duplicated before dup2 overwrites it, or it could not be
		// restored.
		saved_ = dup (2);
		EXPECT_EQ (pipe (fds_), 0);
		dup2 (fds_ [1], 2);
	}
	~EnvStderrPipe ()
	{
		// Puts the original back first, which also drops the pipe's copy on descriptor 2; the
		// spare descriptors are closed after that.
		dup2 (saved_, 2);
		close (saved_);
		close (fds_ [0]);
		close (fds_ [1]);
	}
	// What has reached the pipe so far (the writes are done: nothing waits in a buffer).
	std::string taken ()
	{
		std::string out;
		// This process still holds the write end, so a read from the emptied pipe would wait
		// forever instead of reporting the end. Without blocking it returns -1 and the loop stops.
		fcntl (fds_ [0], F_SETFL, O_NONBLOCK);
		char buf [4096];
		// Writer and reader are the same thread, so a test must log less than the pipe can hold
		// before calling this; a full pipe would block the write.
		for (ssize_t n; (n = ::read (fds_ [0], buf, sizeof (buf))) > 0;)
			out.append (buf, static_cast<size_t> (n));
		return out;
	}

private:
	int saved_ = -1;
	// Index 0 is the end to read from, index 1 the end to write to.
	int fds_ [2] = { -1, -1 };
};

// Builds the expected start of a log line, the program's file name followed by the process id in
// brackets, such as "prog[123] ". The name comes from the running binary's link, and it is empty
// if that can't be read.
std::string
env_log_prefix ()
{
	char exe [4096];
	ssize_t n = readlink ("/proc/self/exe", exe, sizeof (exe) - 1);
	exe [n > 0 ? n : 0] = '\0';
	const char *base = strrchr (exe, '/');
	return std::string (base ? base + 1 : exe) + "[" + std::to_string (getpid ()) + "] ";
}

TEST (EnvNSLog, LinesReachDescriptorTwoAtOnceWithObjectsAndUTF16)
{
	VPool pool;
	static const uint16_t wide [] = { 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0 };
	std::string prefix = env_log_prefix ();
	// Declared outside the block so the text outlives the pipes and is compared after descriptor 2
	// is restored.
	std::string first, second;
	{
		EnvStderrPipe pipe_one;
		NSLog (STANDIN_STR ("obj=%@ nil=%@ wide=%S null=%s n=%d"),
		        vmsg (vcls ("NSString"), "stringWithUTF8String:", "thing"), (id) nil, wide,
		        (const char *) nullptr, 5);
		// A message with its own newline must not get a second one; the expected text has a single
		// newline after it.
		NSLog (STANDIN_STR ("%@ ends with its own newline\n"),
		        vmsg (vcls ("NSNumber"), "numberWithInt:", 7));
		// Emptied before the second pipe takes over, so that the later check on pipe_one sees just
		// what arrives afterwards.
		first = pipe_one.taken ();
		{
			// Output after dup2 goes to the new descriptor: nothing is held in a stdio buffer.
			EnvStderrPipe pipe_two;
			NSLog (STANDIN_STR ("after dup2"));
			second = pipe_two.taken ();
		}
		// The inner pipe has been destroyed and descriptor 2 leads here again. Nothing may have
		// arrived meanwhile, neither the line meant for the other pipe nor a late part of the
		// first two.
		EXPECT_EQ (pipe_one.taken (), "");
	}
	EXPECT_EQ (first, prefix + "obj=thing nil=(null) wide=\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 "
	                           "null=(null) n=5\n" +
	                prefix + "7 ends with its own newline\n");
	EXPECT_EQ (second, prefix + "after dup2\n");
}

} // namespace
