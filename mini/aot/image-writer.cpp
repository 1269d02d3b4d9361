/*
 * image-writer.cpp: assembler text for the AOT image, the DWARF writer and the native-debugger
 * registration. The designed flavour writes Mach-O syntax; the ELF flavour writes what GNU
 * `as --32` turns into a position-independent object: code in ".text N", pure data in ".rodata"
 * subsections, pointer tables in ".data.rel.ro", and ".L" labels that never reach the symbol
 * table.
 */
#include "mini/aot/image-writer.h"

#include <string.h>

#include "metadata/loader/mempool.h"

namespace {

/* ",%d" of every byte value: the text appended for each byte of a run after its first. */
struct ByteToStr {
	char s [256][8];
	constexpr ByteToStr () : s {}
	{
		for (int i = 0; i < 256; i++) {
			char *p = s [i];
			*p++ = ',';
			if (i >= 100)
				*p++ = (char) ('0' + i / 100);
			if (i >= 10)
				*p++ = (char) ('0' + i / 10 % 10);
			*p++ = (char) ('0' + i % 10);
			*p = 0;
		}
	}
};
constexpr ByteToStr byte_to_str;

bool
is_elf (const OrvaImageWriter *acfg)
{
	return acfg->flavour == ORVA_IMG_WRITER_ELF;
}

/* Ends the open data line. */
void
unset_mode (OrvaImageWriter *acfg)
{
	if (acfg->mode == ORVA_IMG_WRITER_MODE_NONE)
		return;
	fputc ('\n', acfg->fp);
	acfg->mode = ORVA_IMG_WRITER_MODE_NONE;
}

/* The designed flavour's assembler takes "L" as the local prefix: a ".L" label loses its dot. The
 * ELF assembler keeps ".L" labels out of the symbol table, so they stay. */
const char *
label_name (const OrvaImageWriter *acfg, const char *name)
{
	if (!is_elf (acfg) && name [0] == '.' && name [1] == 'L')
		return name + 1;
	return name;
}

/* Opens (or continues) a run of the mode; answers whether this value starts a new line. */
bool
run_value (OrvaImageWriter *acfg, int mode, int per_line)
{
	if (acfg->mode != mode) {
		unset_mode (acfg);
		acfg->mode = mode;
		acfg->col_count = 0;
	}
	return acfg->col_count++ % per_line == 0;
}

void
write_section (OrvaImageWriter *acfg, const char *section_name, int subsection_index)
{
	FILE *fp = acfg->fp;
	if (!is_elf (acfg)) {
		if (strcmp (section_name, ".bss") == 0)
			fprintf (fp, "%s\n", ".data");
		else if (strncmp (section_name, ".debug", 6) == 0)
			fprintf (fp, ".section __DWARF, __%s,regular,debug\n", section_name + 1);
		else
			fprintf (fp, "%s\n", section_name);
		return;
	}
	if (strcmp (section_name, ".text") == 0 || strcmp (section_name, ".bss") == 0) {
		fprintf (fp, "%s %d\n", section_name, subsection_index);
		return;
	}
	if (strcmp (section_name, ".section __TEXT, __const") == 0 || strcmp (section_name, ".rodata") == 0)
		fprintf (fp, ".section .rodata\n");
	else if (strcmp (section_name, ".data") == 0)
		/* The record, `globals` and the module pointer: pointers the dynamic linker relocates once. */
		fprintf (fp, ".section .data.rel.ro,\"aw\",@progbits\n");
	else if (strncmp (section_name, ".debug", 6) == 0)
		fprintf (fp, ".section %s,\"\",@progbits\n", section_name);
	else {
		fprintf (fp, "%s\n", section_name);
		return;
	}
	fprintf (fp, ".subsection %d\n", subsection_index);
}

} // namespace

extern "C" OrvaImageWriter *
img_writer_create (FILE *fp, gboolean use_bin_writer, OrvaImgWriterFlavour flavour)
{
	orvaeg_assert (!use_bin_writer);
	orvaeg_assert (fp);
	OrvaImageWriter *w = (OrvaImageWriter *) orvaeg_malloc0 (sizeof (OrvaImageWriter));
	w->mempool = orva_mempool_new ();
	w->fp = fp;
	w->flavour = flavour;
	return w;
}

extern "C" void
img_writer_destroy (OrvaImageWriter *w)
{
	orva_mempool_destroy (w->mempool);
	orvaeg_g_free (w);
}

extern "C" void
img_writer_emit_start (OrvaImageWriter *acfg)
{
	if (!is_elf (acfg))
		fprintf (acfg->fp, ".subsections_via_symbols\n");
}

extern "C" void
img_writer_emit_section_change (OrvaImageWriter *acfg, const char *section_name, int subsection_index)
{
	unset_mode (acfg);
	write_section (acfg, section_name, subsection_index);
	acfg->current_section = section_name;
	acfg->current_subsection = subsection_index;
}

extern "C" void
img_writer_emit_push_section (OrvaImageWriter *acfg, const char *section_name, int subsection)
{
	orvaeg_assert (acfg->stack_pos < 16 - 1);
	acfg->section_stack [acfg->stack_pos] = acfg->current_section;
	acfg->subsection_stack [acfg->stack_pos] = acfg->current_subsection;
	acfg->stack_pos++;
	img_writer_emit_section_change (acfg, section_name, subsection);
}

extern "C" void
img_writer_emit_pop_section (OrvaImageWriter *acfg)
{
	orvaeg_assert (acfg->stack_pos > 0);
	acfg->stack_pos--;
	img_writer_emit_section_change (acfg, acfg->section_stack [acfg->stack_pos],
	        acfg->subsection_stack [acfg->stack_pos]);
}

extern "C" void
img_writer_emit_global (OrvaImageWriter *acfg, const char *name, gboolean func)
{
	unset_mode (acfg);
	fprintf (acfg->fp, "\t.globl %s\n", name);
	/* Typed, so that the dynamic symbol table tells code from data. */
	if (is_elf (acfg))
		fprintf (acfg->fp, "\t.type %s,@%s\n", name, func ? "function" : "object");
}

extern "C" void
img_writer_emit_local_symbol (OrvaImageWriter *acfg, const char *name, const char *, gboolean func)
{
	unset_mode (acfg);
	if (is_elf (acfg))
		fprintf (acfg->fp, "\t.type %s,@%s\n", name, func ? "function" : "object");
}

extern "C" void
img_writer_emit_symbol_size (OrvaImageWriter *acfg, const char *start_symbol, const char *end_label)
{
	unset_mode (acfg);
	if (is_elf (acfg))
		fprintf (acfg->fp, "\t.size %s, %s - %s\n", start_symbol, end_label, start_symbol);
}

extern "C" void
img_writer_emit_label (OrvaImageWriter *acfg, const char *name)
{
	unset_mode (acfg);
	fprintf (acfg->fp, "%s:\n", label_name (acfg, name));
}

extern "C" void
img_writer_emit_bytes (OrvaImageWriter *acfg, const guint8 *buf, int size)
{
	for (int i = 0; i < size; i++) {
		if (run_value (acfg, ORVA_IMG_WRITER_MODE_BYTE, 32))
			fprintf (acfg->fp, "\n\t.byte %d", buf [i]);
		else
			fputs (byte_to_str.s [buf [i]], acfg->fp);
	}
}

extern "C" void
img_writer_emit_byte (OrvaImageWriter *acfg, guint8 val)
{
	img_writer_emit_bytes (acfg, &val, 1);
}

extern "C" void
img_writer_emit_string (OrvaImageWriter *acfg, const char *value)
{
	unset_mode (acfg);
	/* Names come from metadata: a quote, backslash or line break must not end the string and
	 * inject lines. Octal escapes are always three digits, so a following digit is not taken in. */
	FILE *fp = acfg->fp;
	fputs ("\t.asciz \"", fp);
	for (const unsigned char *p = (const unsigned char *) value; *p; p++) {
		if (*p == '"' || *p == '\\')
			fprintf (fp, "\\%c", *p);
		else if (*p < 0x20 || *p >= 0x7f)
			fprintf (fp, "\\%03o", *p);
		else
			fputc (*p, fp);
	}
	fputs ("\"\n", fp);
}

extern "C" void
img_writer_emit_line (OrvaImageWriter *acfg)
{
	unset_mode (acfg);
	fputc ('\n', acfg->fp);
}

extern "C" void
img_writer_emit_alignment (OrvaImageWriter *acfg, int size)
{
	unset_mode (acfg);
	if (is_elf (acfg)) {
		fprintf (acfg->fp, "\t.balign %d\n", size);
		return;
	}
	int log = -1;
	for (unsigned v = (unsigned) size; v; v >>= 1)
		log++;
	fprintf (acfg->fp, "\t.align %d\n", log);
}

extern "C" void
img_writer_emit_pointer_unaligned (OrvaImageWriter *acfg, const char *target)
{
	unset_mode (acfg);
	fprintf (acfg->fp, "\t%s %s\n", ".long", target ? target : "0");
}

extern "C" void
img_writer_emit_pointer (OrvaImageWriter *acfg, const char *target)
{
	unset_mode (acfg);
	if (is_elf (acfg))
		fprintf (acfg->fp, "\t.balign %d\n", 4);
	else
		fprintf (acfg->fp, "\t.align %d\n", 2);
	img_writer_emit_pointer_unaligned (acfg, target);
}

extern "C" void
img_writer_emit_int16 (OrvaImageWriter *acfg, int value)
{
	if (run_value (acfg, ORVA_IMG_WRITER_MODE_WORD, 8))
		fprintf (acfg->fp, "\n\t%s ", ".short");
	else
		fputs (", ", acfg->fp);
	fprintf (acfg->fp, "%d", value);
}

extern "C" void
img_writer_emit_int32 (OrvaImageWriter *acfg, int value)
{
	if (run_value (acfg, ORVA_IMG_WRITER_MODE_LONG, 8))
		fprintf (acfg->fp, "\n\t%s ", ".long");
	else
		fputc (',', acfg->fp);
	fprintf (acfg->fp, "%d", value);
}

extern "C" void
img_writer_emit_symbol_diff (OrvaImageWriter *acfg, const char *end, const char *start, int offset)
{
	end = label_name (acfg, end);
	start = label_name (acfg, start);
	if (offset != 0 || strcmp (start, ".") == 0) {
		if (run_value (acfg, ORVA_IMG_WRITER_MODE_LONG, 8))
			fprintf (acfg->fp, "\n\t%s ", ".long");
		else
			fputc (',', acfg->fp);
		if (offset > 0)
			fprintf (acfg->fp, "%s - %s + %d", end, start, offset);
		else if (offset < 0)
			fprintf (acfg->fp, "%s - %s %d", end, start, offset);
		else
			fprintf (acfg->fp, "%s - %s", end, start);
		return;
	}
	/* Through a temporary: the designed assembler resolves a difference of two labels only when
	 * it is assigned to a symbol first. The run position does not advance. */
	if (acfg->mode != ORVA_IMG_WRITER_MODE_LONG) {
		unset_mode (acfg);
		acfg->mode = ORVA_IMG_WRITER_MODE_LONG;
		acfg->col_count = 0;
	}
	char symbol [128];
	snprintf (symbol, sizeof symbol, "%sDIFF_SYM%d", img_writer_get_temp_label_prefix (acfg), acfg->label_gen);
	acfg->label_gen++;
	fprintf (acfg->fp, "\n%s=%s - %s", symbol, end, start);
	fprintf (acfg->fp, "\n\t%s ", ".long");
	fputs (symbol, acfg->fp);
}

extern "C" void
img_writer_emit_zero_bytes (OrvaImageWriter *acfg, int num)
{
	unset_mode (acfg);
	fprintf (acfg->fp, "\t%s %d\n", ".space", num);
}

extern "C" void
img_writer_emit_unset_mode (OrvaImageWriter *acfg)
{
	unset_mode (acfg);
}

extern "C" int
img_writer_emit_writeout (OrvaImageWriter *acfg)
{
	unset_mode (acfg);
	if (is_elf (acfg))
		/* No executable stack for the loading process. */
		fprintf (acfg->fp, ".section .note.GNU-stack,\"\",@progbits\n");
	fclose (acfg->fp);
	acfg->fp = NULL;
	return 0;
}

extern "C" FILE *
img_writer_get_fp (OrvaImageWriter *acfg)
{
	return acfg->fp;
}

extern "C" const char *
img_writer_get_temp_label_prefix (OrvaImageWriter *acfg)
{
	return is_elf (acfg) ? ".L" : "L";
}

extern "C" const char *
img_writer_get_global_prefix (OrvaImageWriter *acfg)
{
	return is_elf (acfg) ? "" : "_";
}

extern "C" gboolean
img_writer_subsections_supported (OrvaImageWriter *acfg)
{
	return is_elf (acfg);
}

extern "C" gboolean
bin_writer_supported (void)
{
	return FALSE;
}

extern "C" void
img_writer_set_section_addr (OrvaImageWriter *, guint64)
{
	orvaeg_assert_not_reached ();
}

extern "C" void
img_writer_emit_reloc (OrvaImageWriter *, int, const char *, int)
{
	orvaeg_assert_not_reached ();
}

extern "C" guint8 *
img_writer_get_output (OrvaImageWriter *, guint32 *)
{
	orvaeg_assert_not_reached ();
}
