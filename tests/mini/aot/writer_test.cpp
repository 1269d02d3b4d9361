/*
 * The assembler-text writer: the designed flavour's exact text for the packing rules (runs of one
 * width across calls, eight values and 32 bytes a line, label and difference forms, section
 * names), the ELF flavour assembled by the host's `as --32` and read back with objdump and
 * readelf, escaped strings in both, and the broken invariants that stop the process.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "mini/aot/image-writer.h"
#include "writer_support.h"

namespace {

/* Runs the operations on a designed-flavour writer and answers the text up to the write-out. */
std::string
designed_text (void (*ops) (OrvaImageWriter *))
{
	// open_memstream brings buf and len up to date at a flush or a close, so both are read after
	// the write-out and the destroy. The buffer itself is malloc'ed and freed by the caller.
	char *buf = nullptr;
	size_t len = 0;
	FILE *fp = open_memstream (&buf, &len);
	OrvaImageWriter *w = img_writer_create (fp, FALSE, ORVA_IMG_WRITER_DESIGNED);
	ops (w);
	img_writer_emit_writeout (w);
	img_writer_destroy (w);
	std::string text (buf, len);
	free (buf);
	return text;
}

void
emit_counting_bytes (OrvaImageWriter *w, int first, int count)
{
	// Values wrap at 256 through the cast: first 224 with count 33 gives 224 to 255 and then 0.
	// With count 0 the vector is empty, so data () may be null and goes along with a zero length.
	std::vector<guint8> b;
	for (int i = 0; i < count; i++)
		b.push_back ((guint8) (first + i));
	img_writer_emit_bytes (w, b.data (), count);
}

// One row of the text table. ops is a plain function pointer, which a lambda converts to only
// while it captures nothing, so a case must keep its whole input in its own body.
struct DesignedCase {
	const char *name;
	void (*ops) (OrvaImageWriter *);
	const char *expected;
};

const DesignedCase designed_cases [] = {
	{"sections",
	 [] (OrvaImageWriter *w) {
		 // The start writes the .subsections_via_symbols line. In this flavour .bss becomes .data,
		 // .debug_line becomes a __DWARF section, a name that is already a .section directive
		 // passes unchanged, and the subsection number 1 leaves no trace in the text.
		 img_writer_emit_start (w);
		 img_writer_emit_section_change (w, ".text", 0);
		 img_writer_emit_section_change (w, ".bss", 0);
		 img_writer_emit_section_change (w, ".debug_line", 0);
		 img_writer_emit_section_change (w, ".section __TEXT, __const", 1);
		 img_writer_emit_section_change (w, ".data", 0);
	 },
	 ".subsections_via_symbols\n.text\n.data\n.section __DWARF, __debug_line,regular,debug\n"
	 ".section __TEXT, __const\n.data\n"},
	{"nine longs take two lines",
	 [] (OrvaImageWriter *w) {
		 // The values are -1 to 7. Eight fill the first line and the ninth opens a second .long;
		 // the newline that ends a run comes only with the next operation, here the unset.
		 for (int i = 0; i < 9; i++)
			 img_writer_emit_int32 (w, i - 1);
		 img_writer_emit_unset_mode (w);
	 },
	 "\n\t.long -1,0,1,2,3,4,5,6\n\t.long 7\n"},
	{"33 bytes take two lines",
	 [] (OrvaImageWriter *w) {
		 // 224 to 255 are 32 values and fill one line; the 33rd has wrapped to 0 and stands alone
		 // on the next.
		 emit_counting_bytes (w, 224, 33);
		 img_writer_emit_unset_mode (w);
	 },
	 "\n\t.byte 224,225,226,227,228,229,230,231,232,233,234,235,236,237,238,239,240,241,242,243,244,"
	 "245,246,247,248,249,250,251,252,253,254,255\n\t.byte 0\n"},
	{"a byte run goes on across calls",
	 [] (OrvaImageWriter *w) {
		 // 20 and 12 bytes from separate calls make exactly 32, so they share one line and the 99
		 // opens the next. The empty call in between must neither end the run nor write a stray
		 // comma.
		 emit_counting_bytes (w, 0, 20);
		 emit_counting_bytes (w, 20, 0);
		 emit_counting_bytes (w, 20, 12);
		 img_writer_emit_byte (w, 99);
		 img_writer_emit_unset_mode (w);
	 },
	 "\n\t.byte 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31"
	 "\n\t.byte 99\n"},
	{"shorts",
	 [] (OrvaImageWriter *w) {
		 // Shorts also go eight to a line but are separated by a comma and a space, where bytes
		 // and longs have the bare comma. The closing emit_line ends the run and then adds an
		 // empty line.
		 for (int i = 0; i < 9; i++)
			 img_writer_emit_int16 (w, i * 1000 - 2000);
		 img_writer_emit_line (w);
	 },
	 "\n\t.short -2000, -1000, 0, 1000, 2000, 3000, 4000, 5000\n\t.short 6000\n\n"},
	{"a change of width starts a new run",
	 [] (OrvaImageWriter *w) {
		 // Each change of width ends the open line and starts the next run with a newline of its
		 // own, hence the blank lines in the expected text. The two longs in the middle still
		 // share one line.
		 img_writer_emit_byte (w, 1);
		 img_writer_emit_int16 (w, 2);
		 img_writer_emit_int32 (w, 3);
		 img_writer_emit_int32 (w, 4);
		 img_writer_emit_byte (w, 5);
		 img_writer_emit_unset_mode (w);
		 // No run is open any more, so the second unset adds nothing; a doubled newline at the end
		 // would show here.
		 img_writer_emit_unset_mode (w);
	 },
	 "\n\t.byte 1\n\n\t.short 2\n\n\t.long 3,4\n\n\t.byte 5\n"},
	{"labels",
	 [] (OrvaImageWriter *w) {
		 // A label ends the open run first. Only a leading ".L" loses its dot, giving "Lfoo",
		 // while ".foo", "Lbar" and "bar" are written as given.
		 img_writer_emit_int32 (w, 1);
		 img_writer_emit_label (w, ".Lfoo");
		 img_writer_emit_label (w, ".foo");
		 img_writer_emit_label (w, "Lbar");
		 img_writer_emit_label (w, "bar");
	 },
	 "\n\t.long 1\nLfoo:\n.foo:\nLbar:\nbar:\n"},
	{"symbol differences",
	 [] (OrvaImageWriter *w) {
		 // A difference with offset 0 goes through a numbered LDIFF_SYM temporary. One with an
		 // offset is written in place, and so is one against ".", whose value depends on where it
		 // is used. The two temporaries take no place in the run, so the third difference opens
		 // its line.
		 img_writer_emit_symbol_diff (w, ".Lend", ".Lstart", 0);
		 img_writer_emit_symbol_diff (w, "b", "a", 0);
		 img_writer_emit_symbol_diff (w, ".Lend", ".Lstart", 4);
		 img_writer_emit_symbol_diff (w, "e", "s", -2);
		 img_writer_emit_symbol_diff (w, "e", ".", 0);
		 img_writer_emit_unset_mode (w);
	 },
	 "\nLDIFF_SYM0=Lend - Lstart\n\t.long LDIFF_SYM0\nLDIFF_SYM1=b - a\n\t.long LDIFF_SYM1"
	 "\n\t.long Lend - Lstart + 4,e - s -2,e - .\n"},
	{"a temporary difference inside a run keeps its position",
	 [] (OrvaImageWriter *w) {
		 // 0 to 6 use seven of the eight places and the temporary uses none. So 7 takes the eighth
		 // place behind a comma, and 8 starts a new line.
		 for (int i = 0; i < 7; i++)
			 img_writer_emit_int32 (w, i);
		 img_writer_emit_symbol_diff (w, "e", "s", 0);
		 img_writer_emit_int32 (w, 7);
		 img_writer_emit_int32 (w, 8);
		 img_writer_emit_unset_mode (w);
	 },
	 "\n\t.long 0,1,2,3,4,5,6\nLDIFF_SYM0=e - s\n\t.long LDIFF_SYM0,7\n\t.long 8\n"},
	{"operations that write lines of their own",
	 [] (OrvaImageWriter *w) {
		 img_writer_emit_int32 (w, 5);
		 img_writer_emit_global (w, "g", TRUE);
		 img_writer_emit_int32 (w, 6);
		 // The directive takes a power of two, so 16 is written as 4. It also ends the run of
		 // longs.
		 img_writer_emit_alignment (w, 16);
		 img_writer_emit_byte (w, 1);
		 // A pointer is preceded by .align 2, that is four bytes, and null is written as 0; the
		 // unaligned form that follows leaves the alignment out.
		 img_writer_emit_pointer (w, NULL);
		 img_writer_emit_pointer_unaligned (w, "x");
		 img_writer_emit_zero_bytes (w, 3);
		 img_writer_emit_string (w, "s");
		 img_writer_emit_alignment (w, 0);
		 img_writer_emit_alignment (w, 12);
		 img_writer_emit_int32 (w, 7);
		 // Local symbols and symbol sizes produce no text in this flavour: between the 7 and the 8
		 // only the usual change of width is seen.
		 img_writer_emit_local_symbol (w, "f", "fe", TRUE);
		 img_writer_emit_int16 (w, 8);
		 img_writer_emit_symbol_size (w, "f", "fe");
		 img_writer_emit_line (w);
	 },
	 "\n\t.long 5\n\t.globl g\n\n\t.long 6\n\t.align 4\n\n\t.byte 1\n\t.align 2\n\t.long 0\n\t.long x\n"
	 "\t.space 3\n\t.asciz \"s\"\n\t.align -1\n\t.align 3\n\n\t.long 7\n\n\t.short 8\n\n"},
	{"push and pop",
	 [] (OrvaImageWriter *w) {
		 // A pop writes the directive of the section it returns to, so after two pushes the text
		 // runs back through .text to .data. The pop also has to end the open .long line first.
		 img_writer_emit_section_change (w, ".data", 3);
		 img_writer_emit_push_section (w, ".text", 0);
		 img_writer_emit_push_section (w, ".bss", 1);
		 img_writer_emit_int32 (w, 1);
		 img_writer_emit_pop_section (w);
		 img_writer_emit_pop_section (w);
	 },
	 ".data\n.text\n.data\n\n\t.long 1\n.text\n.data\n"},
	/* Names from metadata: a quote, a backslash or a line break would end the string. */
	{"strings are escaped",
	 [] (OrvaImageWriter *w) {
		 // The literal is split after \x01 because C would take the following 7 as part of the hex
		 // escape. The output has the same problem with octal, which is why it always uses three
		 // digits: \001 and then 7 gives \0017.
		 img_writer_emit_string (w, "a\"b\\c\n\t\x01" "7\xff~");
		 img_writer_emit_string (w, "");
	 },
	 "\t.asciz \"a\\\"b\\\\c\\012\\011\\0017\\377~\"\n\t.asciz \"\"\n"},
};

TEST (ImageWriter, DesignedFlavourText)
{
	for (const DesignedCase &c : designed_cases)
		EXPECT_EQ (designed_text (c.ops), c.expected) << c.name;
}

TEST (ImageWriter, FlavourAnswers)
{
	// Both writers sit on one stream, so the write-out is run for one of them only; the ELF writer
	// is just destroyed.
	char *buf = nullptr;
	size_t len = 0;
	FILE *fp = open_memstream (&buf, &len);
	OrvaImageWriter *designed = img_writer_create (fp, FALSE, ORVA_IMG_WRITER_DESIGNED);
	OrvaImageWriter *elf = img_writer_create (fp, FALSE, ORVA_IMG_WRITER_ELF);
	EXPECT_STREQ (img_writer_get_temp_label_prefix (designed), "L");
	EXPECT_STREQ (img_writer_get_temp_label_prefix (elf), ".L");
	EXPECT_STREQ (img_writer_get_global_prefix (designed), "_");
	EXPECT_STREQ (img_writer_get_global_prefix (elf), "");
	EXPECT_FALSE (img_writer_subsections_supported (designed));
	EXPECT_TRUE (img_writer_subsections_supported (elf));
	EXPECT_FALSE (bin_writer_supported ());
	EXPECT_EQ (img_writer_get_fp (elf), fp);
	img_writer_destroy (elf);
	img_writer_emit_writeout (designed);
	img_writer_destroy (designed);
	free (buf);
}

/* One pass over every operation in the ELF flavour: it must assemble without a word from `as`,
 * give the intended bytes, and leave no ".L" name or difference temporary in the symbol table. */
TEST (ImageWriter, ElfFlavourAssembles)
{
	WriterTmpDir dir;
	// An empty path would make file () answer "/w.s", in the root folder, so the test stops here.
	ASSERT_FALSE (dir.path.empty ());
	std::string src = dir.file ("w.s"), obj = dir.file ("w.o");
	FILE *fp = fopen (src.c_str (), "w");
	ASSERT_NE (fp, nullptr);
	OrvaImageWriter *w = img_writer_create (fp, FALSE, ORVA_IMG_WRITER_ELF);
	img_writer_emit_start (w);

	/* Code: subsection 1 lands after subsection 0. */
	img_writer_emit_section_change (w, ".text", 1);
	img_writer_emit_label (w, "g");
	// The end label is named before it exists; the assembler settles the size once .Lg_end is
	// defined. The two bytes between the labels are the 2 that readelf must show for g.
	img_writer_emit_local_symbol (w, "g", ".Lg_end", TRUE);
	static const guint8 g_code [] = {0x90, 0xC3};
	img_writer_emit_bytes (w, g_code, 2);
	img_writer_emit_label (w, ".Lg_end");
	img_writer_emit_symbol_size (w, "g", ".Lg_end");
	img_writer_emit_section_change (w, ".text", 0);
	// No size is given for f, so its symbol is expected with size 0; the same holds for rec below.
	img_writer_emit_global (w, "f", TRUE);
	img_writer_emit_label (w, "f");
	static const guint8 f_code [] = {0x55, 0xC3};
	img_writer_emit_bytes (w, f_code, 2);

	/* Read-only data, subsection 1 first. */
	img_writer_emit_section_change (w, ".section __TEXT, __const", 1);
	img_writer_emit_label (w, ".Lstr");
	img_writer_emit_string (w, "q\"\\\n\t\x01" "7\xff");
	img_writer_emit_section_change (w, ".section __TEXT, __const", 0);
	img_writer_emit_alignment (w, 8);
	img_writer_emit_label (w, ".Lstart");
	for (int i = 1; i <= 9; i++)
		img_writer_emit_int32 (w, i);
	img_writer_emit_int16 (w, -1);
	img_writer_emit_int16 (w, 2);
	emit_counting_bytes (w, 0, 33);
	img_writer_emit_label (w, ".Lend");
	// From .Lstart to .Lend lie nine longs, two shorts and 33 bytes: 36 + 4 + 33 = 73. The four
	// differences therefore hold 73, 77, 69 and 73. They stand after .Lend, so they do not change
	// the distance, and nothing pads them although 73 is not a multiple of four.
	img_writer_emit_symbol_diff (w, ".Lend", ".Lstart", 0);
	img_writer_emit_symbol_diff (w, ".Lend", ".Lstart", 4);
	img_writer_emit_symbol_diff (w, ".Lend", ".Lstart", -4);
	img_writer_emit_symbol_diff (w, ".Lend", ".Lstart", 0);
	img_writer_emit_zero_bytes (w, 2);

	/* Pointers in the data section. */
	img_writer_emit_section_change (w, ".data", 0);
	img_writer_emit_alignment (w, 8);
	img_writer_emit_global (w, "rec", FALSE);
	img_writer_emit_label (w, "rec");
	img_writer_emit_pointer (w, NULL);
	img_writer_emit_pointer (w, "f");

	/* A zero-filled area. */
	img_writer_emit_section_change (w, ".bss", 0);
	img_writer_emit_label (w, "zeros");
	// FALSE marks data instead of a function, so readelf lists the symbol as OBJECT, with size 16
	// from the zero bytes.
	img_writer_emit_local_symbol (w, "zeros", ".Lzeros_end", FALSE);
	img_writer_emit_zero_bytes (w, 16);
	img_writer_emit_label (w, ".Lzeros_end");
	img_writer_emit_symbol_size (w, "zeros", ".Lzeros_end");

	/* Debug sections keep their subsections; a push and pop come back to where they left. */
	img_writer_emit_section_change (w, ".debug_info", 1);
	img_writer_emit_byte (w, 9);
	img_writer_emit_section_change (w, ".debug_info", 0);
	img_writer_emit_byte (w, 1);
	// The pop must restore the subsection as well as the section: the 2 then follows the 1 in
	// subsection 0, giving 1, 2, 9. A return to subsection 1 would give 1, 9, 2.
	img_writer_emit_push_section (w, ".text", 2);
	img_writer_emit_byte (w, 0xCC);
	img_writer_emit_pop_section (w);
	img_writer_emit_byte (w, 2);
	EXPECT_EQ (img_writer_emit_writeout (w), 0);
	img_writer_destroy (w);

	std::string out;
	// A warning leaves the exit status at 0, so the next line also wants the output to be empty.
	ASSERT_EQ (writer_run_tool ({"as", "--32", "-o", obj, src}, &out), 0) << out << writer_read_file (src);
	EXPECT_EQ (out, "") << writer_read_file (src);

	std::string error;
	auto sections = writer_objdump_sections (obj, &error);
	ASSERT_FALSE (sections.empty ()) << error;
	EXPECT_EQ (sections [".text"], writer_bytes ({0x55, 0xC3, 0x90, 0xC3, 0xCC}));
	std::vector<uint8_t> ro;
	// Little-endian longs: the low byte comes first and the other three are 0, as each value here
	// is below 256.
	for (int i = 1; i <= 9; i++)
		for (int k = 0; k < 4; k++)
			ro.push_back (k == 0 ? i : 0);
	for (int b : {0xFF, 0xFF, 0x02, 0x00})
		ro.push_back (b);
	for (int i = 0; i < 33; i++)
		ro.push_back (i);
	for (int v : {73, 77, 69, 73})
		for (int k = 0; k < 4; k++)
			ro.push_back (k == 0 ? v : 0);
	ro.push_back (0);
	ro.push_back (0);
	// The string was written first but in subsection 1, so it ends the section; the last 0 is the
	// terminator that .asciz adds.
	for (int b : {(int) 'q', (int) '"', (int) '\\', (int) '\n', (int) '\t', 1, (int) '7', 0xFF, 0})
		ro.push_back (b);
	EXPECT_EQ (sections [".rodata"], ro);
	/* REL relocations keep the addend in place: the null pointer and f + 0. */
	EXPECT_EQ (sections [".data.rel.ro"], writer_bytes ({0, 0, 0, 0, 0, 0, 0, 0}));
	EXPECT_EQ (sections [".debug_info"], writer_bytes ({1, 2, 9}));
	// objdump -s prints no empty section, so this shows that the pointers written under ".data"
	// all went to .data.rel.ro. count is used because indexing would insert the name.
	EXPECT_EQ (sections.count (".data"), 0u);

	// -W keeps each entry on one line, so the searches below can match several columns at once.
	// The 1 before g and f is the index of .text.
	ASSERT_EQ (writer_run_tool ({"readelf", "-sSW", obj}, &out), 0) << out;
	EXPECT_EQ (out.find (".L"), std::string::npos) << out;
	EXPECT_EQ (out.find ("DIFF_SYM"), std::string::npos) << out;
	EXPECT_NE (out.find ("2 FUNC    LOCAL  DEFAULT    1 g"), std::string::npos) << out;
	EXPECT_NE (out.find ("16 OBJECT  LOCAL  DEFAULT"), std::string::npos) << out;
	EXPECT_NE (out.find ("0 FUNC    GLOBAL DEFAULT    1 f"), std::string::npos) << out;
	EXPECT_NE (out.find ("0 OBJECT  GLOBAL DEFAULT"), std::string::npos) << out;
	EXPECT_NE (out.find (".note.GNU-stack"), std::string::npos) << out;
	EXPECT_NE (out.find (" .bss              NOBITS          00000000 "), std::string::npos) << out;
}

// message is a regular expression that is searched for in the dying process's standard error, so a
// special character in a new message needs escaping.
struct DeathCase {
	const char *name;
	void (*ops) (OrvaImageWriter *);
	const char *message;
};

const DeathCase death_cases [] = {
	{"a sixteenth push",
	 [] (OrvaImageWriter *w) {
		 /* Fifteen are allowed. */
		 for (int i = 0; i < 15; i++)
			 img_writer_emit_push_section (w, ".text", i);
		 // The depth is 15 after the loop, and 15 < 16 - 1 fails.
		 img_writer_emit_push_section (w, ".text", 15);
	 },
	 "condition `acfg->stack_pos < 16 - 1' not met"},
	{"a pop with nothing pushed",
	 [] (OrvaImageWriter *w) {
		 img_writer_emit_section_change (w, ".data", 0);
		 img_writer_emit_push_section (w, ".text", 0);
		 img_writer_emit_pop_section (w);
		 img_writer_emit_pop_section (w);
	 },
	 "condition `acfg->stack_pos > 0' not met"},
	{"section address", [] (OrvaImageWriter *w) { img_writer_set_section_addr (w, 0x1000); },
	 "should not be reached"},
	{"relocation", [] (OrvaImageWriter *w) { img_writer_emit_reloc (w, 1, "x", 0); }, "should not be reached"},
	{"output in memory",
	 [] (OrvaImageWriter *w) {
		 guint32 size;
		 img_writer_get_output (w, &size);
	 },
	 "should not be reached"},
	{"a binary writer",
	 [] (OrvaImageWriter *w) { img_writer_create (img_writer_get_fp (w), TRUE, ORVA_IMG_WRITER_ELF); },
	 "condition `!use_bin_writer' not met"},
	{"no file", [] (OrvaImageWriter *) { img_writer_create (NULL, FALSE, ORVA_IMG_WRITER_ELF); },
	 "condition `fp' not met"},
};

// googletest runs suites whose names end in DeathTest before the others, so the suffix matters.
TEST (ImageWriterDeathTest, BrokenInvariantsStop)
{
	for (const DeathCase &c : death_cases) {
		char *buf = nullptr;
		size_t len = 0;
		FILE *fp = open_memstream (&buf, &len);
		OrvaImageWriter *w = img_writer_create (fp, FALSE, ORVA_IMG_WRITER_DESIGNED);
		// The operation runs in a child process. The writer and stream of this process are
		// untouched by it and are closed as usual below.
		EXPECT_DEATH (c.ops (w), c.message) << c.name;
		img_writer_emit_writeout (w);
		img_writer_destroy (w);
		free (buf);
	}
}

} // namespace
