/*
 * image-writer.h: the assembler-text writer. The AOT compiler, the DWARF writer and the
 * native-debugger registration describe sections, labels, symbols and data through it; it packs
 * consecutive values of one width onto shared lines. Two flavours: the designed one (Mach-O
 * syntax) and the ELF one that GNU `as --32` assembles here. There is no binary object writer.
 */
#ifndef ORVA_MINI_AOT_IMAGE_WRITER_H
#define ORVA_MINI_AOT_IMAGE_WRITER_H

#include <stdio.h>

#include "orvaeg/orvaeg.h"

typedef struct OrvaMemPool OrvaMemPool;

ORVAEG_BEGIN_DECLS

typedef enum {
	/* Mach-O text: ".bss" becomes ".data", no subsections, "L" local labels. */
	ORVA_IMG_WRITER_DESIGNED = 0,
	/* GNU as for i386 ELF: ".text N", ".rodata" subsections, ".data.rel.ro", ".L" local labels. */
	ORVA_IMG_WRITER_ELF = 1,
} OrvaImgWriterFlavour;

/* Kind of data line that is open. */
enum {
	ORVA_IMG_WRITER_MODE_NONE = 0,
	ORVA_IMG_WRITER_MODE_BYTE = 1,
	ORVA_IMG_WRITER_MODE_WORD = 2,
	ORVA_IMG_WRITER_MODE_LONG = 3,
};

#define ORVA_IMG_WRITER_STACK_DEPTH 16

typedef struct _OrvaImageWriter {
	OrvaMemPool *mempool;
	gboolean use_bin_writer;
	const char *current_section;
	int current_subsection;
	const char *section_stack [ORVA_IMG_WRITER_STACK_DEPTH];
	int subsection_stack [ORVA_IMG_WRITER_STACK_DEPTH];
	int stack_pos;
	FILE *fp;
	int mode;
	int col_count;
	int label_gen;
	OrvaImgWriterFlavour flavour;
} OrvaImageWriter;

/* The flavour is fixed for the writer's life. */
OrvaImageWriter *img_writer_create (FILE *fp, gboolean use_bin_writer, OrvaImgWriterFlavour flavour);
void img_writer_destroy (OrvaImageWriter *w);

void img_writer_emit_start (OrvaImageWriter *w);
void img_writer_emit_section_change (OrvaImageWriter *w, const char *section_name, int subsection_index);
void img_writer_emit_push_section (OrvaImageWriter *w, const char *section_name, int subsection);
void img_writer_emit_pop_section (OrvaImageWriter *w);
void img_writer_emit_global (OrvaImageWriter *w, const char *name, gboolean func);
void img_writer_emit_local_symbol (OrvaImageWriter *w, const char *name, const char *end_label, gboolean func);
void img_writer_emit_symbol_size (OrvaImageWriter *w, const char *start_symbol, const char *end_label);
void img_writer_emit_label (OrvaImageWriter *w, const char *name);
void img_writer_emit_bytes (OrvaImageWriter *w, const guint8 *buf, int size);
void img_writer_emit_byte (OrvaImageWriter *w, guint8 val);
/* Written escaped: the bytes that reach the image are exactly the text's. */
void img_writer_emit_string (OrvaImageWriter *w, const char *value);
void img_writer_emit_line (OrvaImageWriter *w);
void img_writer_emit_alignment (OrvaImageWriter *w, int size);
void img_writer_emit_pointer_unaligned (OrvaImageWriter *w, const char *target);
void img_writer_emit_pointer (OrvaImageWriter *w, const char *target);
void img_writer_emit_int16 (OrvaImageWriter *w, int value);
void img_writer_emit_int32 (OrvaImageWriter *w, int value);
void img_writer_emit_symbol_diff (OrvaImageWriter *w, const char *end, const char *start, int offset);
void img_writer_emit_zero_bytes (OrvaImageWriter *w, int num);
void img_writer_emit_unset_mode (OrvaImageWriter *w);
/* Closes the output file. */
int img_writer_emit_writeout (OrvaImageWriter *w);

FILE *img_writer_get_fp (OrvaImageWriter *w);
const char *img_writer_get_temp_label_prefix (OrvaImageWriter *w);
/* The prefix of global symbol names in the flavour's object format. */
const char *img_writer_get_global_prefix (OrvaImageWriter *w);
gboolean img_writer_subsections_supported (OrvaImageWriter *w);
gboolean bin_writer_supported (void);

/* Only a binary object writer could do these; each stops the process. */
void img_writer_set_section_addr (OrvaImageWriter *w, guint64 addr);
void img_writer_emit_reloc (OrvaImageWriter *w, int reloc_type, const char *symbol, int addend);
guint8 *img_writer_get_output (OrvaImageWriter *w, guint32 *size);

ORVAEG_END_DECLS

#endif
