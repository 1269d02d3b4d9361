// The byte-level encodings against the host model's goldens (golden/codec.txt, written by
// aot_model.py from the format's description), the blob, and the trampoline tables run in an
// executable buffer.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/mman.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mini/aot/aot-codec.h"
#include "metadata/types/type-info.h"
#include "orvaeg/orvaeg-hashtable.h"

namespace {

// A lone "-" stands for no bytes, since an empty field could not be seen between spaces. Digits
// are taken in pairs, so "0aff" gives 0x0a, 0xff, and an odd last digit is dropped.
std::vector<guint8> unhex(const std::string &s)
{
	std::vector<guint8> out;
	if (s == "-")
		return out;
	for (size_t i = 0; i + 1 < s.size(); i += 2)
		out.push_back((guint8) std::stoul(s.substr(i, 2), nullptr, 16));
	return out;
}

// Adjacent separators give an empty item, but a trailing one gives nothing: "a,,b," splits into
// "a", "" and "b".
std::vector<std::string> split(const std::string &s, char sep)
{
	std::vector<std::string> out;
	if (s == "-")
		return out;
	std::stringstream ss(s);
	std::string item;
	while (std::getline(ss, item, sep))
		out.push_back(item);
	return out;
}

std::vector<guint32> hex_words(const std::string &s)
{
	std::vector<guint32> out;
	for (auto &w : split(s, ','))
		out.push_back((guint32) std::stoul(w, nullptr, 16));
	return out;
}

// Returns the fields after the kind word of each matching line. A kind without rows fails the test
// here, because the callers' loops would otherwise pass without checking anything.
std::vector<std::vector<std::string>> golden(const char *kind)
{
	std::ifstream in(AOT_CODEC_GOLDEN);
	EXPECT_TRUE(in.good()) << AOT_CODEC_GOLDEN;
	std::vector<std::vector<std::string>> rows;
	std::string line;
	while (std::getline(in, line)) {
		auto f = split(line, ' ');
		// A blank line splits into no fields, so emptiness is tested before f[0] is read.
		if (!f.empty() && f[0] == kind)
			rows.push_back(std::vector<std::string>(f.begin() + 1, f.end()));
	}
	EXPECT_FALSE(rows.empty()) << kind;
	return rows;
}

std::vector<guint8> bytes(const guint8 *start, const guint8 *end)
{
	return std::vector<guint8>(start, end);
}

// The wanted value travels inside the data pointer itself, so nothing has to outlive the lookup.
gboolean match_value(guint32 value, gpointer data)
{
	return value == GPOINTER_TO_UINT(data);
}

} // namespace

TEST(AotCodec, CompressedValuesMatchModel)
{
	for (auto &row : golden("value")) {
		guint32 v = (guint32) std::stoul(row[0], nullptr, 16);
		guint8 buf[8];
		guint8 *end = encode_value(v, buf);
		EXPECT_EQ(unhex(row[1]), bytes(buf, end)) << row[0];
		EXPECT_EQ((int) (end - buf), orva_aot_value_size(v));
		const guint8 *after;
		EXPECT_EQ(v, decode_value(buf, &after)) << row[0];
		// The decoder must stop exactly where the encoder did, or the next value in a stream would
		// be read from the wrong byte.
		EXPECT_EQ(end, after);
	}
}

TEST(AotCodec, MethodIndexReferencesMatchModel)
{
	for (auto &row : golden("mref")) {
		guint8 buf[16];
		// The first field is decimal and the second hexadecimal.
		guint8 *end = orva_aot_encode_method_index_ref(std::stoul(row[0]), std::stoul(row[1], nullptr, 16), buf);
		EXPECT_EQ(unhex(row[2]), bytes(buf, end)) << row[0] << " " << row[1];
	}
}

TEST(AotCodec, OffsetTablesMatchModelAndReadBack)
{
	for (auto &row : golden("offsets")) {
		std::vector<guint32> values = hex_words(row[0]);
		guint32 len;
		guint8 *table = orva_aot_encode_offset_table(values.size(), values.data(), &len);
		EXPECT_EQ(unhex(row[1]), bytes(table, table + len)) << row[0];
		for (size_t i = 0; i < values.size(); i++)
			EXPECT_EQ(values[i], orva_aot_offset_table_get(table, i)) << row[0] << " @" << i;
		orvaeg_g_free(table);
	}
}

TEST(AotCodec, OffsetTableIndexWidensAtLastGroupOffset65000)
{
	for (auto &row : golden("bigoffsets")) {
		size_t n13 = std::stoul(row[0]), n14 = std::stoul(row[1]);
		// Both long runs are multiples of ten, so the values 1 and 2 come right after a full ten.
		// The indices checked below take in both ends of the first ten, the middle, the last value
		// before the small pair, and the pair itself.
		std::vector<guint32> values(10 * n13, 0x4000);
		values.insert(values.end(), 10 * n14, 0x20000000);
		values.push_back(1);
		values.push_back(2);
		guint32 len;
		guint8 *table = orva_aot_encode_offset_table(values.size(), values.data(), &len);
		// The entry size is the 32-bit word at byte 12 of the table; memcpy reads it without
		// assuming alignment.
		guint32 entry_size;
		memcpy(&entry_size, table + 12, 4);
		EXPECT_EQ(std::stoul(row[2]), entry_size) << n13 << "/" << n14;
		EXPECT_EQ(std::stoul(row[3]), len);
		for (size_t i : {(size_t) 0, (size_t) 9, values.size() / 2, values.size() - 3, values.size() - 2, values.size() - 1})
			EXPECT_EQ(values[i], orva_aot_offset_table_get(table, i)) << i;
		orvaeg_g_free(table);
	}
}

TEST(AotCodec, BucketCountsAndStringHashMatchModel)
{
	for (auto &row : golden("prime"))
		EXPECT_EQ(std::stoul(row[1]), orvaeg_g_spaced_primes_closest(std::stoul(row[0]))) << row[0];
	// 1.5 times the item count, truncated.
	EXPECT_EQ(orvaeg_g_spaced_primes_closest(16), orva_aot_hash_table_buckets(11));
	// 11 items give 16.5, cut to 16, while 1000 give exactly 1500.
	EXPECT_EQ(orvaeg_g_spaced_primes_closest(1500), orva_aot_hash_table_buckets(1000));
	for (auto &row : golden("strhash"))
		EXPECT_EQ((guint32) std::stoul(row[1], nullptr, 16), orva_metadata_str_hash(row[0].c_str())) << row[0];
}

TEST(AotCodec, HashChainedTablesMatchModelAndFindEveryName)
{
	for (auto &row : golden("hash16")) {
		std::vector<std::string> names = split(row[0], ',');
		std::vector<guint32> hashes, values;
		for (size_t i = 0; i < names.size(); i++) {
			hashes.push_back(orva_metadata_str_hash(names[i].c_str()));
			// Values start at 1 because a failed find returns 0.
			values.push_back(i + 1);
		}
		guint32 nwords;
		guint16 *table = orva_aot_build_hash16(names.size(), hashes.data(), values.data(), &nwords);
		// nwords counts 16-bit words here, so the end is computed before the cast to bytes.
		EXPECT_EQ(unhex(row[1]), bytes((guint8 *) table, (guint8 *) (table + nwords))) << row[0];
		for (size_t i = 0; i < names.size(); i++)
			EXPECT_EQ(i + 1, orva_aot_hash16_find(table, hashes[i], match_value, GUINT_TO_POINTER(i + 1)));
		// The hash is present but no entry carries this value, so the search must run out of
		// candidates and return 0 instead of settling for an equal hash.
		EXPECT_EQ(0u, orva_aot_hash16_find(table, hashes[0], match_value, GUINT_TO_POINTER(names.size() + 1)));
		orvaeg_g_free(table);

		// The 32-bit form chains the same way: entry e is at 1 + 3e.
		std::vector<guint32> keys;
		// The first entry has key 100 and value 1, so mixing up the two fields would show.
		for (size_t i = 0; i < names.size(); i++)
			keys.push_back(100 + i);
		guint32 *t32 = orva_aot_build_hash32(names.size(), hashes.data(), keys.data(), values.data(), &nwords);
		// The division drops any remainder, so this holds only for one head word plus whole
		// three-word entries: 7 gives 1 + 2 * 3 = 7, but 8 also gives 7 and fails.
		EXPECT_EQ(nwords, 1 + (guint32) ((nwords - 1) / 3) * 3);
		for (size_t i = 0; i < names.size(); i++) {
			const guint32 *e = orva_aot_hash32_find(t32, hashes[i],
			        [](guint32 key, guint32, gpointer d) -> gboolean { return key == GPOINTER_TO_UINT(d); },
			        GUINT_TO_POINTER(100 + i));
			// Asserted, not just expected, because the next line reads through the pointer.
			ASSERT_NE(nullptr, e);
			EXPECT_EQ(i + 1, e[1]);
		}
		orvaeg_g_free(t32);
	}
}

TEST(AotCodec, BlobReservesOffsetZeroAndKeepsBytesAcrossGrowth)
{
	OrvaAotCompile acfg;
	// Zeroing gives the blob no storage and no length, so the first append starts from nothing.
	memset(&acfg, 0, sizeof(acfg));
	guint8 chunk[1000];
	for (int i = 0; i < 1000; i++)
		chunk[i] = (guint8) i;
	EXPECT_EQ(1u, add_to_blob(&acfg, chunk, 3));
	EXPECT_EQ(0, acfg.blob[0]);
	guint32 last = 0;
	for (int i = 0; i < 9; i++)
		last = add_to_blob(&acfg, chunk, sizeof(chunk));
	// The reserved byte and the first three bytes make 4. The ninth chunk therefore starts at 8004
	// and the blob ends at 9004, with no padding between appends.
	EXPECT_EQ(4u + 8 * 1000, last);
	EXPECT_EQ(4u + 9 * 1000, acfg.blob_len);
	EXPECT_GT(acfg.blob_capacity, acfg.blob_len);
	// The blob pointer is read afresh from acfg, since growth may have moved the storage.
	EXPECT_EQ(0, memcmp(acfg.blob + 1, chunk, 3));
	EXPECT_EQ(0, memcmp(acfg.blob + last, chunk, sizeof(chunk)));
	orvaeg_g_free(acfg.blob);
}

TEST(AotCodec, DirectCallTableEntriesGiveTheirTargets)
{
	guint8 code[64];
	memset(code, 0x90, sizeof(code));
	guint8 *entry = code + 8;
	// A call's displacement counts from the end of its five bytes: the entry is at 8, so reaching
	// 40 takes 40 - 13 = 27.
	gint32 disp = (gint32) ((code + 40) - (entry + 5));
	entry[0] = 0xE8;
	memcpy(entry + 1, &disp, 4);
	EXPECT_EQ(code + 40, orva_aot_read_call(entry));
	// A target before the entry needs a negative displacement, here 0 - 13 = -13.
	disp = (gint32) (code - (entry + 5));
	memcpy(entry + 1, &disp, 4);
	EXPECT_EQ(code, orva_aot_read_call(entry));
	// 0xE9 is a jump with the same operand layout, so only the opcode byte tells it from a call.
	entry[0] = 0xE9;
	EXPECT_EQ(nullptr, orva_aot_read_call(entry));
}

TEST(AotCodec, TrampolinesMatchModel)
{
	for (auto &row : golden("tramp")) {
		guint8 buf[64];
		int len = orva_aot_emit_trampoline(std::stoi(row[0]), std::stoul(row[1]), buf);
		EXPECT_EQ(unhex(row[2]), bytes(buf, buf + len)) << row[0] << " " << row[1];
	}
	guint8 a[64], b[64];
	EXPECT_EQ(17, orva_aot_emit_trampoline(ORVA_AOT_TRAMP_SPECIFIC, 300, a));
	EXPECT_EQ(15, orva_aot_emit_trampoline(ORVA_AOT_TRAMP_STATIC_RGCTX, 300, a));
	EXPECT_EQ(15, orva_aot_emit_trampoline(ORVA_AOT_TRAMP_GSHAREDVT_ARG, 300, a));
	// Every IMT thunk of a table has one size, whatever its slot.
	EXPECT_EQ(ORVA_AOT_IMT_THUNK_SIZE, orva_aot_emit_trampoline(ORVA_AOT_TRAMP_IMT_THUNK, 0, a));
	EXPECT_EQ(ORVA_AOT_IMT_THUNK_SIZE, orva_aot_emit_trampoline(ORVA_AOT_TRAMP_IMT_THUNK, 0x123456, b));
}

// Running the tables: EBX points at a stand-in GOT whose slot 1 holds a second GOT (the core
// library's), where the trampoline's slots s and s + 1 live.
namespace {

// Owns one page that is both writable and executable; code placed in it is gone once the object
// leaves scope.
struct Rwx {
	guint8 *mem;
	Rwx() { mem = (guint8 *) mmap(NULL, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); }
	~Rwx() { munmap(mem, 4096); }
};

// Calls code with EBX = got, EAX = eax, EDX = edx; returns EAX.
guint32 call_with_got(guint8 *code, gpointer got, guint32 eax, guint32 edx)
{
	guint32 result;
	// EBX is saved by hand and loaded from ESI after the push. All operands are in registers, so
	// moving the stack pointer does not disturb them. EDX is in-out because the callee may change
	// it; ESI and EDI are plain inputs, so the called code must preserve them.
	asm volatile("push %%ebx\n\t"
	             "mov %%esi, %%ebx\n\t"
	             "call *%%edi\n\t"
	             "pop %%ebx"
	             : "=a"(result), "+d"(edx)
	             : "0"(eax), "S"(got), "D"(code)
	             : "ecx", "memory", "cc");
	return result;
}

// With four-byte pointers the slot lies 1200 bytes into the table, beyond the 127 an 8-bit
// displacement reaches.
const guint32 kSlot = 300;

struct Gots {
	gpointer own[4];
	gpointer corlib[kSlot + 2];
	// The memset must come first, or it would wipe the link to the second table. own[1] points
	// into this same object, so a copy would still refer to the original's corlib.
	Gots() { memset(this, 0, sizeof(*this)); own[1] = corlib; }
};

} // namespace

TEST(AotCodec, SpecificTrampolinePushesItsArgument)
{
	Rwx rwx;
	Gots gots;
	guint8 *generic = rwx.mem + 256;
	const guint8 stand_in[] = {0x58, 0xC3}; // pop eax; ret: hands the pushed argument back
	memcpy(generic, stand_in, sizeof(stand_in));
	gots.corlib[kSlot] = generic;
	gots.corlib[kSlot + 1] = GUINT_TO_POINTER(0x1234abcd);
	orva_aot_emit_trampoline(ORVA_AOT_TRAMP_SPECIFIC, kSlot, rwx.mem);
	EXPECT_EQ(0x1234abcdu, call_with_got(rwx.mem, gots.own, 0, 0));
}

TEST(AotCodec, RgctxAndGsharedvtTrampolinesSetTheirRegister)
{
	Rwx rwx;
	Gots gots;
	guint8 *mov_eax_edx = rwx.mem + 256;
	const guint8 edx_to_eax[] = {0x89, 0xD0, 0xC3}; // mov eax, edx; ret
	memcpy(mov_eax_edx, edx_to_eax, sizeof(edx_to_eax));
	guint8 *ret = rwx.mem + 300;
	ret[0] = 0xC3;

	// The order is the reverse of the specific trampoline's: the value is in slot s and the target
	// in s + 1. The target copies EDX to EAX, so the result shows what was loaded into EDX,
	// replacing the 9 passed in.
	gots.corlib[kSlot] = GUINT_TO_POINTER(0x51515151);
	gots.corlib[kSlot + 1] = mov_eax_edx;
	orva_aot_emit_trampoline(ORVA_AOT_TRAMP_STATIC_RGCTX, kSlot, rwx.mem);
	EXPECT_EQ(0x51515151u, call_with_got(rwx.mem, gots.own, 7, 9));

	// This value goes in EAX, so a bare return is enough to hand it back in place of the 7.
	gots.corlib[kSlot] = GUINT_TO_POINTER(0x37373737);
	gots.corlib[kSlot + 1] = ret;
	orva_aot_emit_trampoline(ORVA_AOT_TRAMP_GSHAREDVT_ARG, kSlot, rwx.mem);
	EXPECT_EQ(0x37373737u, call_with_got(rwx.mem, gots.own, 7, 9));
}

namespace {

// A target that answers its own number: mov eax, n; ret.
guint8 *answer(guint8 *at, guint32 n)
{
	at[0] = 0xB8;
	memcpy(at + 1, &n, 4);
	at[5] = 0xC3;
	return at;
}

} // namespace

TEST(AotCodec, ImtThunkReachesMatchingKeyOrFailValue)
{
	Rwx rwx;
	Gots gots;
	guint8 *thunk = rwx.mem;
	orva_aot_emit_trampoline(ORVA_AOT_TRAMP_IMT_THUNK, kSlot, thunk);
	// The value of a matching pair is the address of the slot holding the target.
	gpointer slots[2] = {answer(rwx.mem + 128, 11), answer(rwx.mem + 144, 22)};
	// Keys and values alternate up to a null key. A matching pair's value goes through a slot, but
	// the null key's value is the target's own address. Each target takes six bytes, so a spacing
	// of 16 keeps them apart.
	gpointer pairs[8] = {GUINT_TO_POINTER(0x100), &slots[0], GUINT_TO_POINTER(0x200), &slots[1],
	                     NULL, answer(rwx.mem + 160, 33), NULL, NULL};
	gots.corlib[kSlot] = pairs;
	// The key to match is passed in EDX.
	EXPECT_EQ(11u, call_with_got(thunk, gots.own, 5, 0x100));
	EXPECT_EQ(22u, call_with_got(thunk, gots.own, 5, 0x200));
	// 0x300 equals neither key, so the walk ends at the null key and reaches the target answering
	// 33.
	EXPECT_EQ(33u, call_with_got(thunk, gots.own, 5, 0x300));
}

namespace {

void run_thunk_without_targets()
{
	Rwx rwx;
	Gots gots;
	orva_aot_emit_trampoline(ORVA_AOT_TRAMP_IMT_THUNK, kSlot, rwx.mem);
	// A null key at once, with a null value: there is neither a match nor a target to fall back
	// on.
	gpointer pairs[2] = {NULL, NULL};
	gots.corlib[kSlot] = pairs;
	call_with_got(rwx.mem, gots.own, 0, 0x100);
	// Reached only if the thunk returns; a normal exit then fails the caller's demand for a
	// signal.
	exit(0);
}

} // namespace

TEST(AotCodecDeathTest, ImtThunkWithoutFailValueBreaks)
{
	GTEST_FLAG_SET(death_test_style, "fast");
	// The thunk runs in a child process, which must die of SIGTRAP; any other signal fails the
	// test as well.
	EXPECT_EXIT(run_thunk_without_targets(), ::testing::KilledBySignal(SIGTRAP), "");
}
