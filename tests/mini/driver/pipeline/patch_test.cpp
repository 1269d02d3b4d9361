// Patch records: hashing and equality, duplication and resolution of the self-contained kinds.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "mini/driver/compile-driver.h"
#include "metadata/runtime/vtable.h"
#include "metadata/loader/metadata-internals.h"
#include "pipeline_support.h"

namespace {

// Builds jump-info records by hand and checks that the driver hashes, compares, duplicates, lists
// and resolves them as expected. Records come from make, and many targets are just addresses of
// static variables cast to the metadata type a kind wants, because there only identity matters.
// Tokens are allocated from the mempool of a TestCompile, while resolution works against the one
// process-wide test domain. State in that domain and in the initializer counter outlives a test,
// so a test that depends on it sets its own starting point.
OrvaJumpInfo
make (OrvaJumpInfoType type, gconstpointer target)
{
	OrvaJumpInfo ji;
	// Clearing the whole record leaves ip and the link null, so two records from here differ only
	// in type and target. The target is borrowed: whatever it points to must outlive the record.
	memset (&ji, 0, sizeof (ji));
	ji.type = type;
	ji.data.target = target;
	return ji;
}

} // namespace

// Holds the hash table contract: records that compare equal must have the same hash. The two sides
// mostly use separate allocations with the same content, so comparing or hashing raw target
// pointers would fail.
TEST (PatchHash, EqualRecordsHashEqually)
{
	TestCompile tc;
	static int a, b;
	OrvaImage *image = (OrvaImage *) &a;
	OrvaJumpInfoToken *t1 = orva_jump_info_token_new (tc.cfg->mempool, image, 0x70000010);
	OrvaJumpInfoToken *t2 = orva_jump_info_token_new (tc.cfg->mempool, image, 0x70000010);
	// The entry pointers are null although the size is 3, so the hash has to come from the table's
	// header without reading entries.
	OrvaJumpInfoBBTable tab1 = { nullptr, 3 }, tab2 = { nullptr, 3 };
	OrvaJumpInfoDelegateTrampoline d1 = { (OrvaClass *) &a, (OrvaMethod *) &b }, d2 = d1;
	// Two arrays rather than one literal, which guarantees different addresses for equal text.
	char n1 [] = "orva_helper", n2 [] = "orva_helper";

	struct Pair {
		OrvaJumpInfo x, y;
	} pairs [] = {
		{ make (ORVA_PATCH_INFO_LDSTR, t1), make (ORVA_PATCH_INFO_LDSTR, t2) },
		{ make (ORVA_PATCH_INFO_LDTOKEN, t1), make (ORVA_PATCH_INFO_LDTOKEN, t2) },
		{ make (ORVA_PATCH_INFO_TYPE_FROM_HANDLE, t1), make (ORVA_PATCH_INFO_TYPE_FROM_HANDLE, t2) },
		{ make (ORVA_PATCH_INFO_DECLSEC, t1), make (ORVA_PATCH_INFO_DECLSEC, t2) },
		{ make (ORVA_PATCH_INFO_RVA, t1), make (ORVA_PATCH_INFO_RVA, t2) },
		{ make (ORVA_PATCH_INFO_INTERNAL_METHOD, n1), make (ORVA_PATCH_INFO_INTERNAL_METHOD, n2) },
		{ make (ORVA_PATCH_INFO_SWITCH, &tab1), make (ORVA_PATCH_INFO_SWITCH, &tab2) },
		{ make (ORVA_PATCH_INFO_DELEGATE_TRAMPOLINE, &d1), make (ORVA_PATCH_INFO_DELEGATE_TRAMPOLINE, &d2) },
		{ make (ORVA_PATCH_INFO_METHOD, &a), make (ORVA_PATCH_INFO_METHOD, &a) },
		{ make (ORVA_PATCH_INFO_CLASS, &b), make (ORVA_PATCH_INFO_CLASS, &b) },
		{ make (ORVA_PATCH_INFO_SFLDA, &b), make (ORVA_PATCH_INFO_SFLDA, &b) },
		{ make (ORVA_PATCH_INFO_TLS_OFFSET, GINT_TO_POINTER (3)), make (ORVA_PATCH_INFO_TLS_OFFSET, GINT_TO_POINTER (3)) },
		{ make (ORVA_PATCH_INFO_CASTCLASS_CACHE, nullptr), make (ORVA_PATCH_INFO_CASTCLASS_CACHE, &a) },
		{ make (ORVA_PATCH_INFO_MONITOR_ENTER, nullptr), make (ORVA_PATCH_INFO_MONITOR_ENTER, nullptr) },
		{ make (ORVA_PATCH_INFO_OBJC_SELECTOR_REF, n1), make (ORVA_PATCH_INFO_OBJC_SELECTOR_REF, n2) },
	};
	for (Pair &p : pairs) {
		// For these three kinds just the hash is checked. The cast cache pair even has different
		// targets, null and &a, so its hash must not depend on the target.
		if (p.x.type != ORVA_PATCH_INFO_CASTCLASS_CACHE && p.x.type != ORVA_PATCH_INFO_SWITCH &&
		        p.x.type != ORVA_PATCH_INFO_OBJC_SELECTOR_REF) {
			EXPECT_TRUE (orva_patch_info_equal (&p.x, &p.y)) << patch_info_str [p.x.type];
		}
		EXPECT_EQ (orva_patch_info_hash (&p.x), orva_patch_info_hash (&p.y)) << patch_info_str [p.x.type];
	}
	// Same target address under two types: the type has to take part in equality, or a method and
	// a class could be taken for one another.
	OrvaJumpInfo m = make (ORVA_PATCH_INFO_METHOD, &a), c = make (ORVA_PATCH_INFO_CLASS, &a);
	EXPECT_FALSE (orva_patch_info_equal (&m, &c));
}

// Both contexts share the class instantiation ci and differ in the method instantiation, mi1
// against mi2. A comparison that stopped at the class part would call x and y equal. z repeats c1
// in a token of its own, which shows that the tokens are compared by content.
TEST (PatchHash, TokenContextsIncludeTheMethodInstantiation)
{
	TestCompile tc;
	static int img, ci, mi1, mi2;
	OrvaGenericContext c1 = { (OrvaGenericInst *) &ci, (OrvaGenericInst *) &mi1 };
	OrvaGenericContext c2 = { (OrvaGenericInst *) &ci, (OrvaGenericInst *) &mi2 };
	OrvaJumpInfo x = make (ORVA_PATCH_INFO_LDTOKEN, orva_jump_info_token_new2 (tc.cfg->mempool, (OrvaImage *) &img, 0x02000004, &c1));
	OrvaJumpInfo y = make (ORVA_PATCH_INFO_LDTOKEN, orva_jump_info_token_new2 (tc.cfg->mempool, (OrvaImage *) &img, 0x02000004, &c2));
	OrvaJumpInfo z = make (ORVA_PATCH_INFO_LDTOKEN, orva_jump_info_token_new2 (tc.cfg->mempool, (OrvaImage *) &img, 0x02000004, &c1));
	EXPECT_FALSE (orva_patch_info_equal (&x, &y));
	EXPECT_TRUE (orva_patch_info_equal (&x, &z));
}

TEST (PatchDup, CopiesAreIndependent)
{
	TestCompile tc;
	OrvaMemPool *mp = tc.cfg->mempool;
	static int img;
	OrvaBasicBlock *blocks [2] = { tc.new_block (), tc.new_block () };
	OrvaJumpInfoBBTable table = { blocks, 2 };
	OrvaJumpInfo sw = make (ORVA_PATCH_INFO_SWITCH, &table);
	OrvaJumpInfo *sw_copy = orva_patch_info_dup_mp (mp, &sw);
	// The source is changed after the copy, at both levels: the block array and the table header.
	// A copy sharing either would now show a null first block or a size of 1.
	blocks [0] = nullptr;
	table.table_size = 1;
	EXPECT_EQ (sw_copy->data.table->table_size, 2);
	EXPECT_NE (sw_copy->data.table->table [0], nullptr);

	OrvaJumpInfo tok = make (ORVA_PATCH_INFO_LDSTR, orva_jump_info_token_new (mp, (OrvaImage *) &img, 0x70000001));
	OrvaJumpInfo *tok_copy = orva_patch_info_dup_mp (mp, &tok);
	// The token record is duplicated too, so overwriting the source's token leaves 0x70000001 in
	// the copy.
	tok.data.token->token = 0x70000099;
	EXPECT_EQ (tok_copy->data.token->token, 0x70000001u);

	OrvaJumpInfo inner = make (ORVA_PATCH_INFO_CLASS, &img);
	// The entry points to a further record, inner, so duplication has to go down two levels: the
	// entry and the record it holds.
	OrvaJumpInfoRgctxEntry entry = { (OrvaMethod *) &img, FALSE, &inner, 3 };
	OrvaJumpInfo rg = make (ORVA_PATCH_INFO_RGCTX_FETCH, &entry);
	OrvaJumpInfo *rg_copy = orva_patch_info_dup_mp (mp, &rg);
	entry.info_type = 9;
	inner.data.target = nullptr;
	EXPECT_EQ (rg_copy->data.rgctx_entry->info_type, 3);
	EXPECT_EQ (rg_copy->data.rgctx_entry->data->data.target, (gconstpointer) &img);
}

// Removal goes by offset, not by kind: of the records at 4, 8 and 4, both at 4 go, although one is
// ABS and the other IP, and the one at 8 is left as head and tail.
TEST (PatchList, RemoveAndPrepend)
{
	TestCompile tc;
	orva_add_patch_info (tc.cfg, 4, ORVA_PATCH_INFO_ABS, nullptr);
	orva_add_patch_info (tc.cfg, 8, ORVA_PATCH_INFO_ABS, nullptr);
	orva_add_patch_info (tc.cfg, 4, ORVA_PATCH_INFO_IP, nullptr);
	orva_remove_patch_info (tc.cfg, 4);
	ASSERT_NE (tc.cfg->patch_info, nullptr);
	EXPECT_EQ (tc.cfg->patch_info->ip.i, 8);
	EXPECT_EQ (tc.cfg->patch_info->next, nullptr);
	// Prepending returns the new head, which the caller must store. These nodes come from the heap
	// and are freed by the caller, the second one first because it is reached through the head.
	OrvaJumpInfo *l = orva_patch_info_list_prepend (nullptr, 1, ORVA_PATCH_INFO_IP, nullptr);
	l = orva_patch_info_list_prepend (l, 2, ORVA_PATCH_INFO_IP, nullptr);
	EXPECT_EQ (l->ip.i, 2);
	EXPECT_EQ (l->next->ip.i, 1);
	orvaeg_g_free (l->next);
	orvaeg_g_free (l);
}

TEST (PatchResolve, SelfContainedKinds)
{
	TestCompile tc;
	OrvaDomain *domain = test_domain ();
	guint8 code [64];
	static float r4;
	static double r8;
	OrvaBasicBlock *bb = tc.new_block ();
	bb->native_offset = 12;
	OrvaInst *label = tc.new_ins (OP_LABEL);
	label->inst_c0 = 20;
	OrvaClass *iface = test_class ("Tests", "IFace");
	iface->interface_id = 5;

	// One row per kind: the record, the offset to store in ip.i and the address or number
	// expected. Code-relative kinds add to the code start, for example native offset 12 gives code
	// + 12. The adjusted interface id 5 becomes -(5 + 1) * 4 = -24, and the TLS row expects the
	// domain's offset whatever its target of 2 says.
	struct Case {
		OrvaJumpInfo ji;
		int ip;
		gpointer expected;
	} cases [] = {
		{ make (ORVA_PATCH_INFO_BB, bb), 0, code + 12 },
		{ make (ORVA_PATCH_INFO_LABEL, label), 0, code + 20 },
		{ make (ORVA_PATCH_INFO_ABS, &r4), 0, &r4 },
		{ make (ORVA_PATCH_INFO_R4, &r4), 0, &r4 },
		{ make (ORVA_PATCH_INFO_R8, &r8), 0, &r8 },
		{ make (ORVA_PATCH_INFO_CLASS, iface), 0, iface },
		{ make (ORVA_PATCH_INFO_METHODCONST, &r8), 0, &r8 },
		{ make (ORVA_PATCH_INFO_IP, nullptr), 9, code + 9 },
		{ make (ORVA_PATCH_INFO_IID, iface), 0, GINT_TO_POINTER (5) },
		{ make (ORVA_PATCH_INFO_ADJUSTED_IID, iface), 0, GINT_TO_POINTER (-(5 + 1) * 4) },
		{ make (ORVA_PATCH_INFO_NONE, nullptr), 0, nullptr },
		{ make (ORVA_PATCH_INFO_TLS_OFFSET, GINT_TO_POINTER (2)), 0, GINT_TO_POINTER (orva_domain_get_tls_offset ()) },
	};
	// This kind carries a number in data.offset instead of a pointer, so it is filled in by hand
	// and kept out of the table.
	OrvaJumpInfo rel = make (ORVA_PATCH_INFO_METHOD_REL, nullptr);
	rel.data.offset = 30;
	EXPECT_EQ (orva_resolve_patch_target (nullptr, domain, code, &rel, FALSE), code + 30);
	for (Case &c : cases) {
		// make leaves ip zero, so the offset is set here; the IP row with 9 resolves to code + 9.
		c.ji.ip.i = c.ip;
		EXPECT_EQ (orva_resolve_patch_target (nullptr, domain, code, &c.ji, FALSE), c.expected)
		        << patch_info_str [c.ji.type];
	}
}

TEST (PatchResolve, DomainCellsAndTables)
{
	TestCompile tc;
	OrvaDomain *domain = test_domain ();
	guint8 code [16];
	OrvaMethod *self = test_method ("Self");

	// The target is the method being compiled, so a recursive call resolves straight to the code
	// start passed in.
	OrvaJumpInfo call = make (ORVA_PATCH_INFO_METHOD, self);
	EXPECT_EQ (orva_resolve_patch_target (self, domain, code, &call, TRUE), code);

	OrvaJumpInfoBBTable empty = { nullptr, 0 };
	OrvaJumpInfo sw = make (ORVA_PATCH_INFO_SWITCH, &empty);
	EXPECT_NE (orva_resolve_patch_target (self, domain, code, &sw, TRUE), nullptr);

	// Every resolution of a cast cache hands out a new cell, initially null, so two cast sites do
	// not overwrite each other's entry.
	OrvaJumpInfo cc = make (ORVA_PATCH_INFO_CASTCLASS_CACHE, nullptr);
	gpointer *c1 = (gpointer *) orva_resolve_patch_target (self, domain, code, &cc, TRUE);
	gpointer *c2 = (gpointer *) orva_resolve_patch_target (self, domain, code, &cc, TRUE);
	EXPECT_NE (c1, c2);
	EXPECT_EQ (*c1, nullptr);
	EXPECT_EQ (*c2, nullptr);

	// In contrast to the cast cache, the code slot belongs to the method: resolving it twice gives
	// the same cell, still null here.
	OrvaJumpInfo slot = make (ORVA_PATCH_INFO_METHOD_CODE_SLOT, self);
	gpointer *s1 = (gpointer *) orva_resolve_patch_target (self, domain, code, &slot, TRUE);
	gpointer *s2 = (gpointer *) orva_resolve_patch_target (self, domain, code, &slot, TRUE);
	EXPECT_EQ (s1, s2);
	EXPECT_EQ (*s1, nullptr);
}

TEST (PatchResolve, SwitchTableHoldsCodeAddresses)
{
	TestCompile tc;
	guint8 code [16];
	// after emission the table holds native offsets
	gpointer offsets [3] = { GINT_TO_POINTER (4), GINT_TO_POINTER (8), GINT_TO_POINTER (4) };
	// The entries are integers stored in pointer-sized slots, hence the cast. Resolution adds the
	// code start to each, so 4, 8, 4 becomes code + 4, code + 8, code + 4, with the duplicate
	// kept.
	OrvaJumpInfoBBTable t = { (OrvaBasicBlock **) offsets, 3 };
	OrvaJumpInfo sw = make (ORVA_PATCH_INFO_SWITCH, &t);
	guint8 **table = (guint8 **) orva_resolve_patch_target (nullptr, test_domain (), code, &sw, TRUE);
	EXPECT_EQ (table [0], code + 4);
	EXPECT_EQ (table [1], code + 8);
	EXPECT_EQ (table [2], code + 4);
}

TEST (PatchResolve, StaticFieldOfAClassTheMethodInitialisesItself)
{
	TestCompile tc;
	OrvaClass *klass = test_class ("Tests", "WithCctor");
	// Comes from the same map the orva_class_vtable double reads, so its static data is what
	// resolution must point into. The field's offset of 8 is added to that.
	OrvaVTable *vt = test_vtable (klass);
	OrvaClassField field = { nullptr, "x", klass, 8 };
	OrvaMethod *user = test_method ("User");
	OrvaJumpInfo ji = make (ORVA_PATCH_INFO_SFLDA, &field);
	// The counter is global to the process, so it is reset before being compared. The call with a
	// method has to come first: once the initializer has run, the vtable is flagged as initialized
	// and a count of zero would prove nothing.
	test_cctor_runs = 0;
	gpointer addr = orva_resolve_patch_target (user, test_domain (), nullptr, &ji, TRUE);
	EXPECT_EQ (addr, (char *) orva_vtable_get_static_field_data (vt) + 8);
	EXPECT_EQ (test_cctor_runs, 0);
	// without a method to run it, resolution runs the initializer
	orva_resolve_patch_target (nullptr, test_domain (), nullptr, &ji, TRUE);
	EXPECT_EQ (test_cctor_runs, 1);
}

// Exists for its address alone, which gives the helper table an entry that the name looked up
// below does not match.
static void
registered_helper ()
{}

TEST (PatchResolveDeathTest, UnknownHelper)
{
	GTEST_FLAG_SET (death_test_style, "fast");
	// Start-up has registered the JIT helpers before anything compiles.
	orva_register_jit_icall ((gconstpointer) registered_helper, "registered_helper", NULL, TRUE);
	char name [] = "no_such_helper";
	OrvaJumpInfo ji = make (ORVA_PATCH_INFO_INTERNAL_METHOD, name);
	EXPECT_DEATH (orva_resolve_patch_target (nullptr, test_domain (), nullptr, &ji, TRUE),
	        "unknown ORVA_PATCH_INFO_INTERNAL_METHOD no_such_helper");
}

// Blob lengths are compressed integers. At index 1, 0x03 is a one-byte length, so data starts at
// blob + 2. At index 5, 0x81 0x00 has the top bits 10, meaning two bytes: (0x81 & 0x3f) << 8 =
// 0x100, with data at blob + 7. Those 256 bytes end at 263, inside the 0x120 (288) byte array.
TEST (PatchResolve, DeclsecSkipsTheBlobLengthWhateverItsWidth)
{
	TestCompile tc;
	// entries at 1 (one-byte length 3) and at 5 (two-byte length 0x100)
	static char blob [0x120] = { 0, 0x03, 'a', 'b', 'c', (char) 0x81, 0x00 };
	OrvaImage *image = (OrvaImage *) calloc (1, sizeof (OrvaImage));
	image->heap_blob.data = blob;
	image->heap_blob.size = sizeof (blob);
	struct {
		guint32 index;
		char *expected;
	} cases [] = { { 1, blob + 2 }, { 5, blob + 7 } };
	for (auto &c : cases) {
		OrvaJumpInfo ji = make (ORVA_PATCH_INFO_DECLSEC, orva_jump_info_token_new (tc.cfg->mempool, image, c.index));
		EXPECT_EQ (orva_resolve_patch_target (nullptr, test_domain (), nullptr, &ji, TRUE), c.expected) << c.index;
	}
	free (image);
}
