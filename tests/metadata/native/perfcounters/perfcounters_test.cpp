// Performance counters: the predefined tables and the counter block, custom categories in the
// page, damaged pages, and the page of another process.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "metadata/native/orva-perfcounters-internals.h"
#include "metadata/native/orva-perfcounters.h"
#include "tests/metadata/icalls/internal-calls/icall_test_support.h"
#include "utils/orva-mmap.h"
#include "utils/orva-proclib.h"

namespace {

// A string as the counters read it: length and UTF-16 units, no class needed.
OrvaString *
str (const std::string &text)
{
	// The block is zeroed and has room for one unit more than the text, so the string ends in a
	// zero unit whether a reader goes by length or by terminator.
	OrvaString *s = (OrvaString *) calloc (1, sizeof (OrvaString) + 2 * (text.size () + 1));
	s->length = (gint32) text.size ();
	// Every byte becomes one unit. Without the cast to an unsigned byte, a byte above 0x7F could
	// be sign-extended to 0xFFxx; multi-byte UTF-8 text would not be decoded here.
	for (size_t i = 0; i < text.size (); ++i)
		s->chars [i] = (guint8) text [i];
	return s;
}

// Copies a managed string array into a vector that can be compared with ==. A NULL array gives an
// empty vector, so a test for empty() accepts both a NULL result and an array of length zero.
std::vector<std::string>
strings (OrvaArray *a)
{
	std::vector<std::string> r;
	for (gsize i = 0; a && i < a->max_length; ++i)
		r.push_back (icall_doubles::utf8 (((OrvaString **) a->vector) [i]));
	return r;
}

// What one opening yields. The start values are chosen to stand out: type -1 is no type these
// tests expect, and custom 2 fails an EXPECT_FALSE, so an output that the call leaves unwritten is
// noticed there.
struct Opened {
	gpointer impl = nullptr;
	gint32 type = -1;
	OrvaBoolean custom = 2;
};

// A NULL instance passes no string at all, while "" passes an empty one; custom categories tell
// them apart. The caller owns impl and gives it back with orva_perfcounter_free_data.
Opened
open_counter (const char *category, const char *counter, const char *instance, const char *machine = ".")
{
	Opened o;
	o.impl = orva_perfcounter_get_impl (str (category), str (counter), instance ? str (instance) : NULL,
	        machine ? str (machine) : NULL, &o.type, &o.custom);
	return o;
}

// Reads the value alone, without the time fields. The sample starts zeroed, so a failed read that
// writes nothing looks like a counter at 0; pass ok where the two must be told apart.
gint64
sample_value (gpointer impl, bool *ok = nullptr)
{
	OrvaPerfCounterSample s = {};
	bool r = orva_perfcounter_get_sample (impl, TRUE, &s);
	if (ok)
		*ok = r;
	return s.rawValue;
}

// System.Diagnostics.CounterCreationData as our System.dll lays it out.
struct CreationData {
	OrvaObject object;
	OrvaString *name;
	OrvaString *help;
	gint32 type;
};

// Builds the array of counter descriptions that orva_perfcounter_create takes. Help texts are
// derived from the names ("orders" gets "help of orders", 14 characters), and the item sizes
// worked out in the tests below depend on that.
OrvaArray *
creation_data (const std::vector<std::pair<std::string, gint32>> &counters)
{
	// The elements are pointers stored straight after the array header, hence a pointer's size per
	// counter.
	OrvaArray *a = (OrvaArray *) calloc (1, sizeof (OrvaArray) + sizeof (gpointer) * (counters.size () + 1));
	a->max_length = counters.size ();
	for (size_t i = 0; i < counters.size (); ++i) {
		CreationData *d = (CreationData *) calloc (1, sizeof (CreationData));
		d->name = str (counters [i].first);
		d->help = str ("help of " + counters [i].first);
		d->type = counters [i].second;
		((CreationData **) a->vector) [i] = d;
	}
	return a;
}

// The order matters: the name list test compares entry by entry, and custom categories are
// expected after these 14.
const char *const predefined [] = { "Processor", "Process", "Orva Memory", "ASP.NET", ".NET CLR JIT",
	".NET CLR Exceptions", ".NET CLR Memory", ".NET CLR Remoting",
	".NET CLR Loading", ".NET CLR LocksAndThreads", ".NET CLR Interop",
	".NET CLR Security", "Orva Threadpool", "Network Interface" };

// A page of the test's own, exactly as large as the counters may read, so that the address
// checker sees a read past it.
struct PerfPage : testing::Test {
	guint8 *page = nullptr;
	void SetUp () override
	{
		page = (guint8 *) malloc (ORVA_PERF_PAGE_END);
		// Zeroed, the item area begins with kind byte 0, which ends a walk at once, so each test
		// starts without custom categories.
		memset (page, 0, ORVA_PERF_PAGE_END);
		// Must follow the memset: attaching the page is what fills in the header that the first
		// test reads, and clearing afterwards would wipe it.
		orva_perfcounters_set_page (page);
	}
	void TearDown () override
	{
		// Detach first, then free; the other way round the counters would still point into
		// released memory.
		orva_perfcounters_set_page (NULL);
		free (page);
	}
	// The counter block seen through the test's own pointer, so a test can check that an update
	// reached the page itself and not some copy.
	OrvaPerfCounters *block () { return (OrvaPerfCounters *) (page + ORVA_PERF_BLOCK_OFFSET); }
};

TEST_F (PerfPage, HeaderFieldsAndTheBlockPointer)
{
	// These fields describe the page to whoever maps it: its size of 4096 bytes, the block at 28,
	// and the first item at 296, where find_item also starts its walk.
	EXPECT_EQ (*(guint32 *) (page + 16), 4096u);
	EXPECT_EQ (*(guint16 *) (page + 20), 28);
	EXPECT_EQ (*(guint16 *) (page + 22), 264);
	EXPECT_EQ (*(guint16 *) (page + 24), 296);
	EXPECT_EQ ((guint8 *) orva_perfcounters, page + 28);
}

TEST_F (PerfPage, WorkItemsAddedCountsAndJitCountersAreNotWritable)
{
	// An empty instance stands for this process, whose counters live in the block of the attached
	// page.
	Opened w = open_counter ("Orva Threadpool", "Work Items Added", "");
	ASSERT_NE (w.impl, nullptr);
	EXPECT_FALSE (w.custom);
	EXPECT_EQ (w.type, 0x10100);
	// TRUE adds the amount and FALSE stores it; either way the new value is returned, so two
	// additions of 1 give 1 and then 2.
	EXPECT_EQ (orva_perfcounter_update_value (w.impl, TRUE, 1), 1);
	EXPECT_EQ (orva_perfcounter_update_value (w.impl, TRUE, 1), 2);
	EXPECT_EQ (block ()->threadpool_workitems, 2u);
	EXPECT_EQ (sample_value (w.impl), 2);

	// 32-bit counters: +1/-1 are atomic and signed, a set stores the value.
	Opened t = open_counter ("Orva Threadpool", "# of Threads", NULL);
	// The word goes from 0 to -1, which must come back as a signed value and not as 4294967295.
	// The set then makes it 7, and adding 3 makes it 10.
	EXPECT_EQ (orva_perfcounter_update_value (t.impl, TRUE, -1), -1);
	EXPECT_EQ (orva_perfcounter_update_value (t.impl, FALSE, 7), 7);
	EXPECT_EQ (orva_perfcounter_update_value (t.impl, TRUE, 3), 10);
	EXPECT_EQ (block ()->threadpool_threads, 10u);

	// Written directly into the block because the update call refuses this category: it returns 0
	// and leaves the 9 in place, both for an addition and for a set.
	block ()->jit_methods = 9;
	Opened j = open_counter (".NET CLR JIT", "# of IL Methods JITted", "");
	EXPECT_EQ (orva_perfcounter_update_value (j.impl, TRUE, 1), 0);
	EXPECT_EQ (orva_perfcounter_update_value (j.impl, FALSE, 100), 0);
	EXPECT_EQ (block ()->jit_methods, 9u);
	for (Opened *o : { &w, &t, &j })
		orva_perfcounter_free_data (o->impl);
}

TEST_F (PerfPage, ThisProcessesJitCounterSamplesTheBlockWord)
{
	*(guint32 *) (page + 28 + 0) = 12345;
	// The first word of the block, written by raw offset above, must be the one that this name
	// reaches. That pins the layout as well as the lookup.
	Opened j = open_counter (".NET CLR JIT", "# of IL Methods JITted", "");
	ASSERT_NE (j.impl, nullptr);
	EXPECT_EQ (j.type, 0x10000);
	OrvaPerfCounterSample s = {};
	ASSERT_TRUE (orva_perfcounter_get_sample (j.impl, FALSE, &s));
	EXPECT_EQ (s.rawValue, 12345);
	EXPECT_EQ (s.baseValue, 1);
	// Ten million per second means ticks of 100 nanoseconds. Both time stamps use that unit, which
	// is why they must be equal below.
	EXPECT_EQ (s.counterFrequency, 10000000);
	EXPECT_EQ (s.systemFrequency, 10000000);
	EXPECT_GT (s.timeStamp, 0);
	EXPECT_EQ (s.timeStamp, s.timeStamp100nSec);
	EXPECT_EQ (s.counterType, 0x10000);
	// Only the value: the time fields stay as they were.
	OrvaPerfCounterSample v = {};
	// The sample starts zeroed and the flag asks for the value only, so a timeStamp still at 0
	// shows that the time fields were not written.
	ASSERT_TRUE (orva_perfcounter_get_sample (j.impl, TRUE, &v));
	EXPECT_EQ (v.timeStamp, 0);
	EXPECT_EQ (v.rawValue, 12345);
	orva_perfcounter_free_data (j.impl);

	// The runtime's memory counters of this process give no value.
	Opened m = open_counter (".NET CLR Memory", "# Gen 0 Collections", "");
	// Opening succeeds and only sampling fails. The same counter opened through a process id does
	// give a value, as the last test in this group of process tests shows.
	ASSERT_NE (m.impl, nullptr);
	EXPECT_FALSE (orva_perfcounter_get_sample (m.impl, FALSE, &s));
	orva_perfcounter_free_data (m.impl);
}

TEST_F (PerfPage, UnknownNamesAndOtherMachines)
{
	EXPECT_EQ (open_counter ("No Such Category", "x", "").impl, nullptr);
	EXPECT_EQ (open_counter (".NET CLR JIT", "No Such Counter", "").impl, nullptr);
	// A prefix of a name is not the name.
	EXPECT_EQ (open_counter (".NET CLR JI", "# of IL Methods JITted", "").impl, nullptr);
	// The category and counter are valid ones, so the machine name alone causes the refusal.
	EXPECT_EQ (open_counter (".NET CLR JIT", "# of IL Methods JITted", "", "elsewhere").impl, nullptr);
	// The thread pool opens its counters with no machine: the local one.
	Opened n = open_counter ("Orva Threadpool", "IO Work Items Added", "", NULL);
	EXPECT_NE (n.impl, nullptr);
	orva_perfcounter_free_data (n.impl);

	// A null handle is turned away before the sample pointer is used, which is why that may be
	// NULL here too.
	EXPECT_FALSE (orva_perfcounter_get_sample (NULL, FALSE, NULL));
	EXPECT_EQ (orva_perfcounter_update_value (NULL, TRUE, 1), 0);
	orva_perfcounter_free_data (NULL);

	// The counter comes first, then the category, then the machine. A NULL counter asks about the
	// category alone.
	EXPECT_FALSE (orva_perfcounter_category_exists (NULL, str (".NET CLR JIT"), str ("elsewhere")));
	EXPECT_TRUE (orva_perfcounter_category_exists (NULL, str (".NET CLR JIT"), str (".")));
	EXPECT_TRUE (orva_perfcounter_category_exists (str ("Standard Jit Failures"), str (".NET CLR JIT"), str (".")));
	// This counter exists, but in "Orva Threadpool"; the search must stay within the category that
	// was named.
	EXPECT_FALSE (orva_perfcounter_category_exists (str ("Work Items Added"), str (".NET CLR JIT"), str (".")));
	EXPECT_EQ (orva_perfcounter_category_help (str (".NET CLR JIT"), str ("elsewhere")), nullptr);
	EXPECT_EQ (orva_perfcounter_category_help (str ("No Such Category"), str (".")), nullptr);
}

TEST_F (PerfPage, NameListsOfThePredefinedCategories)
{
	NEED_CORLIB ();
	std::vector<std::string> names = strings (orva_perfcounter_category_names (str (".")));
	// ASSERT and not EXPECT, because the loop below indexes 14 names and would run past a shorter
	// list.
	ASSERT_EQ (names.size (), 14u);
	for (int i = 0; i < 14; ++i)
		EXPECT_EQ (names [i], predefined [i]);
	EXPECT_TRUE (strings (orva_perfcounter_category_names (str ("elsewhere"))).empty ());
	EXPECT_TRUE (strings (orva_perfcounter_counter_names (str ("Orva Threadpool"), str ("elsewhere"))).empty ());
	EXPECT_TRUE (strings (orva_perfcounter_instance_names (str ("Processor"), str ("elsewhere"))).empty ());
	EXPECT_EQ (strings (orva_perfcounter_counter_names (str ("Orva Memory"), str ("."))),
	        (std::vector<std::string>{ "Allocated Objects", "Total Physical Memory" }));
	EXPECT_EQ (strings (orva_perfcounter_counter_names (str (".NET CLR Memory"), str ("."))).size (), 22u);
	EXPECT_TRUE (strings (orva_perfcounter_counter_names (str ("No Such Category"), str ("."))).empty ());
	// A known category without a help text gives an empty string, while an unknown one gives NULL,
	// as checked in the test before.
	EXPECT_EQ (icall_doubles::utf8 (orva_perfcounter_category_help (str (".NET CLR JIT"), str ("."))), "");

	std::vector<std::string> cpus = strings (orva_perfcounter_instance_names (str ("Processor"), str (".")));
	// One entry for the total and one for each processor: with 4 processors the list is "_Total",
	// "0", "1", "2", "3".
	ASSERT_EQ (cpus.size (), (size_t) orva_cpu_count () + 1);
	EXPECT_EQ (cpus [0], "_Total");
	EXPECT_EQ (cpus [1], "0");

	// Processes and runtime processes: "<pid>/<name>", this process (which has its page) among them.
	orva_shared_area ();
	// The slash belongs to the prefix: without it process 12 would also be found in "123/name".
	std::string own = std::to_string (getpid ()) + "/";
	for (const char *category : { "Process", "Orva Threadpool" }) {
		SCOPED_TRACE (category);
		std::vector<std::string> procs = strings (orva_perfcounter_instance_names (str (category), str (".")));
		bool found = false;
		for (const std::string &p : procs) {
			EXPECT_NE (p.find ('/'), std::string::npos) << p;
			// atoi stops at the slash, so this checks that the part before it is a positive
			// number.
			EXPECT_GT (atoi (p.c_str ()), 0) << p;
			found = found || p.compare (0, own.size (), own) == 0;
		}
		EXPECT_TRUE (found);
	}
}

TEST_F (PerfPage, ProcessorInstancesChooseAllProcessorsOrOne)
{
	// The second field is the processor number handed to orva_cpu_get_data, where -1 asks for all
	// of them together. "_Total" and the empty instance must both lead there.
	struct Case {
		const char *instance;
		int cpu;
	} cases [] = { { "_Total", -1 }, { "", -1 }, { "0", 0 } };
	for (const Case &c : cases) {
		SCOPED_TRACE (c.instance);
		Opened o = open_counter ("Processor", "% User Time", c.instance);
		ASSERT_NE (o.impl, nullptr);
		OrvaProcessError e;
		// Processor time keeps moving, so no exact value can be expected. The same figure is read
		// before and after the sample, and the sample must lie between the two.
		gint64 before = orva_cpu_get_data (c.cpu, ORVA_CPU_USER_TIME, &e);
		gint64 v = sample_value (o.impl);
		gint64 after = orva_cpu_get_data (c.cpu, ORVA_CPU_USER_TIME, &e);
		EXPECT_LE (before, v);
		EXPECT_LE (v, after);
		orva_perfcounter_free_data (o.impl);
	}
	if (orva_cpu_count () > 1) {
		// The total is the mean over the processors (the brackets above tell it from processor
		// 0's figure): times the count it covers processor 0, which on a busy machine can
		// exceed the mean itself.
		Opened total = open_counter ("Processor", "% User Time", "_Total");
		Opened zero = open_counter ("Processor", "% User Time", "0");
		// With 2 processors, a mean of 50 and processor 0 at 80, comparing 50 with 80 would fail,
		// but 50 * 2 = 100 covers it.
		EXPECT_GE (sample_value (total.impl) * orva_cpu_count (), sample_value (zero.impl));
		orva_perfcounter_free_data (total.impl);
		orva_perfcounter_free_data (zero.impl);
	}
}

TEST_F (PerfPage, ProcessAndMemoryCounters)
{
	// The text after the slash is made up, so it is the number in front that has to choose the
	// process.
	std::string self = std::to_string (getpid ()) + "/name";
	Opened threads = open_counter ("Process", "Thread Count", self.c_str ());
	bool ok = false;
	// At least the thread that runs this test must be counted.
	EXPECT_GE (sample_value (threads.impl, &ok), 1);
	EXPECT_TRUE (ok);
	orva_perfcounter_free_data (threads.impl);
	// No instance: no process.
	Opened none = open_counter ("Process", "Thread Count", "");
	// Whether the opening itself succeeds is left open; what must hold is that no value comes out.
	sample_value (none.impl, &ok);
	EXPECT_FALSE (ok);
	orva_perfcounter_free_data (none.impl);

	Opened mem = open_counter ("Orva Memory", "Total Physical Memory", NULL);
	// The cast applies to the page count before the multiplication, so the product is formed in 64
	// bits.
	EXPECT_EQ (sample_value (mem.impl), (gint64) sysconf (_SC_PHYS_PAGES) * sysconf (_SC_PAGESIZE));
	orva_perfcounter_free_data (mem.impl);
	// This statistic is global to the process and not part of the page, so TearDown does not clear
	// it; it is set back to 0 at the end of the test.
	orva_stats.new_object_count = 77;
	Opened objs = open_counter ("Orva Memory", "Allocated Objects", NULL);
	EXPECT_EQ (sample_value (objs.impl), 77);
	orva_perfcounter_free_data (objs.impl);
	orva_stats.new_object_count = 0;
}

// The category's item as the page holds it, found by walking from the first item.
guint8 *
find_item (guint8 *page, char kind, const char *name, int name_at)
{
	// Stops at a zero kind byte, or when fewer than 4 bytes are left, since kind and size together
	// take 4. Deleted items keep their size and are stepped over like others.
	for (guint32 off = 296; off + 4 <= 4096 && page [off];) {
		guint16 size = *(guint16 *) (page + off + 2);
		// The name's place depends on the kind: callers pass 12 for a category ('C') and 8 for an
		// instance ('I').
		if (page [off] == kind && !strcmp ((char *) page + off + name_at, name))
			return page + off;
		// A zero size would leave the offset where it is and loop forever.
		if (!size)
			break;
		off += size;
	}
	return nullptr;
}

TEST_F (PerfPage, CustomCategoryWithInstances)
{
	NEED_CORLIB ();
	// The 1 is the category's type, which is found again in the item's second byte below.
	ASSERT_TRUE (orva_perfcounter_create (str ("Shop"), str ("sales"), 1,
	        creation_data ({ { "orders", 0x10000 }, { "returns", 0x10100 } })));
	guint8 *cat = find_item (page, 'C', "Shop", 12);
	ASSERT_NE (cat, nullptr);
	EXPECT_EQ (cat [1], 1);
	// The header takes 12 bytes, "Shop" and "sales" 4 and 5, their terminators 2. A counter takes
	// 2 bytes, two terminators and its texts: 24 for "orders", 26 for "returns". That makes 73,
	// rounded up to a multiple of 8.
	EXPECT_EQ (*(guint16 *) (cat + 2), 80); // 12 + 4 + 5 + 2 + (4 + 6 + 14) + (4 + 7 + 15), rounded
	// The number of counters, followed by the room their values take in an instance: 2 counters of
	// 8 bytes.
	EXPECT_EQ (*(guint16 *) (cat + 4), 2);
	EXPECT_EQ (*(guint16 *) (cat + 6), 16);

	Opened o = open_counter ("Shop", "returns", "a");
	ASSERT_NE (o.impl, nullptr);
	EXPECT_TRUE (o.custom);
	EXPECT_EQ (o.type, 0x10100);
	// The opening above created this item; creating the category alone makes no instance.
	guint8 *inst = find_item (page, 'I', "a", 8);
	ASSERT_NE (inst, nullptr);
	// An item refers to its category by the offset from the start of the page, not by address, so
	// the link holds wherever a process maps the page.
	EXPECT_EQ (*(guint32 *) (inst + 4), (guint32) (cat - page));
	EXPECT_EQ (*(guint32 *) (cat + 8), 1u); // instances
	EXPECT_EQ (orva_perfcounter_update_value (o.impl, TRUE, 5), 5);
	EXPECT_EQ (sample_value (o.impl), 5);
	// The values follow the name on an 8-byte boundary: 8 bytes of header plus "a" and its
	// terminator are 10, rounded to 16. "returns" is the second counter, hence 8 more.
	EXPECT_EQ (*(guint64 *) (inst + 16 + 8), 5u); // second counter's slot
	EXPECT_EQ (orva_perfcounter_update_value (o.impl, FALSE, 40), 40);

	// The same instance again is the same item; no instance string makes nothing.
	Opened again = open_counter ("Shop", "orders", "a");
	EXPECT_EQ (*(guint32 *) (cat + 8), 1u);
	// "returns" stands at 40 by now, so a 0 here shows that the two counters of one instance have
	// separate slots.
	EXPECT_EQ (sample_value (again.impl), 0);
	EXPECT_EQ (open_counter ("Shop", "orders", NULL).impl, nullptr);
	EXPECT_EQ (open_counter ("Shop", "refunds", "a").impl, nullptr);

	EXPECT_TRUE (orva_perfcounter_instance_exists (str ("a"), str ("Shop"), str ("elsewhere")));
	EXPECT_FALSE (orva_perfcounter_instance_exists (str ("b"), str ("Shop"), str (".")));
	// Instances are looked up among the custom categories in the page, so a predefined category
	// has none for this call, not even one that lists instances.
	EXPECT_FALSE (orva_perfcounter_instance_exists (str ("a"), str ("Processor"), str (".")));
	Opened b = open_counter ("Shop", "orders", "b");
	// The instance created last comes first.
	EXPECT_EQ (strings (orva_perfcounter_instance_names (str ("Shop"), str ("."))), (std::vector<std::string>{ "b", "a" }));
	EXPECT_EQ (strings (orva_perfcounter_counter_names (str ("Shop"), str ("."))),
	        (std::vector<std::string>{ "orders", "returns" }));
	EXPECT_EQ (icall_doubles::utf8 (orva_perfcounter_category_help (str ("Shop"), str ("."))), "sales");
	EXPECT_TRUE (orva_perfcounter_category_exists (str ("returns"), str ("Shop"), str (".")));
	EXPECT_FALSE (orva_perfcounter_category_exists (str ("refunds"), str ("Shop"), str (".")));

	// A category with instances stays; a predefined one is never deleted.
	EXPECT_FALSE (orva_perfcounter_category_del (str ("Shop")));
	EXPECT_FALSE (orva_perfcounter_category_del (str ("Processor")));
	EXPECT_FALSE (orva_perfcounter_category_del (str ("Nothing")));
	// The handles refer to the page, so they are released before TearDown frees it.
	for (Opened *x : { &o, &again, &b })
		orva_perfcounter_free_data (x->impl);
}

TEST_F (PerfPage, DeletedCategoryIsGoneAndItsRoomReused)
{
	NEED_CORLIB ();
	ASSERT_TRUE (orva_perfcounter_create (str ("First"), str ("h"), 0, creation_data ({ { "n", 0x12345 } })));
	ASSERT_TRUE (orva_perfcounter_create (str ("Second"), str ("h"), 0, creation_data ({ { "n", 0x10000 } })));
	std::vector<std::string> names = strings (orva_perfcounter_category_names (str (".")));
	ASSERT_EQ (names.size (), 16u);
	// Custom categories follow the 14 predefined ones, the newest first.
	EXPECT_EQ (names [14], "Second");
	EXPECT_EQ (names [15], "First");
	// An unknown counter type is kept as the plain 32-bit count.
	Opened o = open_counter ("First", "n", "x");
	EXPECT_EQ (o.type, 0x10000);
	orva_perfcounter_free_data (o.impl);

	// Created before the deletion, so that "Second" has other items on both sides and its room can
	// come back only by reuse of the gap.
	ASSERT_TRUE (orva_perfcounter_create (str ("Third"), str ("h"), 0, creation_data ({ { "n", 0x10000 } })));
	guint8 *second = find_item (page, 'C', "Second", 12);
	ASSERT_TRUE (orva_perfcounter_category_del (str ("Second")));
	// Deleting changes the kind byte and leaves the item in the chain; its size is still needed to
	// reach the items behind it.
	EXPECT_EQ (second [0], 'D');
	EXPECT_FALSE (orva_perfcounter_category_exists (NULL, str ("Second"), str (".")));
	// A category of the same size takes the deleted one's place.
	ASSERT_TRUE (orva_perfcounter_create (str ("Fifth"), str ("h"), 0, creation_data ({ { "n", 0x10000 } })));
	// The two differ in raw size, 35 bytes for "Second" and 34 for "Fifth", but both round up to
	// 40, so the gap fits exactly.
	EXPECT_EQ (find_item (page, 'C', "Fifth", 12), second);
}

TEST_F (PerfPage, CategoriesTooLargeForAnItemOrThePageAreRefused)
{
	// 12 + 1 + help + 2 bytes, no counters: 3800 bytes would fill the item area exactly, which
	// the page refuses; 3792 fits.
	EXPECT_FALSE (orva_perfcounter_create (str ("x"), str (std::string (3785, 'h')), 0, creation_data ({})));
	// Past 65535 bytes: the size must not wrap to something that fits.
	EXPECT_FALSE (orva_perfcounter_create (str ("x"), str (std::string (65545, 'h')), 0, creation_data ({})));
	// The refused calls must not have begun an item: the first kind byte is still 0.
	EXPECT_EQ (page [296], 0);
	EXPECT_TRUE (orva_perfcounter_create (str ("x"), str (std::string (3777, 'h')), 0, creation_data ({})));
	EXPECT_EQ (*(guint16 *) (page + 296 + 2), 3792);
	// The item before ends at 296 + 3792 = 4088, which leaves 8 bytes, while this one needs 32.
	EXPECT_FALSE (orva_perfcounter_create (str ("y"), str ("h"), 0, creation_data ({ { "n", 0x10000 } })));
	// Every counter needs a name and a help text; invalid UTF-16 fails the call.
	OrvaArray *no_help = creation_data ({ { "n", 0x10000 } });
	((CreationData **) no_help->vector) [0]->help = NULL;
	EXPECT_FALSE (orva_perfcounter_create (str ("z"), str ("h"), 0, no_help));
	OrvaString *bad = str ("ab");
	// A high surrogate followed by 'b' and not by a low surrogate cannot be converted to UTF-8.
	bad->chars [0] = 0xd800;
	EXPECT_FALSE (orva_perfcounter_create (bad, str ("h"), 0, creation_data ({})));
}

// Counters are numbered in one byte: a 256th counter would take the first one's number. With
// empty texts 256 counters fit the page, so only the count can refuse them.
TEST_F (PerfPage, MoreThan255CountersAreRefused)
{
	NEED_CORLIB ();
	// The refused count goes first, while the page is still empty, so that lack of room cannot be
	// the reason.
	for (size_t n : { 256u, 255u }) {
		SCOPED_TRACE (n);
		OrvaArray *a = creation_data (std::vector<std::pair<std::string, gint32>> (n, { "", 0x10000 }));
		// Replaces the derived help texts with empty ones. A counter then takes 4 bytes, so 256 of
		// them need 18 + 1024 = 1042 bytes, well within the page.
		for (size_t i = 0; i < n; ++i)
			((CreationData **) a->vector) [i]->help = str ("");
		EXPECT_EQ (orva_perfcounter_create (str ("Many"), str (""), 0, a), n == 255u);
	}
	guint8 *cat = find_item (page, 'C', "Many", 12);
	ASSERT_NE (cat, nullptr);
	EXPECT_EQ (*(guint16 *) (cat + 4), 255);
	// Counter i starts at 18 + 4 * i and holds its number in the second byte, so the last of 255
	// carries 254.
	EXPECT_EQ (cat [12 + 5 + 1 + 254 * 4 + 1], 254); // after "Many", "" and 254 counters
}

// Pages other writers left behind: each must end the walk without a hang or a read past the
// item or the page.
TEST_F (PerfPage, DamagedItemsEndTheWalk)
{
	NEED_CORLIB ();
	// A damaged page is given as a function that writes it, since each case spoils different
	// fields.
	struct Damage {
		const char *what;
		void (*write) (guint8 *page);
	} cases [] = {
		{ "zero size", [] (guint8 *p) { p [296] = 'C'; } },
		{ "size below 8", [] (guint8 *p) { p[296] = 'C'; *(guint16 *)(p + 298) = 4; } },
		{ "size not a multiple of 8", [] (guint8 *p) { p[296] = 'C'; *(guint16 *)(p + 298) = 20; } },
		{ "size past the page", [] (guint8 *p) { p[296] = 'C'; *(guint16 *)(p + 298) = 4096; } },
		{ "unterminated category name",
		        [] (guint8 *p) {
		                p [296] = 'C';
		                *(guint16 *) (p + 298) = 3800;
		                // 296 + 3800 is 4096, so the letters run to the very end of the page and
		                // no terminator follows.
		                memset (p + 296 + 12, 'n', 3800 - 12);
		        } },
		{ "unterminated instance name",
		        [] (guint8 *p) {
		                p [296] = 'I';
		                *(guint16 *) (p + 298) = 3800;
		                memset (p + 296 + 8, 'n', 3800 - 8);
		        } },
		{ "unterminated counter help",
		        [] (guint8 *p) {
		                p [296] = 'C';
		                *(guint16 *) (p + 298) = 3800;
		                *(guint16 *) (p + 300) = 1;
		                // A well-formed beginning: category "K" with help "h" and one counter
		                // named "c". Only the counter's help, from byte 20 on, lacks its end, so
		                // the walk must check that deep into the item.
		                memcpy (p + 296 + 12, "K\0h\0\2\0c\0", 8);
		                memset (p + 296 + 20, 'h', 3800 - 20);
		        } },
	};
	for (const Damage &d : cases) {
		SCOPED_TRACE (d.what);
		// Clears the items of the case before but leaves the header and the block as they are.
		memset (page + 296, 0, 4096 - 296);
		d.write (page);
		// The predefined categories come from tables and not from the page, so damage leaves these
		// 14 and adds nothing.
		EXPECT_EQ (strings (orva_perfcounter_category_names (str ("."))).size (), 14u);
		EXPECT_EQ (open_counter ("K", "c", "a").impl, nullptr);
		EXPECT_TRUE (strings (orva_perfcounter_counter_names (str ("K"), str ("."))).empty ());
		EXPECT_TRUE (strings (orva_perfcounter_instance_names (str ("K"), str ("."))).empty ());
		EXPECT_FALSE (orva_perfcounter_instance_exists (str ("a"), str ("K"), str (".")));
		EXPECT_FALSE (orva_perfcounter_category_del (str ("K")));
	}
}

// ---- another process ----

std::string
self_exe ()
{
	char buf [PATH_MAX];
	ssize_t n = readlink ("/proc/self/exe", buf, sizeof buf - 1);
	// readlink does not terminate what it writes, so the string is built from the returned length.
	// A failure gives an empty path.
	return n > 0 ? std::string (buf, (size_t) n) : "";
}

// Run by the parent below as a second process: reads the parent's block through its page.
TEST (PerfcounterChild, ReadsTheParentsBlock)
{
	// The variable is set only while the parent test runs its command; in an ordinary run of all
	// tests this one skips itself.
	const char *parent = getenv ("ORVA_PERF_TEST_PARENT");
	if (!parent)
		GTEST_SKIP () << "run by PerfOtherProcess";
	// The instance is the bare process id, without the "/name" part that the instance list shows.
	Opened o = open_counter (".NET CLR JIT", "# of IL Methods JITted", parent);
	ASSERT_NE (o.impl, nullptr);
	EXPECT_FALSE (o.custom);
	bool ok = false;
	EXPECT_EQ (sample_value (o.impl, &ok), atoi (getenv ("ORVA_PERF_TEST_VALUE")));
	EXPECT_TRUE (ok);
	// Read-only: nothing to update.
	EXPECT_EQ (orva_perfcounter_update_value (o.impl, TRUE, 1), 0);
	orva_perfcounter_free_data (o.impl);
	// A process without a page.
	EXPECT_EQ (open_counter (".NET CLR JIT", "# of IL Methods JITted", "2147483000").impl, nullptr);
}

TEST (PerfOtherProcess, ChildReadsThisProcessesPage)
{
	// With NULL the counters go back to the process's own page, the one that another process can
	// find; a page made by a test would not be visible to the child.
	orva_perfcounters_set_page (NULL);
	ASSERT_NE (orva_perfcounters, nullptr);
	if (getenv ("ORVA_DISABLE_SHARED_AREA"))
		GTEST_SKIP () << "sharing disabled";
	// Must be written before the child starts, as the child compares it with the value in its
	// environment.
	orva_perfcounters->jit_methods = 4242;
	std::string pid = std::to_string (getpid ());
	setenv ("ORVA_PERF_TEST_PARENT", pid.c_str (), 1);
	setenv ("ORVA_PERF_TEST_VALUE", "4242", 1);
	// The child runs one named test: this process's shard, if it runs in one, is not the child's.
	unsetenv ("GTEST_TOTAL_SHARDS");
	unsetenv ("GTEST_SHARD_INDEX");
	std::string cmd = self_exe () + " --gtest_filter=PerfcounterChild.ReadsTheParentsBlock";
	gchar *out = NULL, *err = NULL;
	gint status = -1;
	OrvaegError *error = NULL;
	gboolean ran = orvaeg_g_spawn_command_line_sync (cmd.c_str (), &out, &err, &status, &error);
	// Removed before the assertions, which may leave the function early; otherwise the child test
	// would run in this process too instead of skipping.
	unsetenv ("ORVA_PERF_TEST_PARENT");
	unsetenv ("ORVA_PERF_TEST_VALUE");
	ASSERT_TRUE (ran);
	EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << out << err;
	// Exit status 0 is not enough: a run in which the test was skipped, or the filter matched
	// nothing, ends with 0 as well.
	EXPECT_NE (std::string (out ? out : "").find ("[  PASSED  ] 1 test"), std::string::npos) << out;
	orvaeg_g_free (out);
	orvaeg_g_free (err);
}

// This process's own page read as another process's: a second mapping, counted per opening.
TEST (PerfOtherProcess, OwnPageThroughItsPid)
{
	orva_perfcounters_set_page (NULL);
	if (getenv ("ORVA_DISABLE_SHARED_AREA"))
		GTEST_SKIP () << "sharing disabled";
	orva_perfcounters->gc_collections0 = 31;
	std::string pid = std::to_string (getpid ());
	// Both forms of the instance, the bare id and the id with a name, must lead to the same page.
	Opened a = open_counter (".NET CLR Memory", "# Gen 0 Collections", pid.c_str ());
	Opened b = open_counter (".NET CLR Memory", "# Gen 0 Collections", (pid + "/name").c_str ());
	ASSERT_NE (a.impl, nullptr);
	ASSERT_NE (b.impl, nullptr);
	EXPECT_EQ (sample_value (a.impl), 31);
	orva_perfcounter_free_data (a.impl);
	// One opening is closed and the other must go on working, so the mapping may end only with its
	// last user. The changed value shows that b reads the live page and not a value kept from
	// before.
	orva_perfcounters->gc_collections0 = 32;
	EXPECT_EQ (sample_value (b.impl), 32);
	orva_perfcounter_free_data (b.impl);
	// This page outlives the test, unlike those of the fixture, so the word is set back by hand.
	orva_perfcounters->gc_collections0 = 0;
}

} // namespace
