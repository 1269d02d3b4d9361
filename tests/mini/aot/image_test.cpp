/*
 * A synthetic AOT image, written through the ELF flavour of the writer, assembled by `as --32`,
 * linked as the AOT link line does (`gcc -m32 -shared -nostdlib -Wl,-z,text`) and opened with
 * dlopen: the file-info record is found by name, every pointer it holds is relocated, code that
 * loads its GOT through call/pop/add reaches the GOT in .bss, a PLT entry jumps through its slot,
 * and the direct-call table and offset tables read back. Nothing here is a compiler: the image is
 * laid out by hand from the format's description, so that the link line and the loader's first
 * reads are proven before a compiler exists.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "mini/aot/aot-codec.h"
#include "mini/aot/aot-format.h"
#include "mini/aot/image-writer.h"
#include "writer_support.h"

namespace {

const int kMethods = 3;      /* method 1 has no code */
const int kPatchSlots = 5;   /* 4 reserved + one patch: slot 4 */
const int kPltSize = 3;      /* entry 0 unused */
const int kGotSlots = kPatchSlots + kPltSize;
const guint32 kSlotValue = 0x5EED1234;

/* Blob offsets, fixed by the order of appends below. */
struct Blob {
	std::vector<guint8> bytes {0};
	guint32 append (const std::vector<guint8> &b)
	{
		guint32 off = (guint32) bytes.size ();
		bytes.insert (bytes.end (), b.begin (), b.end ());
		return off;
	}
	guint32 append_value (guint32 v)
	{
		guint8 buf [8];
		return append (std::vector<guint8> (buf, encode_value (v, buf)));
	}
};

/* An offset table as the compiler writes it: words, 16- or 32-bit index, data bytes. */
void
emit_offset_table_at (OrvaAotCompile *acfg, const char *label, const std::vector<guint32> &values)
{
	img_writer_emit_alignment (acfg->w, 8);
	img_writer_emit_label (acfg->w, label);
	emit_offset_table (acfg, (guint32) values.size (), values.data ());
}

/* The values of the many-group table: a decrease, a large value and enough of them for three
 * groups. */
std::vector<guint32>
long_table_values ()
{
	std::vector<guint32> v;
	for (guint32 i = 0; i < 25; i++)
		v.push_back (i == 7 ? 3 : i == 13 ? 0xFFFFFFF0u : 100 * i);
	return v;
}

struct Layout {
	guint32 method_info [kMethods];
	guint32 got_info [kPatchSlots];
	guint32 plt_info [kPltSize];
	guint32 gc_name;
};

/* call next; next: pop ebx; add ebx, got - next: the GOT address of the image, as generated code
 * takes it. */
void
emit_got_load (OrvaImageWriter *w, const char *got)
{
	static const guint8 head [] = {0xE8, 0, 0, 0, 0, 0x5B, 0x81, 0xC3};
	img_writer_emit_bytes (w, head, sizeof head);
	/* The immediate sits 3 bytes after the popped address. */
	img_writer_emit_symbol_diff (w, got, ".", 3);
}

void
emit_call (OrvaImageWriter *w, const char *target)
{
	img_writer_emit_byte (w, 0xE8);
	img_writer_emit_symbol_diff (w, target, ".", -4);
}

Layout
write_image (FILE *fp)
{
	Layout layout;
	Blob blob;
	OrvaImageWriter *w = img_writer_create (fp, FALSE, ORVA_IMG_WRITER_ELF);
	OrvaAotCompile acfg;
	memset (&acfg, 0, sizeof acfg);
	acfg.w = w;
	const char *got = "orva_aot_synth_got";
	img_writer_emit_start (w);

	/* Blob contents: method info records (no class to initialise, the GOT slots), patches. */
	layout.method_info [0] = blob.append ({0, 1, 4});
	layout.method_info [1] = 0;
	layout.method_info [2] = blob.append ({0, 0});
	/* Patch types: image 12, mscorlib_got_addr 39, gc_card_table_addr 42, jit_tls_id 47, abs 1. */
	static const guint32 slot_types [kPatchSlots] = {12, 39, 42, 47, 1};
	for (int i = 0; i < kPatchSlots; i++)
		layout.got_info [i] = blob.append_value (slot_types [i]);
	layout.plt_info [0] = 0;
	for (int i = 1; i < kPltSize; i++)
		layout.plt_info [i] = blob.append_value (32); /* jit_icall_addr */
	layout.gc_name = blob.append ({'b', 'o', 'e', 'h', 'm', 0});

	/* Code: 16 zero bytes, the methods 16-aligned, the end marker. */
	img_writer_emit_section_change (w, ".text", 0);
	img_writer_emit_alignment (w, 16);
	img_writer_emit_label (w, "methods");
	img_writer_emit_zero_bytes (w, 16);

	/* Method 0 answers GOT slot 4. */
	img_writer_emit_alignment (w, 16);
	img_writer_emit_global (w, "synth_m0", TRUE);
	img_writer_emit_label (w, "synth_m0");
	img_writer_emit_label (w, "m_0");
	img_writer_emit_local_symbol (w, "m_0", ".Lme_0", TRUE);
	img_writer_emit_byte (w, 0x53);
	emit_got_load (w, got);
	static const guint8 m0_tail [] = {0x8B, 0x43, 4 * 4, 0x5B, 0xC3};
	img_writer_emit_bytes (w, m0_tail, sizeof m0_tail);
	img_writer_emit_label (w, ".Lme_0");
	img_writer_emit_symbol_size (w, "m_0", ".Lme_0");

	/* Method 2 calls out through PLT entry 1. */
	img_writer_emit_alignment (w, 16);
	img_writer_emit_global (w, "synth_m2", TRUE);
	img_writer_emit_label (w, "synth_m2");
	img_writer_emit_label (w, "m_2");
	img_writer_emit_local_symbol (w, "m_2", ".Lme_2", TRUE);
	img_writer_emit_byte (w, 0x53);
	emit_got_load (w, got);
	emit_call (w, "p_1");
	static const guint8 m2_tail [] = {0x5B, 0xC3};
	img_writer_emit_bytes (w, m2_tail, sizeof m2_tail);
	img_writer_emit_label (w, ".Lme_2");
	img_writer_emit_symbol_size (w, "m_2", ".Lme_2");

	img_writer_emit_label (w, "methods_end");
	img_writer_emit_int32 (w, 0);

	/* PLT: entry 0 has no bytes; entry i jumps through GOT slot base + i. */
	img_writer_emit_alignment (w, 16);
	img_writer_emit_label (w, "plt");
	img_writer_emit_label (w, "orva_aot_synth_plt");
	for (int i = 1; i < kPltSize; i++) {
		char label [32];
		snprintf (label, sizeof label, "p_%d", i);
		img_writer_emit_label (w, label);
		static const guint8 jmp [] = {0xFF, 0xA3};
		img_writer_emit_bytes (w, jmp, sizeof jmp);
		img_writer_emit_int32 (w, (kPatchSlots + i) * 4);
		img_writer_emit_int32 (w, (int) layout.plt_info [i]);
	}
	img_writer_emit_label (w, "plt_end");

	/* Direct calls: a method without code calls the table itself. */
	img_writer_emit_alignment (w, 16);
	img_writer_emit_label (w, "method_addresses");
	emit_call (w, "m_0");
	emit_call (w, "method_addresses");
	emit_call (w, "m_2");
	img_writer_emit_label (w, "method_addresses_end");

	/* Read-only data. */
	const char *ro = ".section __TEXT, __const";
	img_writer_emit_section_change (w, ro, 1);
	emit_offset_table_at (&acfg, "method_info_offsets",
	        std::vector<guint32> (layout.method_info, layout.method_info + kMethods));
	emit_offset_table_at (&acfg, "ex_info_offsets", std::vector<guint32> (kMethods, 0));
	emit_offset_table_at (&acfg, "class_info_offsets", {});
	emit_offset_table_at (&acfg, "got_info_offsets",
	        std::vector<guint32> (layout.got_info, layout.got_info + kPatchSlots));
	/* Not an image table: a long one for the reader. */
	emit_offset_table_at (&acfg, ".Llong_offsets", long_table_values ());

	img_writer_emit_section_change (w, ro, 0);
	img_writer_emit_alignment (w, 8);
	img_writer_emit_label (w, "class_name_table");
	img_writer_emit_int16 (w, 1);
	img_writer_emit_int16 (w, 0);
	img_writer_emit_int16 (w, 0);
	img_writer_emit_alignment (w, 8);
	img_writer_emit_label (w, "extra_method_table");
	for (int v : {1, 0, 0, 0})
		img_writer_emit_int32 (w, v);
	img_writer_emit_alignment (w, 8);
	img_writer_emit_label (w, "extra_method_info_offsets");
	img_writer_emit_int32 (w, 0);
	img_writer_emit_label (w, "code_offsets");
	img_writer_emit_int32 (w, 0);
	img_writer_emit_alignment (w, 8);
	img_writer_emit_label (w, "unbox_trampolines");
	img_writer_emit_label (w, "unbox_trampolines_end");
	img_writer_emit_int32 (w, 0);
	img_writer_emit_label (w, "unwind_info");
	img_writer_emit_byte (w, 0);
	img_writer_emit_alignment (w, 8);
	img_writer_emit_label (w, "image_table");
	img_writer_emit_int32 (w, 1);
	for (const char *s : {"synth", "0123456789abcdef", "", ""})
		img_writer_emit_string (w, s);
	img_writer_emit_alignment (w, 8);
	for (int v : {0, 1, 2, 3, 4})
		img_writer_emit_int32 (w, v);
	img_writer_emit_alignment (w, 8);
	img_writer_emit_label (w, "blob");
	img_writer_emit_bytes (w, blob.bytes.data (), (int) blob.bytes.size ());

	img_writer_emit_section_change (w, ro, 1);
	img_writer_emit_alignment (w, 4);
	img_writer_emit_label (w, "assembly_guid");
	img_writer_emit_string (w, "0123456789abcdef");
	img_writer_emit_alignment (w, 4);
	img_writer_emit_label (w, "runtime_version");
	img_writer_emit_string (w, "");
	img_writer_emit_alignment (w, 4);
	img_writer_emit_label (w, "assembly_name");
	img_writer_emit_string (w, "synth");
	img_writer_emit_section_change (w, ro, 2);
	img_writer_emit_label (w, "mem_end");

	/* The GOT: writable and zero-filled. */
	img_writer_emit_section_change (w, ".bss", 0);
	img_writer_emit_alignment (w, 8);
	img_writer_emit_label (w, got);
	img_writer_emit_local_symbol (w, got, "got_end", FALSE);
	img_writer_emit_zero_bytes (w, kGotSlots * 4);
	img_writer_emit_label (w, "got_end");
	img_writer_emit_symbol_size (w, got, "got_end");

	/* The file-info record, field by field in the format's order. */
	img_writer_emit_section_change (w, ".data", 0);
	img_writer_emit_alignment (w, 8);
	img_writer_emit_global (w, "orva_aot_file_info", FALSE);
	img_writer_emit_label (w, "orva_aot_file_info");
	img_writer_emit_int32 (w, ORVA_AOT_FILE_VERSION);
	img_writer_emit_int32 (w, 0);
	for (const char *p : {got, "methods", (const char *) NULL, "blob", "class_name_table", "class_info_offsets",
	             "method_info_offsets", "ex_info_offsets", "code_offsets", "method_addresses",
	             "extra_method_info_offsets", "extra_method_table", "got_info_offsets", "methods_end",
	             "unwind_info", "mem_end", "image_table", "plt", "plt_end", "assembly_guid", "runtime_version",
	             (const char *) NULL, (const char *) NULL, (const char *) NULL, (const char *) NULL,
	             (const char *) NULL, (const char *) NULL, "assembly_name", "unbox_trampolines",
	             "unbox_trampolines_end"})
		img_writer_emit_pointer (w, p);
	for (int v : {kPatchSlots, kGotSlots * 4, kPltSize, kMethods, (int) ORVA_AOT_FILE_FLAG_DIRECT_METHOD_ADDRESSES, 0,
	             0, (int) layout.gc_name})
		img_writer_emit_int32 (w, v);
	for (int i = 0; i < 12; i++)
		img_writer_emit_int32 (w, 0);
	for (int v : {128, ORVA_AOT_DOUBLE_ALIGN, ORVA_AOT_LONG_ALIGN, 14, 0, 0, 0, 0, 0})
		img_writer_emit_int32 (w, v);
	img_writer_emit_label (w, ".Lfile_info_end");
	img_writer_emit_symbol_size (w, "orva_aot_file_info", ".Lfile_info_end");

	img_writer_emit_writeout (w);
	img_writer_destroy (w);
	return layout;
}

extern "C" int
synth_plt_target (void)
{
	return 42;
}

TEST (AotSyntheticImage, LinksAndLoads)
{
	WriterTmpDir dir;
	ASSERT_FALSE (dir.path.empty ());
	std::string src = dir.file ("synth.s"), obj = dir.file ("synth.o"), so = dir.file ("synth.dll.so");
	FILE *fp = fopen (src.c_str (), "w");
	ASSERT_NE (fp, nullptr);
	Layout layout = write_image (fp);

	std::string out;
	ASSERT_EQ (writer_run_tool ({"as", "--32", "-o", obj, src}, &out), 0) << out;
	EXPECT_EQ (out, "");
	ASSERT_EQ (writer_run_tool ({"gcc", "-m32", "-shared", "-nostdlib", "-Wl,-z,text", "-Wl,--no-undefined", "-o", so,
	                   obj}, &out), 0)
	        << out;
	EXPECT_EQ (out, "");

	/* Position-independent: no text relocation, and the loader only adds the load address. */
	ASSERT_EQ (writer_run_tool ({"readelf", "-dW", so}, &out), 0) << out;
	EXPECT_EQ (out.find ("TEXTREL"), std::string::npos) << out;
	ASSERT_EQ (writer_run_tool ({"readelf", "-rW", so}, &out), 0) << out;
	int relocs = 0;
	size_t pos = 0;
	while ((pos = out.find ("R_386_", pos)) != std::string::npos) {
		EXPECT_EQ (out.compare (pos, 14, "R_386_RELATIVE"), 0) << out;
		relocs++;
		pos++;
	}
	/* The record's 23 non-null pointers. */
	EXPECT_EQ (relocs, 23) << out;
	ASSERT_EQ (writer_run_tool ({"objdump", "-t", so}, &out), 0) << out;
	EXPECT_NE (out.find (" .bss\t00000020 orva_aot_synth_got"), std::string::npos) << out;
	EXPECT_NE (out.find (" .data.rel.ro\t000000f4 orva_aot_file_info"), std::string::npos) << out;

	void *handle = dlopen (so.c_str (), RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE (handle, nullptr) << dlerror ();
	auto *info = (OrvaAotFileInfo *) dlsym (handle, "orva_aot_file_info");
	ASSERT_NE (info, nullptr);
	EXPECT_EQ (info->version, 100);
	EXPECT_EQ (info->got_size, 4 * kGotSlots);
	EXPECT_EQ (info->plt_size, kPltSize);
	EXPECT_EQ (info->plt_got_offset_base, kPatchSlots);
	EXPECT_EQ (info->nmethods, kMethods);
	EXPECT_EQ (info->flags, 8);
	EXPECT_EQ (info->double_align, 4);
	EXPECT_EQ (info->long_align, 4);
	EXPECT_EQ (info->generic_tramp_num, 14);
	EXPECT_EQ (info->eh_frame, nullptr);
	EXPECT_EQ (info->specific_trampolines, nullptr);
	EXPECT_STREQ ((char *) info->assembly_name, "synth");
	EXPECT_STREQ ((char *) info->runtime_version, "");
	EXPECT_STREQ ((char *) info->blob + info->gc_name_index, "boehm");
	guint8 *methods = (guint8 *) info->methods;
	for (int i = 0; i < 16; i++)
		EXPECT_EQ (methods [i], 0);
	EXPECT_LT ((guint8 *) info->methods, (guint8 *) info->methods_end);

	/* The GOT is zero-filled and writable. */
	gpointer *got = (gpointer *) info->got;
	for (int i = 0; i < kGotSlots; i++)
		EXPECT_EQ (got [i], nullptr) << i;
	got [4] = GUINT_TO_POINTER (kSlotValue);
	got [kPatchSlots + 1] = (gpointer) synth_plt_target;

	/* Direct calls: each entry's target is its method's code, or the table for "no code". */
	guint8 *table = (guint8 *) info->method_addresses;
	void *expected [kMethods] = {dlsym (handle, "synth_m0"), table, dlsym (handle, "synth_m2")};
	for (int i = 0; i < kMethods; i++) {
		guint8 *target = orva_aot_read_call (table + i * ORVA_AOT_CALL_SIZE);
		EXPECT_EQ ((void *) target, expected [i]) << i;
		if (target != table) {
			EXPECT_GE (target, methods + 16) << i;
			EXPECT_LT (target, (guint8 *) info->methods_end) << i;
			EXPECT_EQ (GPOINTER_TO_UINT (target) % 16, 0u) << i;
		}
	}
	/* The code runs: method 0 reads its GOT slot, method 2 calls out through PLT entry 1. */
	EXPECT_EQ ((guint32) ((int (*) (void)) expected [0]) (), kSlotValue);
	EXPECT_EQ (((int (*) (void)) expected [2]) (), 42);

	/* PLT entry i: jump through slot base + i, then its patch's blob offset. */
	guint8 *plt = (guint8 *) info->plt;
	EXPECT_EQ ((guint8 *) info->plt_end - plt, ORVA_AOT_PLT_ENTRY_SIZE * (kPltSize - 1));
	for (int i = 1; i < kPltSize; i++) {
		guint8 *entry = plt + (i - 1) * ORVA_AOT_PLT_ENTRY_SIZE;
		guint32 disp, patch;
		memcpy (&disp, entry + 2, 4);
		memcpy (&patch, entry + 6, 4);
		EXPECT_EQ (entry [0], 0xFF);
		EXPECT_EQ (entry [1], 0xA3);
		EXPECT_EQ (disp, (guint32) (info->plt_got_offset_base + i) * 4);
		EXPECT_EQ (patch, layout.plt_info [i]);
		EXPECT_EQ (((guint8 *) info->blob) [patch], 32);
	}

	/* Offset tables. */
	for (int i = 0; i < kMethods; i++)
		EXPECT_EQ (orva_aot_offset_table_get ((guint8 *) info->method_info_offsets, i), layout.method_info [i]) << i;
	const guint8 *rec = (guint8 *) info->blob + layout.method_info [0];
	EXPECT_EQ (rec [0], 0);
	EXPECT_EQ (decode_value (rec + 1, &rec), 1u);
	EXPECT_EQ (decode_value (rec, &rec), 4u);
	for (int i = 0; i < kPatchSlots; i++)
		EXPECT_EQ (orva_aot_offset_table_get ((guint8 *) info->got_info_offsets, i), layout.got_info [i]) << i;
	EXPECT_EQ (((guint8 *) info->blob) [layout.got_info [3]], 47);
	for (int i = 0; i < kMethods; i++)
		EXPECT_EQ (orva_aot_offset_table_get ((guint8 *) info->ex_info_offsets, i), 0u) << i;
	EXPECT_EQ (((guint32 *) info->class_info_offsets) [0], 0u);
	/* The long table sits right after got_info_offsets; reach it through its own size. */
	std::vector<guint32> values = long_table_values ();
	guint32 len;
	guint8 *got_table = orva_aot_encode_offset_table (kPatchSlots, layout.got_info, &len);
	orvaeg_g_free (got_table);
	guint8 *long_table = (guint8 *) info->got_info_offsets + ((len + 7) & ~7u);
	for (guint32 i = 0; i < values.size (); i++)
		EXPECT_EQ (orva_aot_offset_table_get (long_table, i), values [i]) << i;

	dlclose (handle);
}

} // namespace
