// Value classes and property lists of the Foundation stand-in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/foundation.h"
#include "foundation/standin-support.h"
#include "objc/exception.h"
#include "values_send.h"

namespace {

using namespace values_send;


// A private folder holding the fixtures that Python's plistlib writes, made once per process.
class PlistFixtures : public ::testing::Test {
protected:
	static void SetUpTestSuite ()
	{
		// An unset or empty TMPDIR falls back to /tmp. The name must end in six X characters,
		// because mkdtemp refuses other templates.
		const char *tmp = getenv ("TMPDIR");
		folder_ = std::string (tmp && *tmp ? tmp : "/tmp") + "/standin-values-XXXXXX";
		// mkdtemp replaces the X characters inside folder_'s own buffer, so after this call
		// folder_ names the real directory that path_of builds on.
		ASSERT_NE (mkdtemp (&folder_ [0]), nullptr);
		std::string script = std::string (getenv ("ORVA_TEST_SOURCE_DIR")) +
		        "/tests/platform/values_plists.py";
		// The script gets its own process without a shell, so spaces in either path need no
		// quoting.
		pid_t pid = fork ();
		ASSERT_GE (pid, 0);
		if (pid == 0) {
			execlp ("python3", "python3", script.c_str (), folder_.c_str (), (char *) nullptr);
			// Reached only when execlp fails. _exit leaves the test program's exit handlers and
			// buffered output alone, of which the child holds a copy, and the 127 makes the check
			// of the status below fail.
			_exit (127);
		}
		int status = 0;
		ASSERT_EQ (waitpid (pid, &status, 0), pid);
		// The exit code means something only after a normal exit, so a child ended by a signal
		// fails here too.
		ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "python3 " << script;
	}
	static void TearDownTestSuite ()
	{
		// rmdir removes only an empty folder, so a test that writes a file under a new name must
		// add that name here. Names that were not written just make unlink fail, which is ignored.
		for (const char *name : { "every_kind.xml", "every_kind.bin", "junk.txt", "cut.xml" })
			unlink ((folder_ + "/" + name).c_str ());
		rmdir (folder_.c_str ());
	}
	static std::string path_of (const char *name) { return folder_ + "/" + name; }
	static std::string read (const char *name)
	{
		// Binary mode keeps the bytes exact for the .bin fixture. A file that cannot be opened
		// gives an empty string, not an error.
		std::ifstream in (path_of (name), std::ios::binary);
		std::stringstream all;
		all << in.rdbuf ();
		return all.str ();
	}
	static void write (const char *name, const std::string &bytes)
	{
		// The temporary stream closes at the end of the statement, so the bytes are on file before
		// a caller reads them back. Earlier content under the same name is replaced.
		std::ofstream (path_of (name), std::ios::binary) << bytes;
	}
	static std::string folder_;
};
std::string PlistFixtures::folder_;

// Bytes placed so that the first byte past them is an inaccessible page: a parser that reads
// beyond the end faults instead of reading whatever follows.
class GuardedBytes {
public:
	explicit GuardedBytes (size_t capacity)
	{
		page_ = static_cast<size_t> (sysconf (_SC_PAGESIZE));
		// The capacity is rounded up to whole pages and one page is added as the barrier. With
		// 4096-byte pages, a capacity of 5000 gives 8192 + 4096 = 12288.
		span_ = (capacity + page_ - 1) / page_ * page_ + page_;
		base_ = static_cast<char *> (mmap (nullptr, span_, PROT_READ | PROT_WRITE,
		        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
		// Only the last page loses access; what lies before it stays writable for place.
		mprotect (base_ + span_ - page_, page_, PROT_NONE);
	}
	~GuardedBytes () { munmap (base_, span_); }
	// Copies the first length bytes so that they end exactly where the barrier page begins; length
	// may exceed neither the capacity nor bytes.size (). With length 0 the result points at the
	// barrier itself, so reading even one byte faults. Each call reuses the same memory, which
	// ends the use of the bytes placed before.
	const char *place (const std::string &bytes, size_t length)
	{
		char *at = base_ + span_ - page_ - length;
		memcpy (at, bytes.data (), length);
		return at;
	}

private:
	char *base_;
	size_t page_, span_;
};

TEST_F (PlistFixtures, EveryCutOfAPropertyListGivesNothingAndStaysInside)
{
	for (const char *name : { "every_kind.xml", "every_kind.bin" }) {
		std::string whole = read (name);
		ASSERT_GT (whole.size (), 100u) << name;
		GuardedBytes guard (whole.size ());
		// The uncut file has to parse from the same guarded place first; otherwise a null for the
		// prefixes could come from a bad fixture instead of the cut.
		void *full = standin_plist_parse (guard.place (whole, whole.size ()), whole.size ());
		ASSERT_NE (full, nullptr) << name;
		plist_free (full);
		// Every shorter prefix: also the XML text cut inside or before its closing "</plist>",
		// after the root dictionary itself has closed.
		size_t end = whole.size ();
		// A prefix that lacks only trailing newlines is still a complete list, so those lengths
		// are left out. For 500 bytes ending in "</plist>" and one newline, end becomes 499 and
		// the longest prefix tried is 498 bytes, which lacks the final ">".
		while (end > 0 && whole [end - 1] == '\n')
			end--;
		for (size_t length = 0; length < end; length++) {
			void *cut = standin_plist_parse (guard.place (whole, length), length);
			EXPECT_EQ (cut, nullptr) << name << " cut to " << length << " of " << whole.size ();
			if (cut)
				plist_free (cut);
		}
	}
}

TEST_F (PlistFixtures, FilesThatAreNoPropertyListGiveNothing)
{
	// Source for the two XML cases: one loses just the closing tag, the other is cut in half and
	// gets a closing tag again, so that the tag alone cannot make it pass.
	std::string xml = read ("every_kind.xml");
	struct Case {
		const char *what;
		std::string bytes;
	} cases [] = {
		{ "empty", "" },
		{ "text", "hello, this is not a property list\n" },
		{ "binary magic alone", "bplist00" },
		{ "binary magic and garbage", std::string ("bplist00") + std::string (64, '\xff') },
		{ "XML cut before its closing tag", xml.substr (0, xml.rfind ("</plist>")) },
		{ "XML with its root element cut", xml.substr (0, xml.size () / 2) + "</plist>\n" },
	};
	for (const Case &c : cases) {
		// The cases share one file name; each write replaces the bytes of the case before.
		write ("junk.txt", c.bytes);
		void *root = standin_plist_read_file (path_of ("junk.txt").c_str ());
		EXPECT_EQ (root, nullptr) << c.what;
		if (root)
			plist_free (root);
	}
	// These two fail before there are any bytes to parse: nothing exists at the first path, and
	// the second names a directory.
	EXPECT_EQ (standin_plist_read_file (path_of ("missing.plist").c_str ()), nullptr);
	EXPECT_EQ (standin_plist_read_file (folder_.c_str ()), nullptr) << "a folder";
}

// By Foundation convention the caller does not own the result, so a test opens a VPool before it
// builds values with this helper or those below. Null or invalid UTF-8 gives nil.
id
str (const char *utf8)
{
	return vmsg (vcls ("NSString"), "stringWithUTF8String:", utf8);
}
// vmsg derives the called function's type from the arguments it is given, so the parameter type
// matters here: num_int (42) passes a long long, while a bare 42 would go as an int.
id
num_int (long long v)
{
	return vmsg (vcls ("NSNumber"), "numberWithLongLong:", v);
}
id
num_real (double v)
{
	return vmsg (vcls ("NSNumber"), "numberWithDouble:", v);
}
id
num_bool (bool v)
{
	// The cast makes vmsg pass the type the method declares, since bool and BOOL need not be the
	// same type.
	return vmsg (vcls ("NSNumber"), "numberWithBool:", (BOOL) v);
}
// The vector lives until the message returns, and the new array takes the pointers out of it. An
// empty vector gives a count of 0.
id
array_of (std::vector<id> items)
{
	return vmsg (vcls ("NSArray"), "arrayWithObjects:count:", items.data (), (NSUInteger) items.size ());
}
// Keys and values pair up by index and the count comes from keys, so values needs at least as many
// entries. The selector wants objects before keys, the reverse of this helper's parameters.
id
dict_of (std::vector<id> keys, std::vector<id> values)
{
	return vmsg (vcls ("NSDictionary"), "dictionaryWithObjects:forKeys:count:", values.data (),
	        keys.data (), (NSUInteger) keys.size ());
}
// Copies the description into a std::string, so the text outlives the pool. A nil object gives
// "(nil)", which keeps failure messages printable.
std::string
text_of (id obj)
{
	const char *t = obj ? vmsg<const char *> (vmsg (obj, "description"), "UTF8String") : nullptr;
	return t ? t : "(nil)";
}

// Every value kind read back from what plistlib wrote, compared with objects built here.
TEST_F (PlistFixtures, EveryValueKindReadsBackEqualFromXMLAndBinary)
{
	VPool pool;
	const unsigned char bytes [] = { 0, 1, 0xFE, 0xFF };
	// The expected objects are held without a retain; the pool declared above keeps them alive
	// until the test ends. The date is 6940 days of 86400 seconds, 599616000, plus 11045 seconds
	// for 03:04:05.
	struct Case {
		const char *key;
		id expected;
	} cases [] = {
		{ "string", str ("h\xC3\xA9llo \xE2\x82\xAC\xF0\x9F\x98\x80") },
		{ "ascii", str ("plain") },
		{ "empty_string", str ("") },
		{ "int", num_int (42) },
		{ "negative", num_int (-7) },
		{ "big", num_int (1LL << 40) },
		{ "real", num_real (3.25) },
		{ "true", num_bool (true) },
		{ "false", num_bool (false) },
		// 2020-01-02 03:04:05 UTC, in seconds after 2001-01-01 00:00:00 UTC.
		{ "date", vmsg (vcls ("NSDate"), "dateWithTimeIntervalSinceReferenceDate:", 599627045.0) },
		{ "data", vmsg (vcls ("NSData"), "dataWithBytes:length:", (const void *) bytes, (NSUInteger) 4) },
		{ "array", array_of ({ num_int (1), str ("two"), num_real (3.5) }) },
		{ "empty_array", array_of ({}) },
		{ "nested", dict_of ({ str ("inner") }, { dict_of ({ str ("deep") }, { array_of ({ num_bool (true), dict_of ({ str ("k") }, { str ("v") }) }) }) }) },
		{ "empty_dict", dict_of ({}, {}) },
	};
	// Both dictionaries are kept past the loop to be compared with each other. Inside this test
	// the name hides the fixture's read method.
	id read [2] = {};
	const char *files [2] = { "every_kind.xml", "every_kind.bin" };
	for (int f = 0; f < 2; f++) {
		id path = str (path_of (files [f]).c_str ());
		read [f] = vmsg (vcls ("NSDictionary"), "dictionaryWithContentsOfFile:", path);
		ASSERT_NE (read [f], nil) << files [f];
		// The count must match as well, so a key added to the Python script without a case here
		// fails instead of going unchecked.
		EXPECT_EQ (vmsg<NSUInteger> (read [f], "count"), sizeof (cases) / sizeof (cases [0])) << files [f];
		for (const Case &c : cases) {
			id got = vmsg (read [f], "objectForKey:", str (c.key));
			EXPECT_TRUE (got && vmsg<BOOL> (got, "isEqual:", c.expected))
			        << files [f] << " " << c.key << ": " << text_of (got) << " vs " << text_of (c.expected);
		}
	}
	EXPECT_TRUE (vmsg<BOOL> (read [0], "isEqual:", read [1]));
	// Kinds stay apart: a real is no integer, a boolean reads as one.
	id real = vmsg (read [1], "objectForKey:", str ("real"));
	// A double result goes through objc_msgSend_fpret, hence vmsg_fp and not vmsg<double>.
	EXPECT_EQ (vmsg_fp (real, "doubleValue"), 3.25);
	// 1LL << 40 does not fit in 32 bits; a value narrowed on the way would come back as 0.
	EXPECT_EQ (vmsg<long long> (vmsg (read [1], "objectForKey:", str ("big")), "longLongValue"), 1LL << 40);
	EXPECT_EQ (vmsg<BOOL> (vmsg (read [0], "objectForKey:", str ("true")), "boolValue"), YES);
	// Five letters, a space and the euro sign make 7 units, and the emoji's surrogate pair adds 2.
	EXPECT_EQ (vmsg<NSUInteger> (vmsg (read [1], "objectForKey:", str ("string")), "length"), 9u)
	        << "UTF-16 units, the emoji counted twice";
}

TEST_F (PlistFixtures, ADictionaryFileThatIsNotOneGivesNil)
{
	VPool pool;
	std::string xml = read ("every_kind.xml");
	// Dropping 12 bytes removes more than the 8 characters of "</plist>" and a newline, so the cut
	// reaches into what stands before them. The last text is a well-formed list whose root is an
	// array: it must give nil, not an object of another class.
	for (const std::string &bytes :
	        { xml.substr (0, xml.size () - 12), std::string ("bplist00garbage"), std::string ("plain text"),
	                std::string ("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer>"
	                             "</array></plist>") }) {
		write ("cut.xml", bytes);
		EXPECT_EQ (vmsg (vcls ("NSDictionary"), "dictionaryWithContentsOfFile:", str (path_of ("cut.xml").c_str ())),
		        nil)
		        << bytes.substr (0, 40);
	}
	// The cast fixes the argument type that vmsg deduces; the path then arrives as an object
	// pointer.
	EXPECT_EQ (vmsg (vcls ("NSDictionary"), "dictionaryWithContentsOfFile:", (id) nil), nil);
}

// ---- Strings ----

TEST (ValuesString, UTF8InAndOutWithLengthInUTF16Units)
{
	VPool pool;
	// The third text is U+00E9, U+20AC and U+1F600. The last lies above 0xFFFF: 0x1F600 - 0x10000
	// = 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00, so three characters count
	// as four units.
	struct Case {
		const char *utf8;
		NSUInteger units;
		std::vector<unichar> chars;
	} cases [] = {
		{ "", 0, {} },
		{ "abc", 3, { 'a', 'b', 'c' } },
		{ "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 4, { 0x00E9, 0x20AC, 0xD83D, 0xDE00 } },
	};
	for (const Case &c : cases) {
		id s = str (c.utf8);
		ASSERT_NE (s, nil) << c.utf8;
		EXPECT_STREQ (vmsg<const char *> (s, "UTF8String"), c.utf8);
		EXPECT_EQ (vmsg<NSUInteger> (s, "length"), c.units) << c.utf8;
		for (NSUInteger i = 0; i < c.chars.size (); i++)
			EXPECT_EQ (vmsg<unichar> (s, "characterAtIndex:", i), c.chars [i]) << c.utf8 << " at " << i;
	}
	// In order: a byte that UTF-8 does not use, an overlong zero, an encoded surrogate, a
	// four-byte sequence missing its last byte, and a continuation byte with no lead.
	for (const char *bad : { "\xFF", "\xC0\x80", "\xED\xA0\x80", "\xF0\x9F\x98", "a\x80" })
		EXPECT_EQ (str (bad), nil) << "invalid UTF-8 is refused";
	EXPECT_EQ (str (nullptr), nil);
	const unichar wide [] = { 'h', 0x00E9, 0xD83D, 0xDE00 };
	// The length counts UTF-16 units, and the surrogate pair must join into one four-byte UTF-8
	// sequence.
	id from_units = vmsg (vcls ("NSString"), "stringWithCharacters:length:", wide, (NSUInteger) 4);
	EXPECT_STREQ (vmsg<const char *> (from_units, "UTF8String"), "h\xC3\xA9\xF0\x9F\x98\x80");
}

TEST (ValuesString, EqualTextsAreEqualAndConstantsAreShared)
{
	VPool pool;
	id a = str ("same text"), b = str ("same text"), c = str ("other");
	// Two separate objects, so the equality below has to come from the text and not from the
	// address.
	EXPECT_NE (a, b);
	EXPECT_TRUE (vmsg<BOOL> (a, "isEqual:", b));
	// Equal objects need equal hashes, or looking up a dictionary entry with a newly built key
	// would miss it.
	EXPECT_EQ (vmsg<NSUInteger> (a, "hash"), vmsg<NSUInteger> (b, "hash"));
	EXPECT_FALSE (vmsg<BOOL> (a, "isEqual:", c));
	EXPECT_FALSE (vmsg<BOOL> (a, "isEqual:", num_int (1)));
	EXPECT_EQ (STANDIN_STR ("same text"), STANDIN_STR ("same text"));
	EXPECT_TRUE (vmsg<BOOL> (STANDIN_STR ("same text"), "isEqual:", a));
	// A constant is never counted or freed.
	id k = STANDIN_STR ("constant");
	// Two releases without a retain would destroy an ordinary string; reading the text afterwards
	// shows the constant is still there.
	vmsg (k, "release");
	vmsg (k, "release");
	EXPECT_STREQ (vmsg<const char *> (k, "UTF8String"), "constant");
}

TEST (ValuesString, CFStringIsTheSameObject)
{
	CFStringRef cf = CFStringCreateWithCString (kCFAllocatorDefault, "gr\xC3\xBC\xC3\x9F",
	        kCFStringEncodingUTF8);
	ASSERT_NE (cf, nullptr);
	// A plain cast with no conversion: both interfaces must work on the same memory and the same
	// reference count.
	id ns = (id) cf;
	EXPECT_STREQ (CFStringGetCStringPtr (cf, kCFStringEncodingUTF8), "gr\xC3\xBC\xC3\x9F");
	EXPECT_STREQ (vmsg<const char *> (ns, "UTF8String"), "gr\xC3\xBC\xC3\x9F");
	EXPECT_EQ (CFStringGetLength (cf), 4);
	EXPECT_EQ (vmsg<NSUInteger> (ns, "length"), 4u);
	// A Create function hands its caller one reference. CFRetain raises the count to 2 as seen
	// through retainCount, and the two CFRelease calls give up both, after which neither cf nor ns
	// may be used.
	EXPECT_EQ (vretains (ns), 1u);
	CFRetain (cf);
	EXPECT_EQ (vretains (ns), 2u);
	CFRelease (cf);
	CFRelease (cf);
	EXPECT_STREQ (CFStringGetCStringPtr ((CFStringRef) STANDIN_STR ("k"), kCFStringEncodingUTF8), "k");
}

// ---- Collections ----

TEST (ValuesArray, ElementsAreRetainedAndAnIndexPastTheEndRaises)
{
	VPool pool;
	id element = vmsg (vmsg (vcls ("NSObject"), "alloc"), "init");
	id array = vmsg (vmsg (vcls ("NSMutableArray"), "alloc"), "init");
	EXPECT_EQ (vmsg<NSUInteger> (array, "count"), 0u);
	vmsg<void> (array, "addObject:", element);
	vmsg<void> (array, "addObject:", element);
	vmsg<void> (array, "addObject:", str ("x"));
	EXPECT_EQ (vmsg<NSUInteger> (array, "count"), 3u);
	// One reference from alloc and one for each of the two times the array holds it.
	EXPECT_EQ (vretains (element), 3u);
	EXPECT_EQ (vmsg (array, "objectAtIndex:", (NSUInteger) 1), element);
	// Index 3 is the first past the end, NSUIntegerMax would slip through a check that adds 1 to
	// the index, and the empty array has no valid index at all.
	struct Case {
		id array;
		NSUInteger index;
	} cases [] = { { array, 3 }, { array, NSUIntegerMax }, { array_of ({}), 0 } };
	for (const Case &c : cases) {
		// Keeps this text if nothing is raised, so a missing exception shows up as a wrong name.
		std::string name = "(none)";
		STANDIN_TRY
		{
			vmsg (c.array, "objectAtIndex:", c.index);
		}
		STANDIN_CATCH (e)
		{
			name = standin_string_utf8 (vmsg (e, "name"));
		}
		STANDIN_END_TRY
		EXPECT_EQ (name, "NSRangeException") << "index " << c.index;
	}
	std::string nil_added = "(none)";
	STANDIN_TRY
	{
		vmsg<void> (array, "addObject:", (id) nil);
	}
	STANDIN_CATCH (e)
	{
		nil_added = standin_string_utf8 (vmsg (e, "name"));
	}
	STANDIN_END_TRY
	EXPECT_EQ (nil_added, "NSInvalidArgumentException");
	// Asks the class instead of sending the message, because an unknown selector would raise.
	EXPECT_FALSE (class_respondsToSelector (objc_getClass ("NSArray"), sel_registerName ("addObject:")))
	        << "an immutable array has no addObject:";
	// Gives up the test's only reference to the array, which must drop both of its references to
	// element: 3 goes back to 1.
	vmsg (array, "release");
	EXPECT_EQ (vretains (element), 1u) << "the array released what it held";
	vmsg (element, "release");
}

TEST (ValuesNumberAndData, ValuesCompareByWhatTheyHold)
{
	VPool pool;
	EXPECT_TRUE (vmsg<BOOL> (num_int (3), "isEqual:", num_real (3.0)));
	EXPECT_FALSE (vmsg<BOOL> (num_int (3), "isEqual:", num_real (3.5)));
	// Since 3 and 3.0 are equal, their hashes must agree too.
	EXPECT_EQ (vmsg<NSUInteger> (num_int (3), "hash"), vmsg<NSUInteger> (num_real (3.0), "hash"));
	// Conversion cuts toward zero; rounding down would give -3.
	EXPECT_EQ (vmsg<int> (num_real (-2.75), "intValue"), -2);
	EXPECT_EQ (text_of (num_real (0.1)), "0.1");
	EXPECT_EQ (text_of (num_int (-12)), "-12");
	const char a [] = "abc", b [] = "abd";
	// The length of 3 leaves out the terminating zero of the char arrays.
	id da = vmsg (vcls ("NSData"), "dataWithBytes:length:", (const void *) a, (NSUInteger) 3);
	id db = vmsg (vcls ("NSData"), "dataWithBytes:length:", (const void *) b, (NSUInteger) 3);
	EXPECT_FALSE (vmsg<BOOL> (da, "isEqual:", db));
	EXPECT_EQ (vmsg<NSUInteger> (da, "length"), 3u);
	EXPECT_EQ (memcmp (vmsg<const void *> (da, "bytes"), "abc", 3), 0);
	// The bytes in hexadecimal between angle brackets: 'a', 'b' and 'c' are 61, 62 and 63.
	EXPECT_EQ (text_of (da), "<616263>");
}

} // namespace
