// The IMT: the slot hash (a fixed contract), the thunk items' search, the x86 thunk run for real,
// slot building with collisions, generic virtual registration and the thunk memory's recycling.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "tests/metadata/runtime/vtable/vtable_doubles.h"

#include "metadata/loader/assembly.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/loader/image.h"
#include "metadata/runtime/imt.h"
#include "metadata/runtime/invoke.h"
#include "metadata/types/method-records.h"

using namespace vt_tests;

namespace {

// lookup3's word hash written out from its published description, apart from the code under test.
guint32
rotl (guint32 x, int k)
{
	// Needs k from 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
	// value. The constants below run from 4 to 25.
	return (x << k) | (x >> (32 - k));
}

// Expects at least one word, because the tail reads k [i] without a check. Full blocks of three
// are mixed first, then the last one to three words are added and a final mix spreads them into c,
// which is the hash.
guint32
reference_hashword (const std::vector<guint32> &k)
{
	// The length in bytes is part of the seed, so four words start all three registers at
	// 0xdeadbeef + 16 = 0xdeadbeff.
	guint32 a = 0xdeadbeef + ((guint32) k.size () << 2), b = a, c = a;
	size_t i = 0, n = k.size ();
	// Stops with one to three words left, never zero: six words take one round and leave three,
	// seven take two rounds and leave one. The tail depends on this.
	for (; n - i > 3; i += 3) {
		a += k [i];
		b += k [i + 1];
		c += k [i + 2];
		a -= c;
		a ^= rotl (c, 4);
		c += b;
		b -= a;
		b ^= rotl (a, 6);
		a += c;
		c -= b;
		c ^= rotl (b, 8);
		b += a;
		a -= c;
		a ^= rotl (c, 16);
		c += b;
		b -= a;
		b ^= rotl (a, 19);
		a += c;
		c -= b;
		c ^= rotl (b, 4);
		b += a;
	}
	size_t left = n - i;
	if (left >= 3) c += k [i + 2];
	if (left >= 2) b += k [i + 1];
	a += k [i];
	c ^= b;
	c -= rotl (b, 14);
	a ^= c;
	a -= rotl (c, 11);
	b ^= a;
	b -= rotl (a, 25);
	c ^= b;
	c -= rotl (b, 16);
	a ^= c;
	a -= rotl (c, 4);
	b ^= a;
	b -= rotl (a, 14);
	c ^= b;
	c -= rotl (b, 24);
	return c;
}

TEST (ImtHash, EqualsLookup3ForFourToSevenWords)
{
	std::mt19937 rng (45);
	// Four, five and six words take one full block with a tail of one, two and three; seven takes
	// two blocks and a tail of one. The fixed seed makes a failing input repeatable.
	for (int n = 4; n <= 7; n++) {
		for (int round = 0; round < 50; round++) {
			std::vector<guint32> words (n);
			for (auto &w : words)
				w = rng ();
			EXPECT_EQ (reference_hashword (words), orva_imt_hashword (words.data (), n)) << n << " words";
		}
	}
	// A fixed value, so that a change of both at once shows too.
	const guint32 four [] = { 1, 2, 3, 4 };
	EXPECT_EQ (reference_hashword ({ 1, 2, 3, 4 }), orva_imt_hashword (four, 4));
}

OrvaMethod *
method_of (OrvaClass *k, const char *name)
{
	// The methods must be set up before the lookup by name. The count of -1 has to accept whatever
	// parameters a method takes, since the table below names both MoveNext and Add.
	orva_class_setup_methods (k);
	return k ? orva_class_get_method_from_name (k, name, -1) : NULL;
}

// The slots are embedded in precompiled code: they may never change for one core library. A
// generic interface's slot also hashes its type parameter's GenericParam token, so the rows of
// generic interfaces move when the core library gains generic parameters before them.
TEST (ImtHash, CoreLibrarySlotsNeverChange)
{
	NEED_RUNTIME ();
	struct Row {
		const char *ns, *klass, *method;
		int slot;
	} rows [] = {
		{ "System", "IDisposable", "Dispose", 14 },
		{ "System.Collections", "IEnumerable", "GetEnumerator", 4 },
		{ "System.Collections", "IEnumerator", "MoveNext", 4 },
		{ "System.Collections", "IEnumerator", "get_Current", 15 },
		{ "System.Collections", "IEnumerator", "Reset", 7 },
		{ "System.Collections.Generic", "IEnumerable`1", "GetEnumerator", 2 },
		{ "System.Collections.Generic", "IEnumerator`1", "get_Current", 16 },
		{ "System.Collections.Generic", "ICollection`1", "Add", 6 },
		{ "System.Collections.Generic", "IList`1", "get_Item", 6 },
		{ "System.Collections.Generic", "IEqualityComparer`1", "GetHashCode", 9 },
	};
	for (const Row &r : rows) {
		OrvaMethod *m = method_of (corlib_class (r.ns, r.klass), r.method);
		ASSERT_TRUE (m) << r.klass << "." << r.method;
		EXPECT_EQ (r.slot, orva_method_get_imt_slot (m)) << r.ns << "." << r.klass << "." << r.method;
	}
}

TEST (ImtHash, EveryInstanceOfAGenericInterfaceMethodHasItsDefinitionsSlot)
{
	NEED_RUNTIME ();
	OrvaClass *def = corlib_class ("System.Collections.Generic", "IList`1");
	ASSERT_TRUE (def);
	int expected = orva_method_get_imt_slot (method_of (def, "get_Item"));
	// One value type and one reference type, so that the slot is shown not to depend on the type
	// argument in either case.
	OrvaType *args [] = { &orva_defaults.int32_class->byval_arg, &orva_defaults.string_class->byval_arg };
	for (OrvaType *arg : args) {
		OrvaClass *inst = orva_class_bind_generic_parameters (def, 1, &arg, FALSE);
		ASSERT_TRUE (inst);
		orva_class_init (inst);
		OrvaMethod *m = method_of (inst, "get_Item");
		ASSERT_TRUE (m && m->is_inflated);
		EXPECT_EQ (expected, orva_method_get_imt_slot (m));
	}
}

// ---- thunk items ----

const gpointer FAIL = (gpointer) (gsize) 0xfa11;

// Follows the items as the thunk code does: comparisons branch to their upper half when the
// method is not below the key, equality tests chain; the last test of a chain jumps to the
// fail path when there is one and otherwise is taken without comparing.
gpointer
interpret (OrvaImtThunkItem **items, int count, gpointer key, bool has_fail)
{
	int i = 0;
	// A valid path visits an item at most once, so more steps than there are items means that the
	// targets form a cycle. The bound turns that into a test failure instead of a hang.
	for (int steps = 0; steps <= count; steps++) {
		OrvaImtThunkItem *it = items [i];
		if (!it->is_equals) {
			// Compared as unsigned 32-bit addresses. With the four entries of the split test, key
			// 0x90000000 is not below 0x80000000, so it goes from item 0 to item 3, misses there,
			// chains to item 4 and gets value 4.
			i = (guint32) (gsize) key >= (guint32) (gsize) it->key ? it->check_target_idx : i + 1;
			continue;
		}
		if (key == it->key)
			return it->value;
		// Zero can mark the end of a chain because no item ever branches back to item 0, where the
		// search starts.
		if (it->check_target_idx) {
			i = it->check_target_idx;
			continue;
		}
		// Without a fail path the last item's value is returned even for a key that is absent, so
		// callers may pass has_fail as false only with keys they know were entered.
		return has_fail ? FAIL : it->value;
	}
	ADD_FAILURE () << "the items loop";
	return NULL;
}

// Builds the linked list that the sorter takes and owns its entries. The thunk items made from it
// are separate and are released with orva_imt_free_thunk_items while the entries still exist.
struct Entries {
	std::vector<OrvaImtSlotEntry *> list;
	OrvaImtSlotEntry *head = NULL;
	void add (gpointer key, gpointer value)
	{
		// Zeroed memory leaves has_target_code at 0, so the value counts as a vtable slot index
		// unless the caller sets the flag afterwards.
		auto *e = (OrvaImtSlotEntry *) orvaeg_malloc0 (sizeof (OrvaImtSlotEntry));
		e->key = key;
		e->value = value;
		e->next = head;
		// Holds the number of entries behind this one: the third entry added gets 2. The head
		// therefore gives the length of the whole list less one, and entries must be added only
		// through here to keep that true.
		e->children = head ? head->children + 1 : 0;
		head = e;
		list.push_back (e);
	}
	~Entries ()
	{
		for (auto *e : list)
			orvaeg_g_free (e);
	}
};

TEST (ImtItems, EveryKeyReachesItsValueAndAbsentKeysFail)
{
	std::mt19937 rng (7);
	for (int n = 1; n <= 40; n++) {
		Entries entries;
		std::set<guint32> keys;
		// Clearing the low two bits keeps keys aligned, and half of the draws force the top bit
		// on, to exercise unsigned order. The set drops duplicates and iterates in ascending
		// order, so both loops below pair the same key with the same 1000 + v.
		while ((int) keys.size () < n)
			keys.insert ((rng () | 0x80000000u * (rng () & 1)) & ~3u);
		int v = 0;
		for (guint32 k : keys)
			entries.add ((gpointer) (gsize) k, (gpointer) (gsize) (1000 + v++));
		int count;
		OrvaImtThunkItem **items = orva_imt_sort_slot_entries (entries.head, &count);
		v = 0;
		for (guint32 k : keys) {
			EXPECT_EQ ((gpointer) (gsize) (1000 + v), interpret (items, count, (gpointer) (gsize) k, true)) << n;
			EXPECT_EQ ((gpointer) (gsize) (1000 + v), interpret (items, count, (gpointer) (gsize) k, false)) << n;
			v++;
		}
		// Absent keys are tried only with a fail path, since without one the last test of a chain
		// accepts whatever reaches it.
		for (int probe = 0; probe < 20; probe++) {
			guint32 k = rng () | 1; // never an entry: keys are aligned
			EXPECT_EQ (FAIL, interpret (items, count, (gpointer) (gsize) k, true)) << n << " " << std::hex << k;
		}
		orva_imt_free_thunk_items (items, count);
	}
}

TEST (ImtItems, FourEntriesSplitOnTheThirdAddress)
{
	Entries entries;
	// Pushed out of order: the items follow the addresses, compared unsigned.
	entries.add ((gpointer) 0x90000000u, (gpointer) 4);
	entries.add ((gpointer) 0x100, (gpointer) 1);
	entries.add ((gpointer) 0x80000000u, (gpointer) 3);
	entries.add ((gpointer) 0x200, (gpointer) 2);
	int count;
	OrvaImtThunkItem **items = orva_imt_sort_slot_entries (entries.head, &count);
	// Four equality tests plus one comparison in front of them. The sorted keys are halved at
	// index 2, so the comparison holds the third key, 0x80000000, and its upper half begins at
	// item 3.
	ASSERT_EQ (5, count);
	EXPECT_FALSE (items [0]->is_equals);
	EXPECT_EQ ((gpointer) 0x80000000u, items [0]->key);
	EXPECT_EQ (3, items [0]->check_target_idx);
	const struct {
		gpointer key;
		gsize value;
		int next;
	} eq [] = {
		{ (gpointer) 0x100, 1, 2 }, { (gpointer) 0x200, 2, 0 }, { (gpointer) 0x80000000u, 3, 4 }, { (gpointer) 0x90000000u, 4, 0 }
	};
	// Item 0 is the comparison, so row i describes item i + 1. The next indexes give two chains, 1
	// to 2 and 3 to 4, each ended by a 0.
	for (int i = 0; i < 4; i++) {
		EXPECT_TRUE (items [i + 1]->is_equals) << i;
		EXPECT_EQ (eq [i].key, items [i + 1]->key) << i;
		EXPECT_EQ ((gpointer) eq [i].value, items [i + 1]->value) << i;
		EXPECT_EQ (eq [i].next, items [i + 1]->check_target_idx) << i;
	}
	orva_imt_free_thunk_items (items, count);
}

// ---- the x86 thunk, run ----

#define TARGET(n) \
	extern "C" int imt_target_##n () \
	{ \
		return n; \
	}
// clang-format off
TARGET(0) TARGET(1) TARGET(2) TARGET(3) TARGET(4) TARGET(5) TARGET(6) TARGET(7)
        // clang-format on
        extern "C" int imt_fail_target ()
{
	return -1;
}
// Target n returns n and the fail target returns -1, so the result of a call tells which path the
// thunk took.
int (*const targets []) () = { imt_target_0, imt_target_1, imt_target_2, imt_target_3,
	imt_target_4, imt_target_5, imt_target_6, imt_target_7 };

int
call_thunk (gpointer thunk, gpointer method)
{
	int result;
	// The method is passed in EDX, where the thunk looks for it, and the int comes back in EAX.
	// ECX is declared as clobbered because an x86 callee may change it without restoring it.
	asm volatile("call *%1"
	             : "=a"(result)
	             : "r"(thunk), "d"(method)
	             : "ecx", "memory", "cc");
	return result;
}

TEST (ImtThunk, DispatchesOnTheMethodInEdx)
{
	NEED_RUNTIME ();
	// A stand-in vtable whose slots hold the targets.
	static gpointer block [sizeof (OrvaVTable) / sizeof (gpointer) + 8];
	// The array is sized for the vtable record plus eight slots after it. It is static, so the
	// slot addresses stay valid for every thunk built over them.
	OrvaVTable *vt = (OrvaVTable *) block;
	for (int i = 0; i < 8; i++)
		vt->vtable [i] = (gpointer) targets [i];
	std::mt19937 rng (11);
	for (int n = 1; n <= 40; n++) {
		for (int mode = 0; mode < 3; mode++) {
			// mode 0: vtable slots, no fail path; 1: vtable slots with one; 2: code targets with one.
			bool with_fail = mode > 0;
			Entries entries;
			std::vector<guint32> keys;
			std::set<guint32> seen;
			while ((int) keys.size () < n) {
				// Whenever n is a multiple of 3 all keys have the top bit set, which a signed
				// comparison would order below the others. Keys stay multiples of 4, and
				// duplicates are drawn again.
				guint32 k = (rng () & ~3u) | (n % 3 == 0 ? 0x80000000u : 0);
				if (n == 2 && keys.empty ())
					k = 0x40; // a key that fits a byte
				if (seen.insert (k).second)
					keys.push_back (k);
			}
			for (int i = 0; i < n; i++) {
				if (mode == 2) {
					// In this mode the value is the code address itself. The flag is set after
					// add, which has just made the new entry the head.
					entries.add ((gpointer) (gsize) keys [i], (gpointer) targets [i % 8]);
					entries.head->has_target_code = 1;
				} else {
					// Here the value is a slot index from 0 to 7, and the thunk must jump through
					// that slot of vt to reach the target.
					entries.add ((gpointer) (gsize) keys [i], (gpointer) (gsize) (i % 8));
				}
			}
			int count;
			OrvaImtThunkItem **items = orva_imt_sort_slot_entries (entries.head, &count);
			gpointer thunk = orva_arch_build_imt_thunk (vt, root (), (gpointer *) items, count,
			        with_fail ? (gpointer) imt_fail_target : NULL);
			// The items can go before the thunk is called, because the generated code no longer
			// refers to them.
			orva_imt_free_thunk_items (items, count);
			for (int i = 0; i < n; i++)
				EXPECT_EQ (i % 8, call_thunk (thunk, (gpointer) (gsize) keys [i])) << n << " mode " << mode;
			if (with_fail) {
				// Neither 0x7 nor 0xfffffff1 is a multiple of 4, so neither can be a key. One is
				// near the bottom of the address range and the other near the top, so the search
				// is tried towards both ends.
				EXPECT_EQ (-1, call_thunk (thunk, (gpointer) (gsize) 0x7)) << n << " mode " << mode;
				EXPECT_EQ (-1, call_thunk (thunk, (gpointer) (gsize) 0xfffffff1u)) << n << " mode " << mode;
			}
		}
	}
}

TEST (ImtThunk, OneItemIsOneJumpThroughTheSlot)
{
	NEED_RUNTIME ();
	static gpointer block [sizeof (OrvaVTable) / sizeof (gpointer) + 4];
	OrvaVTable *vt = (OrvaVTable *) block;
	Entries entries;
	entries.add ((gpointer) 0x1000, (gpointer) 2);
	int count;
	OrvaImtThunkItem **items = orva_imt_sort_slot_entries (entries.head, &count);
	guint8 *thunk = (guint8 *) orva_arch_build_imt_thunk (vt, root (), (gpointer *) items, count, NULL);
	orva_imt_free_thunk_items (items, count);
	const guint8 expected [] = { 0xff, 0x25 };
	EXPECT_EQ (0, memcmp (expected, thunk, 2));
	gpointer *slot;
	// The two opcode bytes are an x86 jump through a 32-bit absolute address, which follows them
	// unaligned; hence the copy of 4 bytes, the size of a pointer here.
	memcpy (&slot, thunk + 2, 4);
	EXPECT_EQ (&vt->vtable [2], slot);
}

// ---- slots of a class ----

struct Built {
	OrvaVTable *vtable;
	int items;
	gpointer fail;
};
// Filled by recording_builder in the order of the builds and emptied by Hooks, so an index counts
// builds since the hooks went in or since the last clear.
std::vector<Built> builds;
gpointer
recording_builder (OrvaVTable *vtable, OrvaDomain *, gpointer *, int count, gpointer fail)
{
	// The result is a marker and not code: the first build gives 0x7001, the second 0x7002. Tests
	// recognise it in a slot but must never call through it.
	builds.push_back ({ vtable, count, fail });
	return (gpointer) (gsize) (0x7000 + builds.size ());
}

OrvaClass *
imt_fixture (const char *name)
{
	static OrvaImage *image;
	// The image is opened once and kept for later calls. A failed open is not remembered: the call
	// returns NULL, and the next one tries again.
	if (!image) {
		const char *b = getenv ("ORVA_TEST_BINARY_DIR");
		std::string path = std::string (b ? b : ".") + "/tests/metadata/runtime/imt/imtfix.dll";
		OrvaImageOpenStatus status;
		OrvaAssembly *a = orva_assembly_open (path.c_str (), &status);
		if (!a)
			return NULL;
		image = orva_assembly_get_image (a);
	}
	return orva_class_from_name (image, "Fixtures.Imt", name);
}

// Installs the recording builder (and optionally trampolines) for one test.
struct Hooks {
	// A copy taken before anything is installed, from which the destructor restores the callbacks.
	// The object must be created before the vtable under test, since that is when the IMT gets its
	// first contents.
	OrvaRuntimeCallbacks saved = *orva_get_runtime_callbacks ();
	explicit Hooks (bool trampolines)
	{
		builds.clear ();
		OrvaRuntimeCallbacks cbs = saved;
		if (trampolines) {
			// Marker addresses that encode the slot, four bytes apart: IMT slot 5 gives 0x200014,
			// vtable slot 0 gives 0x100000. They are only compared, never run.
			cbs.get_vtable_trampoline = [] (int slot) { return (gpointer) (gsize) (0x100000 + slot * 4); };
			cbs.get_imt_trampoline = [] (int slot) { return (gpointer) (gsize) (0x200000 + slot * 4); };
		} else {
			cbs.get_vtable_trampoline = NULL;
			cbs.get_imt_trampoline = NULL;
		}
		orva_install_callbacks (&cbs);
		orva_install_imt_thunk_builder (recording_builder);
	}
	~Hooks ()
	{
		orva_install_imt_thunk_builder (NULL);
		orva_install_callbacks (&saved);
	}
};

TEST (ImtSlots, SharedSlotsGetAThunkAndTheirBitSingleSlotsTheMethodsSlot)
{
	NEED_RUNTIME ();
	OrvaClass *k = imt_fixture ("Both");
	ASSERT_TRUE (k) << "fixture not built";
	Hooks hooks (false);
	OrvaVTable *vt = orva_class_vtable (orva_domain_create (), k);
	ASSERT_TRUE (vt);
	// Expected: the methods of both interfaces by slot, with their vtable slots.
	std::vector<std::vector<int>> by_slot (ORVA_IMT_SIZE);
	for (const char *iname : { "IA", "IB" }) {
		OrvaClass *iface = imt_fixture (iname);
		orva_class_setup_methods (iface);
		// Method j of an interface sits at offset + j in the class's vtable, so by_slot collects,
		// for each IMT slot, the vtable slots that its methods resolve to.
		int offset = orva_class_interface_offset (k, iface);
		ASSERT_GE (offset, 0);
		for (int j = 0; j < 10; j++)
			by_slot [orva_method_get_imt_slot (iface->methods [j])].push_back (offset + j);
	}
	gpointer *imt = orva_vtable_imt (vt);
	guint32 expected_bits = 0;
	size_t thunks = 0;
	for (int i = 0; i < ORVA_IMT_SIZE; i++) {
		// Several methods need a thunk and a collision bit, one method needs only its own code
		// address, and none leaves NULL. The running count also checks that thunks are built in
		// ascending slot order, since the marker for the nth build is 0x7000 + n.
		if (by_slot [i].size () > 1) {
			expected_bits |= 1u << i;
			ASSERT_LT (thunks, builds.size ());
			EXPECT_EQ ((gpointer) (gsize) (0x7000 + thunks + 1), imt [i]) << "slot " << i;
			EXPECT_EQ (vt, builds [thunks].vtable);
			EXPECT_FALSE (builds [thunks].fail);
			thunks++;
		} else if (by_slot [i].size () == 1) {
			EXPECT_EQ (vt->vtable [by_slot [i][0]], imt [i]) << "slot " << i;
		} else {
			EXPECT_EQ (NULL, imt [i]) << "slot " << i;
		}
	}
	EXPECT_NE (0u, expected_bits) << "twenty methods over nineteen slots";
	EXPECT_EQ (expected_bits, vt->imt_collisions_bitmap);
	EXPECT_EQ (thunks, builds.size ());
}

TEST (ImtSlots, StartAsTrampolinesAndBuildOneSlotOnDemand)
{
	NEED_RUNTIME ();
	OrvaClass *k = imt_fixture ("Both");
	ASSERT_TRUE (k);
	Hooks hooks (true);
	OrvaVTable *vt = orva_class_vtable (orva_domain_create (), k);
	ASSERT_TRUE (vt);
	gpointer *imt = orva_vtable_imt (vt);
	for (int i = 0; i < ORVA_IMT_SIZE; i++)
		EXPECT_EQ ((gpointer) (gsize) (0x200000 + i * 4), imt [i]);
	EXPECT_EQ (0u, vt->imt_collisions_bitmap);
	OrvaClass *ia = imt_fixture ("IA");
	orva_class_setup_methods (ia);
	int slot = orva_method_get_imt_slot (ia->methods [0]);
	orva_vtable_build_imt_slot (vt, slot);
	EXPECT_NE ((gpointer) (gsize) (0x200000 + slot * 4), imt [slot]);
	for (int i = 0; i < ORVA_IMT_SIZE; i++) {
		if (i != slot) {
			EXPECT_EQ ((gpointer) (gsize) (0x200000 + i * 4), imt [i]) << "only the asked slot is built";
		}
	}
	// Built once: a second request leaves the slot alone.
	gpointer built = imt [slot];
	size_t n = builds.size ();
	orva_vtable_build_imt_slot (vt, slot);
	EXPECT_EQ (built, imt [slot]);
	EXPECT_EQ (n, builds.size ());
}

TEST (ImtSlots, AGenericInterfaceMethodMakesEverySlotAThunkWithAFailPath)
{
	NEED_RUNTIME ();
	OrvaClass *k = imt_fixture ("Gen");
	ASSERT_TRUE (k);
	Hooks hooks (true);
	OrvaVTable *vt = orva_class_vtable (orva_domain_create (), k);
	ASSERT_TRUE (vt);
	OrvaClass *ig = imt_fixture ("IGen");
	orva_class_setup_methods (ig);
	OrvaMethod *plain = orva_class_get_method_from_name (ig, "Plain", 0);
	int slot = orva_method_get_imt_slot (plain);
	orva_vtable_build_imt_slot (vt, slot);
	// The bit is set although the slot has a single item: one method is enough for a thunk here,
	// because other methods must still be able to reach the fail path.
	EXPECT_TRUE (vt->imt_collisions_bitmap & (1u << slot));
	ASSERT_EQ (1u, builds.size ());
	EXPECT_EQ (1, builds [0].items);
	EXPECT_EQ ((gpointer) (gsize) (0x200000 + slot * 4), builds [0].fail);
	// An empty slot keeps its trampoline as its value.
	int other = (slot + 1) % ORVA_IMT_SIZE;
	orva_vtable_imt (vt) [other] = (gpointer) (gsize) (0x200000 + other * 4);
	orva_vtable_build_imt_slot (vt, other);
	EXPECT_EQ ((gpointer) (gsize) (0x200000 + other * 4), orva_vtable_imt (vt) [other]);
}

// ---- generic virtual registration ----

TEST (GenericVirtual, TheTenthCallOfATargetRebuildsTheSlotOnce)
{
	NEED_RUNTIME ();
	OrvaClass *k = imt_fixture ("Gen");
	ASSERT_TRUE (k);
	Hooks hooks (true);
	OrvaDomain *domain = orva_domain_create ();
	OrvaVTable *vt = orva_class_vtable (domain, k);
	ASSERT_TRUE (vt);
	OrvaMethod *target = orva_class_get_method_from_name (k, "Pick", 1);
	ASSERT_TRUE (target);
	gpointer code = (gpointer) imt_target_3;

	// A method slot: the tenth call installs a thunk with the vtable trampoline as fail path.
	gpointer *mslot = &vt->vtable [0];
	gpointer before = *mslot;
	// Calls 1 to 9 leave the slot alone, call 10 builds, and call 11 shows that no further build
	// follows.
	for (int call = 1; call <= 11; call++) {
		orva_method_add_generic_virtual_invocation (domain, vt, mslot, target, code);
		if (call < 10) {
			EXPECT_EQ (before, *mslot) << call;
			EXPECT_TRUE (builds.empty ()) << call;
		} else {
			ASSERT_EQ (1u, builds.size ()) << call;
			EXPECT_EQ (NULL, builds [0].vtable);
			EXPECT_EQ (1, builds [0].items);
			EXPECT_EQ ((gpointer) (gsize) 0x100000, builds [0].fail);
			EXPECT_EQ ((gpointer) (gsize) 0x7001, *mslot) << call;
		}
	}

	// An IMT slot: the tenth call puts the slot's trampoline back; the rebuild then includes
	// the target as a code case.
	gpointer *imt = orva_vtable_imt (vt);
	gpointer *islot = &imt [5];
	*islot = (gpointer) (gsize) 0x4444;
	// The count starts again for this slot: the same target and code already passed ten calls
	// through the method slot, yet nine more here change nothing.
	for (int call = 1; call <= 11; call++) {
		orva_method_add_generic_virtual_invocation (domain, vt, islot, target, code);
		gpointer want = call < 10 ? (gpointer) (gsize) 0x4444 : (gpointer) (gsize) (0x200000 + 5 * 4);
		EXPECT_EQ (want, *islot) << call;
	}
	// Drops the record of the method slot's thunk, so that builds [0] is the rebuild of slot 5.
	// Its item count is only bounded from below, as interface methods of the class may hash to the
	// same slot.
	builds.clear ();
	orva_vtable_build_imt_slot (vt, 5);
	ASSERT_EQ (1u, builds.size ());
	EXPECT_GE (builds [0].items, 1);
	EXPECT_EQ ((gpointer) (gsize) (0x200000 + 5 * 4), builds [0].fail);
}

// ---- thunk memory ----

OrvaThunkBlock *
block_of (gpointer code)
{
	// The block record starts 4 bytes before the code, so a request for 56 bytes is a block of
	// size 60.
	return (OrvaThunkBlock *) ((guint8 *) code - 4);
}

// Releases n fresh small thunks, pushing earlier releases through the wait queue.
void
release_fresh (OrvaDomain *d, int n)
{
	for (int i = 0; i < n; i++)
		orva_method_free_generic_virtual_thunk (d, orva_method_alloc_generic_virtual_thunk (d, 8));
}

TEST (ThunkMemory, ReleasedBlocksReachTheirSizeClassAfterFiftyLaterReleases)
{
	NEED_RUNTIME ();
	// Sizes include the 4-byte header. 60 and 65 fall into neighbouring lists, and 20000 into the
	// last list that these tests look at.
	const struct {
		int block;
		int list;
	} rows [] = { { 60, 2 }, { 65, 3 }, { 20000, 11 } };
	for (const auto &r : rows) {
		// The free lists belong to the domain, so a new one for each row keeps the releases of one
		// row out of the count of the next.
		OrvaDomain *d = orva_domain_create ();
		gpointer code = orva_method_alloc_generic_virtual_thunk (d, r.block - 4);
		EXPECT_EQ ((guint32) r.block, block_of (code)->size);
		orva_method_free_generic_virtual_thunk (d, code);
		release_fresh (d, 49);
		// Still waiting: a request of the same size gets other memory.
		gpointer again = orva_method_alloc_generic_virtual_thunk (d, r.block - 4);
		EXPECT_NE (code, again) << r.block;
		// This is the fiftieth release after that of code. The allocation above is not released,
		// so it does not add to the count.
		release_fresh (d, 1);
		EXPECT_EQ (block_of (code), (OrvaThunkBlock *) d->thunk_free_lists [r.list]) << r.block;
		EXPECT_EQ (code, orva_method_alloc_generic_virtual_thunk (d, r.block - 4)) << r.block;
	}
}

TEST (ThunkMemory, CodeNotAllocatedForThunksIsNeverRecycled)
{
	NEED_RUNTIME ();
	OrvaDomain *d = orva_domain_create ();
	guint8 *other = (guint8 *) orva_domain_code_reserve (d, 64);
	// Passing other + 4 mimics the layout of a thunk, so a block wrongly accepted would show up in
	// a list at the address other, which the loop below searches for.
	orva_method_free_generic_virtual_thunk (d, other + 4);
	if (d->thunk_free_lists) {
		EXPECT_EQ (NULL, d->thunk_free_lists [0]);
	}
	// Sixty releases exceed the fifty that a block waits, so a wrongly queued one would have
	// reached its size list by now.
	release_fresh (d, 60);
	for (int i = 2; i < 12; i++) {
		for (OrvaThunkBlock *b = (OrvaThunkBlock *) d->thunk_free_lists [i]; b; b = b->next)
			EXPECT_NE ((OrvaThunkBlock *) other, b);
	}
}

} // namespace
