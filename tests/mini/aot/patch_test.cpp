// Serialized patches: payload bytes, decoding into runtime records, method targets bound
// through token trampolines, patch lists of filled slots, and shared unwind information.
#include <gtest/gtest.h>

#include <string.h>

#include "tests/mini/aot/codec_refs_support.h"
#include "metadata/loader/mempool.h"
#include "metadata/loader/metadata.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "mini/aot/aot-patch.h"
#include "mini/driver/jit-options.h"
#include "mini/driver/jit-startup.h"
#include "mini/ir/jump-info.h"
#include "mini/x86/x86-call-conv.h"
#include "utils/thread-registry.h"

namespace {

// Owns the memory pool handed to the decoder, so pool memory behind a decoded record stays valid
// until the end of the test. A copy would destroy the pool twice.
struct Pool {
	OrvaMemPool *mp = orva_mempool_new();
	~Pool() { orva_mempool_destroy(mp); }
};

std::vector<guint8> payload(AotPair &pair, OrvaJumpInfo *ji)
{
	// encode_patch is given no buffer size, so a test's payload must fit in these 1024 bytes.
	guint8 buf[1024];
	guint8 *end = encode_patch(&pair.acfg, ji, buf);
	// Encoding can also append to the compiler's blob, as the method reference of an rgctx fetch
	// does, so the pair is synced after each encode and before anything is decoded.
	pair.sync();
	return std::vector<guint8>(buf, end);
}

// Decodes a payload as a patch of the given type; the record is zeroed first.
bool decode(AotPair &pair, OrvaMemPool *mp, OrvaJumpInfoType type, const std::vector<guint8> &bytes, OrvaJumpInfo *ji)
{
	memset(ji, 0, sizeof(*ji));
	// The payload does not carry its own type, so the caller must name it before decoding.
	// decode_patch may then change it, as it does for method calls.
	ji->type = type;
	const guint8 *end = nullptr;
	bool ok = decode_patch(&pair.module, mp, ji, bytes.data(), &end);
	// A successful decode must consume the payload exactly; after a failure end has no meaning and
	// is not checked.
	if (ok) {
		EXPECT_EQ(bytes.data() + bytes.size(), end);
	}
	return ok;
}

OrvaJumpInfo patch(OrvaJumpInfoType type, gconstpointer target)
{
	OrvaJumpInfo ji;
	memset(&ji, 0, sizeof(ji));
	ji.type = type;
	// The target is borrowed, not copied: whatever it points to, often a local of the test, must
	// outlive the encoding.
	ji.data.target = target;
	return ji;
}

} // namespace

TEST(AotPatch, ConstantsAndNamesHaveTheirBytes)
{
	AotPair pair(orva_defaults.corlib);
	Pool pool;
	double one = 1.0;
	OrvaJumpInfo r8 = patch(ORVA_PATCH_INFO_R8, &one);
	std::vector<guint8> bytes = payload(pair, &r8);
	// 1.0 is 0x3FF0000000000000, written low word first. The zero word takes one byte; the high
	// word 0x3FF00000 is too large for the short form and becomes the marker 0xFF followed by its
	// four bytes, highest first.
	EXPECT_EQ((std::vector<guint8>{0x00, 0xFF, 0x3F, 0xF0, 0x00, 0x00}), bytes);
	OrvaJumpInfo got;
	ASSERT_TRUE(decode(pair, pool.mp, ORVA_PATCH_INFO_R8, bytes, &got));
	const guint32 *cell = (const guint32 *) got.data.target;
	EXPECT_EQ(0u, cell[0]);
	EXPECT_EQ(0x3FF00000u, cell[1]);

	float half = 0.5f;
	OrvaJumpInfo r4 = patch(ORVA_PATCH_INFO_R4, &half);
	ASSERT_TRUE(decode(pair, pool.mp, ORVA_PATCH_INFO_R4, payload(pair, &r4), &got));
	EXPECT_EQ(0.5f, *(const float *) got.data.target);

	OrvaJumpInfo icall = patch(ORVA_PATCH_INFO_INTERNAL_METHOD, "abc");
	bytes = payload(pair, &icall);
	// The first byte is the length, 3, without the terminating zero. The zero is still written,
	// which lets the decoded name be used in place as a C string.
	EXPECT_EQ((std::vector<guint8>{0x03, 'a', 'b', 'c', 0x00}), bytes);
	ASSERT_TRUE(decode(pair, pool.mp, ORVA_PATCH_INFO_INTERNAL_METHOD, bytes, &got));
	// The name is the image's bytes, not a copy.
	EXPECT_EQ((const char *) bytes.data() + 1, got.data.name);

	// Here the target is a plain number held in a pointer, not an address to follow.
	OrvaJumpInfo rel = patch(ORVA_PATCH_INFO_METHOD_REL, GUINT_TO_POINTER(0x1234));
	ASSERT_TRUE(decode(pair, pool.mp, ORVA_PATCH_INFO_METHOD_REL, payload(pair, &rel), &got));
	EXPECT_EQ(GUINT_TO_POINTER(0x1234), got.data.target);
}

TEST(AotPatch, TlsOffsetCarriesTheKeyAndResolvesInThisProcess)
{
	AotPair pair(orva_defaults.corlib);
	Pool pool;
	// The payload holds the key and not an offset, because a thread-local offset is only valid in
	// the process that computed it.
	OrvaJumpInfo tls = patch(ORVA_PATCH_INFO_TLS_OFFSET, GINT_TO_POINTER(TLS_KEY_LMF_ADDR));
	std::vector<guint8> bytes = payload(pair, &tls);
	EXPECT_EQ((std::vector<guint8>{TLS_KEY_LMF_ADDR}), bytes);
	OrvaJumpInfo got;
	ASSERT_TRUE(decode(pair, pool.mp, ORVA_PATCH_INFO_TLS_OFFSET, bytes, &got));
	EXPECT_EQ(GINT_TO_POINTER(TLS_KEY_LMF_ADDR), got.data.target);
	// Only this step turns the key into an offset, using the one the running process has for it.
	// Decoding leaves the key as it was.
	gpointer resolved = orva_resolve_patch_target(NULL, aot_test_domain, NULL, &got, FALSE);
	EXPECT_EQ(GINT_TO_POINTER(orva_arch_translate_tls_offset(mini_get_tls_offset(TLS_KEY_LMF_ADDR))), resolved);
}

TEST(AotPatch, ReferencePatchesRoundTrip)
{
	AotPair pair(orva_defaults.corlib);
	Pool pool;
	OrvaClass *string = orva_defaults.string_class;
	OrvaJumpInfo got;
	// These kinds all refer to a class, and each must decode to the very same class record, hence
	// the pointer comparison.
	for (OrvaJumpInfoType t : {ORVA_PATCH_INFO_CLASS, ORVA_PATCH_INFO_VTABLE, ORVA_PATCH_INFO_CLASS_INIT,
	                           ORVA_PATCH_INFO_IID, ORVA_PATCH_INFO_ADJUSTED_IID}) {
		OrvaJumpInfo ji = patch(t, string);
		ASSERT_TRUE(decode(pair, pool.mp, t, payload(pair, &ji), &got)) << t;
		EXPECT_EQ(string, got.data.klass);
	}
	// Initialise the class before its fields array is read on the next line.
	orva_class_init(string);
	OrvaClassField *field = &string->fields[0];
	OrvaJumpInfo f = patch(ORVA_PATCH_INFO_SFLDA, field);
	ASSERT_TRUE(decode(pair, pool.mp, ORVA_PATCH_INFO_SFLDA, payload(pair, &f), &got));
	EXPECT_EQ(field, got.data.field);

	OrvaJumpInfo image = patch(ORVA_PATCH_INFO_IMAGE, orva_defaults.corlib);
	ASSERT_TRUE(decode(pair, pool.mp, ORVA_PATCH_INFO_IMAGE, payload(pair, &image), &got));
	EXPECT_EQ(orva_defaults.corlib, got.data.image);

	OrvaJumpInfo exc = patch(ORVA_PATCH_INFO_EXC_NAME, "OverflowException");
	ASSERT_TRUE(decode(pair, pool.mp, ORVA_PATCH_INFO_EXC_NAME, payload(pair, &exc), &got));
	EXPECT_STREQ("OverflowException", got.data.name);

	OrvaJumpInfo ldstr = patch(ORVA_PATCH_INFO_LDSTR, orva_jump_info_token_new(pool.mp, orva_defaults.corlib, 0x70000010));
	std::vector<guint8> bytes = payload(pair, &ldstr);
	// The first byte selects the image, 0 for the module's own, and the second is the token
	// without its top byte. Decoding puts 0x70 back, so 0x10 becomes 0x70000010 again.
	EXPECT_EQ((std::vector<guint8>{0x00, 0x10}), bytes);
	ASSERT_TRUE(decode(pair, pool.mp, ORVA_PATCH_INFO_LDSTR, bytes, &got));
	EXPECT_EQ(0x70000010u, got.data.token->token);
	EXPECT_EQ(orva_defaults.corlib, got.data.token->image);

	// The table slots are typed as basic block pointers but hold code offsets here, hence the
	// casts. 400 does not fit in one byte, so an offset longer than that is covered as well.
	guint8 *offsets[3] = {(guint8 *) GUINT_TO_POINTER(4), (guint8 *) GUINT_TO_POINTER(40), (guint8 *) GUINT_TO_POINTER(400)};
	OrvaJumpInfoBBTable table = {(OrvaBasicBlock **) offsets, 3};
	OrvaJumpInfo sw = patch(ORVA_PATCH_INFO_SWITCH, &table);
	ASSERT_TRUE(decode(pair, pool.mp, ORVA_PATCH_INFO_SWITCH, payload(pair, &sw), &got));
	ASSERT_EQ(3, got.data.table->table_size);
	EXPECT_EQ(GUINT_TO_POINTER(400), got.data.table->table[2]);
}

TEST(AotPatch, RgctxFetchCarriesTheNestedTypeInBitsNineToSixteen)
{
	AotPair pair(orva_defaults.corlib);
	Pool pool;
	OrvaJumpInfo nested = patch(ORVA_PATCH_INFO_CLASS, orva_defaults.string_class);
	OrvaJumpInfoRgctxEntry entry;
	entry.method = orva_class_get_method_from_name(orva_defaults.object_class, "ToString", 0);
	entry.in_mrgctx = TRUE;
	// The entry holds a whole patch of its own, which is encoded inside the outer one; nested must
	// stay alive while entry is in use.
	entry.data = &nested;
	entry.info_type = 3;
	OrvaJumpInfo fetch = patch(ORVA_PATCH_INFO_RGCTX_FETCH, &entry);
	std::vector<guint8> bytes = payload(pair, &fetch);
	const guint8 *p;
	// The first value is the method reference; it is read only to move p on to the packed word.
	decode_value(bytes.data(), &p);
	guint32 value = decode_value(p, &p);
	// Bit 0 is in_mrgctx, bits 1 to 8 hold info_type and bits 9 to 16 the nested patch type. With
	// 1, 3 and 11 the word is 1 + 6 + 5632 = 5639.
	EXPECT_EQ(11u, (value >> 9) & 0xFF);
	EXPECT_EQ(3u, (value >> 1) & 0xFF);
	EXPECT_EQ(1u, value & 1);

	// The method reference is written to the blob once.
	guint32 len = pair.acfg.blob_len;
	// Encoding the same entry again must find the earlier reference, so the blob keeps its length.
	payload(pair, &fetch);
	EXPECT_EQ(len, pair.acfg.blob_len);

	OrvaJumpInfo got;
	ASSERT_TRUE(decode(pair, pool.mp, ORVA_PATCH_INFO_RGCTX_FETCH, bytes, &got));
	EXPECT_EQ(entry.method, got.data.rgctx_entry->method);
	EXPECT_TRUE(got.data.rgctx_entry->in_mrgctx);
	EXPECT_EQ(3, got.data.rgctx_entry->info_type);
	EXPECT_EQ(ORVA_PATCH_INFO_CLASS, got.data.rgctx_entry->data->type);
	EXPECT_EQ(orva_defaults.string_class, got.data.rgctx_entry->data->data.klass);
}

TEST(AotPatch, MethodCallsBindThroughTokenTrampolinesOutsideAotOnly)
{
	AotPair pair(orva_defaults.corlib);
	Pool pool;
	OrvaMethod *target = orva_class_get_method_from_name(orva_defaults.object_class, "GetHashCode", 0);
	// The call binds through a trampoline made from a token, so the test first makes sure the
	// target has a method definition token.
	ASSERT_EQ(ORVA_TOKEN_METHOD_DEF, target->token & 0xFF000000);
	OrvaJumpInfo call = patch(ORVA_PATCH_INFO_METHOD, target);
	std::vector<guint8> bytes = payload(pair, &call);
	OrvaJumpInfo got;

	// The flag is global to the process, so its value is saved for the tests that follow. It is
	// then set explicitly for both halves, whatever it was before.
	int saved = orva_aot_only;
	orva_aot_only = 0;
	ASSERT_TRUE(decode(pair, pool.mp, ORVA_PATCH_INFO_METHOD, bytes, &got));
	// The decoder has replaced the method with a code address: the type becomes ABS and the target
	// is neither null nor the method record itself.
	EXPECT_EQ(ORVA_PATCH_INFO_ABS, got.type);
	EXPECT_NE(nullptr, got.data.target);
	EXPECT_NE((gconstpointer) target, got.data.target);

	// The same bytes decoded as a jump keep their type and yield the method, so the replacement
	// depends on the patch type and not on the payload.
	ASSERT_TRUE(decode(pair, pool.mp, ORVA_PATCH_INFO_METHOD_JUMP, bytes, &got));
	EXPECT_EQ(ORVA_PATCH_INFO_METHOD_JUMP, got.type);
	EXPECT_EQ(target, got.data.method);

	orva_aot_only = 1;
	bool ok = decode(pair, pool.mp, ORVA_PATCH_INFO_METHOD, bytes, &got);
	// Restored before the assertion, because a failing ASSERT leaves the test at once.
	orva_aot_only = saved;
	ASSERT_TRUE(ok);
	// In AOT-only mode no trampoline is put in: the patch stays a method patch and carries the
	// resolved method.
	EXPECT_EQ(ORVA_PATCH_INFO_METHOD, got.type);
	EXPECT_EQ(target, got.data.method);
}

TEST(AotPatch, CoreGotSlotAndNonePatchesFailToDecode)
{
	AotPair pair(orva_defaults.corlib);
	Pool pool;
	OrvaJumpInfo got;
	std::vector<guint8> empty;
	// There are no payload bytes here, so the refusal has to come from the type alone.
	EXPECT_FALSE(decode(pair, pool.mp, ORVA_PATCH_INFO_MSCORLIB_GOT_ADDR, empty, &got));
	EXPECT_FALSE(decode(pair, pool.mp, ORVA_PATCH_INFO_NONE, empty, &got));
}

namespace {

// Serialized patches of two slots: slot 0 a class, slot 1 an image; got_info_offsets indexes them.
struct PatchedModule {
	AotPair pair{orva_defaults.corlib};
	// A null slot counts as not yet filled. The module points at this array, so a PatchedModule
	// must stay where it was built and not be copied.
	gpointer got[2] = {NULL, NULL};
	guint8 *offsets = nullptr;
	PatchedModule()
	{
		guint32 at[2];
		guint8 buf[64];
		// Unlike the output of payload, a slot's record starts with the patch type, since a reader
		// that knows only the slot number must learn the type from the blob.
		guint8 *p = encode_value(ORVA_PATCH_INFO_CLASS, buf);
		OrvaJumpInfo k = patch(ORVA_PATCH_INFO_CLASS, orva_defaults.string_class);
		p = encode_patch(&pair.acfg, &k, p);
		// The returned blob offset is what the offset table will hold for slot 0. The buffer is
		// then reused for slot 1.
		at[0] = add_to_blob(&pair.acfg, buf, p - buf);
		p = encode_value(ORVA_PATCH_INFO_IMAGE, buf);
		OrvaJumpInfo i = patch(ORVA_PATCH_INFO_IMAGE, orva_defaults.corlib);
		p = encode_patch(&pair.acfg, &i, p);
		at[1] = add_to_blob(&pair.acfg, buf, p - buf);
		guint32 len;
		offsets = orva_aot_encode_offset_table(2, at, &len);
		// Both records are in the blob by now, so one sync covers them.
		pair.sync();
		pair.module.got = got;
		pair.module.got_info_offsets = (guint32 *) offsets;
	}
	~PatchedModule() { orvaeg_g_free(offsets); }
};

} // namespace

TEST(AotPatch, PatchListDecodesOnlyEmptySlots)
{
	PatchedModule pm;
	Pool pool;
	// Slot numbers, one byte each. Slot 1 appears twice to show that a repeated slot gets its own
	// patch each time.
	const guint8 list[] = {1, 0, 1};
	guint32 *slots = nullptr;
	const guint8 *end;
	// The count, 3, is passed in and is not part of the list. The slots array is allocated by the
	// callee and freed by the caller, while the patches are left to the pool.
	OrvaJumpInfo *patches = load_patch_info(&pm.pair.module, pool.mp, 3, &slots, list, &end);
	ASSERT_NE(nullptr, patches);
	EXPECT_EQ(list + 3, end);
	EXPECT_EQ((std::vector<guint32>{1, 0, 1}), std::vector<guint32>(slots, slots + 3));
	// Patches run parallel to the list and not to the slot numbers: the first entry names slot 1,
	// so patches[0] is the image.
	EXPECT_EQ(ORVA_PATCH_INFO_IMAGE, patches[0].type);
	EXPECT_EQ(orva_defaults.corlib, patches[0].data.image);
	EXPECT_EQ(ORVA_PATCH_INFO_CLASS, patches[1].type);
	EXPECT_EQ(orva_defaults.string_class, patches[1].data.klass);
	orvaeg_g_free(slots);

	// Filled slots need no work: nothing is read from the tables or the blob.
	pm.got[0] = pm.got[1] = GUINT_TO_POINTER(1);
	// With both pointers null, a lookup for any slot would crash, so getting through the call
	// proves that none was made.
	pm.pair.module.got_info_offsets = NULL;
	pm.pair.module.blob = NULL;
	patches = load_patch_info(&pm.pair.module, pool.mp, 3, &slots, list, &end);
	// The result is not null even when there is nothing to resolve; null is kept for failure. The
	// skipped entries have type 0, and the slot numbers are still returned.
	ASSERT_NE(nullptr, patches);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(0, (int) patches[i].type);
	EXPECT_EQ((std::vector<guint32>{1, 0, 1}), std::vector<guint32>(slots, slots + 3));
	orvaeg_g_free(slots);
}

TEST(AotPatch, FailedPatchFailsTheListAndClearsTheSlots)
{
	PatchedModule pm;
	Pool pool;
	// The image of slot 1 is out of reach: the module's image table is gone.
	pm.pair.module.image_table_len = 1;
	pm.pair.module.out_of_date = TRUE;
	OrvaImage *none = NULL;
	pm.pair.module.image_table = &none;
	const guint8 list[] = {0, 1};
	// Starts as a non-null value, so finding null afterwards proves that the failing call cleared
	// it. The caller then has nothing to free.
	guint32 *slots = (guint32 *) GUINT_TO_POINTER(1);
	const guint8 *end;
	EXPECT_EQ(nullptr, load_patch_info(&pm.pair.module, pool.mp, 2, &slots, list, &end));
	EXPECT_EQ(nullptr, slots);
}

TEST(AotPatch, EqualUnwindProgramsShareOneOffset)
{
	OrvaAotCompile acfg;
	// A zeroed record is enough to start from: unwind_ops is null here, and the first call has to
	// create it.
	memset(&acfg, 0, sizeof(acfg));
	const guint8 a[] = {0x0c, 0x04, 0x04, 0x88, 0x01};
	// Begins with the same two bytes as a but differs in length and in the third byte, so a match
	// on a common prefix would be caught.
	const guint8 b[] = {0x0c, 0x04, 0x08};
	guint32 first = get_unwind_info_offset(&acfg, a, sizeof(a));
	guint32 size = acfg.unwind_info_offset;
	// Each stored program takes one length byte plus its own bytes: 1 + 5 for a, and 1 + 3 for b
	// below.
	EXPECT_EQ(first + 1 + sizeof(a), size);
	guint32 again = get_unwind_info_offset(&acfg, a, sizeof(a));
	EXPECT_EQ(first, again);
	EXPECT_EQ(size, acfg.unwind_info_offset);
	// A new program goes at the current end, so its offset equals the size before the call.
	EXPECT_EQ(size, get_unwind_info_offset(&acfg, b, sizeof(b)));
	EXPECT_EQ(size + 1 + sizeof(b), acfg.unwind_info_offset);
	// Three calls stored two programs, since the repeated one added nothing.
	EXPECT_EQ(2u, acfg.unwind_ops->len);
}
