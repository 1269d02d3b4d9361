// The x86 IMT thunk built from hand-made check items over a stand-in vtable: the bytes of the
// small shapes, the flags a range test leaves for the equality test of the same key, the fail
// path of a generic-virtual thunk, and a thunk large enough for its range tests to take the
// near branch form, which must stay inside the bytes it reserved.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "tests/metadata/runtime/vtable/vtable_doubles.h"
#include "metadata/runtime/imt.h"

using namespace vt_tests;

namespace {

#define ITEM_TARGET(n) \
	extern "C" int imt_item_target_##n () \
	{ \
		return 100 + n; \
	}
// clang-format off
ITEM_TARGET(0) ITEM_TARGET(1) ITEM_TARGET(2) ITEM_TARGET(3)
        // clang-format on
        extern "C" int imt_item_fail ()
{
	return -1;
}
int (*const item_targets []) () = { imt_item_target_0, imt_item_target_1, imt_item_target_2, imt_item_target_3 };

int
call_with_edx (gpointer thunk, gpointer method)
{
	int result;
	asm volatile("call *%1"
	             : "=a"(result)
	             : "r"(thunk), "d"(method)
	             : "ecx", "memory", "cc");
	return result;
}

struct Items {
	std::vector<OrvaImtThunkItem> store;
	std::vector<gpointer> ptrs;

	// An equality item on key (check target next: 0 = none) jumping through vtable slot `slot`.
	void eq (guint32 key, gsize slot, int next = 0)
	{
		OrvaImtThunkItem it = {};
		it.key = (gpointer) (gsize) key;
		it.value = (gpointer) slot;
		it.is_equals = 1;
		it.check_target_idx = next;
		store.push_back (it);
	}
	// A range item: keys at least `key` go to item `upper`.
	void range (guint32 key, int upper)
	{
		OrvaImtThunkItem it = {};
		it.key = (gpointer) (gsize) key;
		it.check_target_idx = upper;
		store.push_back (it);
	}
	gpointer build (OrvaVTable *vt, gpointer fail = NULL)
	{
		ptrs.clear ();
		for (auto &it : store)
			ptrs.push_back (&it);
		return orva_arch_build_imt_thunk (vt, root (), ptrs.data (), (int) ptrs.size (), fail);
	}
	int reserved () const
	{
		int n = 0;
		for (auto &it : store)
			n += it.chunk_size;
		return n;
	}
};

OrvaVTable *
stand_in_vtable ()
{
	static gpointer block [sizeof (OrvaVTable) / sizeof (gpointer) + 80];
	OrvaVTable *vt = (OrvaVTable *) block;
	for (int i = 0; i < 80; i++)
		vt->vtable [i] = (gpointer) item_targets [i % 4];
	return vt;
}

TEST (ImtThunkItems, ThreeChainedEqualityItemsUseTheirThirtyFourBytes)
{
	NEED_RUNTIME ();
	OrvaVTable *vt = stand_in_vtable ();
	Items items;
	items.eq (0x11000, 1, 1);
	items.eq (0x12000, 2, 2);
	items.eq (0x13000, 3);
	// The jne of each item skips to the next; the last item is a bare jump.
	gint32 before = orva_imt_stats.imt_thunks_size;
	guint8 *thunk = (guint8 *) items.build (vt);
	EXPECT_EQ (34, items.reserved ());
	EXPECT_EQ (34, orva_imt_stats.imt_thunks_size - before);
	EXPECT_EQ (0x81, thunk [0]);
	EXPECT_EQ (0xFA, thunk [1]);
	EXPECT_EQ (0x75, thunk [6]);
	EXPECT_EQ (6, thunk [7]); // over the jmp [slot]
	EXPECT_EQ (0xFF, thunk [8]);
	EXPECT_EQ (0x25, thunk [9]);
	EXPECT_EQ (thunk + 14, items.store [1].code_target);
	EXPECT_EQ (0xFF, thunk [28]); // the last: jmp [slot 3] only
	EXPECT_EQ (101, call_with_edx (thunk, (gpointer) 0x11000));
	EXPECT_EQ (102, call_with_edx (thunk, (gpointer) 0x12000));
	EXPECT_EQ (103, call_with_edx (thunk, (gpointer) 0x13000));
}

TEST (ImtThunkItems, RangeThenEqualityOnTheSameKeyReusesTheFlags)
{
	NEED_RUNTIME ();
	OrvaVTable *vt = stand_in_vtable ();
	Items items;
	items.range (0x20000, 2); // EDX >= 0x20000: item 2
	items.eq (0x10000, 1);
	items.eq (0x20000, 2, 3); // compared by item 0 already
	items.eq (0x30000, 3);
	guint8 *thunk = (guint8 *) items.build (vt);
	EXPECT_TRUE (items.store [2].compare_done);
	guint8 *second = items.store [2].code_target;
	EXPECT_EQ (0x75, second [0]) << "a jne without a compare of its own";
	EXPECT_EQ (101, call_with_edx (thunk, (gpointer) 0x10000));
	EXPECT_EQ (102, call_with_edx (thunk, (gpointer) 0x20000));
	EXPECT_EQ (103, call_with_edx (thunk, (gpointer) 0x30000));
}

TEST (ImtThunkItems, GenericVirtualThunkFallsBackWhenNoKeyMatches)
{
	NEED_RUNTIME ();
	OrvaVTable *vt = stand_in_vtable ();
	Items items;
	items.range (0x20000, 2);
	items.eq (0x10000, 1);
	items.eq (0x20000, 2);
	gpointer thunk = items.build (vt, (gpointer) imt_item_fail);
	EXPECT_EQ (101, call_with_edx (thunk, (gpointer) 0x10000));
	EXPECT_EQ (102, call_with_edx (thunk, (gpointer) 0x20000));
	for (guint32 miss : { 0x4u, 0x10004u, 0x1ffffu, 0x20004u, 0xfffffff0u })
		EXPECT_EQ (-1, call_with_edx (thunk, (gpointer) (gsize) miss)) << std::hex << miss;
}

// 64 keys in a balanced tree of range tests: the upper ranges lie hundreds of bytes away, so
// their jae takes the six-byte near form, which the reservation must have counted.
int
build_tree (Items &items, int lo, int hi, const std::vector<guint32> &keys)
{
	int index = (int) items.store.size ();
	if (hi - lo <= 2) {
		for (int i = lo; i < hi; i++)
			items.eq (keys [i], (gsize) i, i + 1 < hi ? (int) items.store.size () + 1 : 0);
		return index;
	}
	int mid = (lo + hi) / 2;
	items.range (keys [mid], 0);
	build_tree (items, lo, mid, keys);
	int upper = build_tree (items, mid, hi, keys);
	items.store [index].check_target_idx = upper;
	return index;
}

TEST (ImtThunkItems, NearRangeBranchesStayInsideTheReservation)
{
	NEED_RUNTIME ();
	OrvaVTable *vt = stand_in_vtable ();
	std::vector<guint32> keys;
	for (int i = 0; i < 64; i++)
		keys.push_back (0x400000 + 0x1000 * (guint32) i);
	Items items;
	build_tree (items, 0, 64, keys);
	gint32 before = orva_imt_stats.imt_thunks_size;
	guint8 *thunk = (guint8 *) items.build (vt);
	gint32 used = orva_imt_stats.imt_thunks_size - before;
	EXPECT_LE (used, items.reserved ());
	int near = 0;
	for (auto &it : items.store)
		if (!it.is_equals && it.jmp_code [0] == 0x0F && it.jmp_code [1] == 0x83)
			near++;
	EXPECT_GT (near, 0);
	// the next code of the domain starts after the thunk's reservation
	guint8 *next = (guint8 *) orva_domain_code_reserve (root (), 16);
	EXPECT_TRUE (next >= thunk + items.reserved () || next < thunk);
	for (int i = 0; i < 64; i++)
		EXPECT_EQ (100 + i % 4, call_with_edx (thunk, (gpointer) (gsize) keys [i])) << i;
}

} // namespace
