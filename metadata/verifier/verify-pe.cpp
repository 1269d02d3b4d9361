/*
 * verify-pe.cpp: the first two passes of the metadata verifier. The PE pass walks the container
 * (MS-DOS and PE headers, sections, data directories, import and resource directories) before
 * the loader reads any of it; the CLI pass checks the CLI header, the metadata root, the stream
 * headers and the tables stream's header before the loader lays out the tables. Both stop at the
 * first error, and no read leaves the image.
 */
#include <string.h>

#include "metadata/loader/metadata-internals.h"
#include "metadata/verifier/verify-internals.h"

namespace {

const guint32 INVALID_OFFSET = 0xFFFFFFFFu;

// Data directory slots that the PE pass names. Apart from the certificate slot, which is skipped,
// any slot not listed here must be zero.
enum {
	IMPORT_TABLE_IDX = 1,
	RESOURCE_TABLE_IDX = 2,
	CERTIFICATE_TABLE_IDX = 4,
	RELOCATION_TABLE_IDX = 5,
	DEBUG_TABLE_IDX = 6,
	IAT_IDX = 12,
	CLI_HEADER_IDX = 14,
};

// The order has to match the names array in verify_cli_header and the ORVA_VERIFY_STREAM values,
// because all of them index metadata_streams.
enum { STREAM_STRINGS, STREAM_US, STREAM_BLOB, STREAM_GUID, STREAM_TABLES, STREAM_COUNT };

inline guint32
rd16 (const char *p)
{
	const guint8 *b = (const guint8 *) p;
	return b [0] | (b [1] << 8);
}

inline guint32
rd32 (const char *p)
{
	const guint8 *b = (const guint8 *) p;
	// Bytes are read as unsigned and in little-endian order, whatever the host. The top byte is
	// widened first, since shifting a promoted int into its sign bit would be wrong.
	return b [0] | (b [1] << 8) | (b [2] << 16) | ((guint32) b [3] << 24);
}

/* True when [offset, offset + len) lies inside the image's bytes. */
inline bool
fits (OrvaMetaVerifyContext *ctx, guint64 offset, guint64 len)
{
	// Comparing with the remaining space avoids a sum that could wrap. With size 100, offset 98
	// and len 4, only 2 bytes remain and the test fails.
	return offset <= ctx->size && len <= ctx->size - offset;
}

/* The file offset of an RVA, by the stage's section table, or INVALID_OFFSET. */
guint32
translate_rva (OrvaMetaVerifyContext *ctx, guint32 rva)
{
	// The PE pass runs on the section copies in the context; later stages use the loader's own
	// mapping.
	if (ctx->stage != ORVA_VERIFY_STAGE_PE)
		return orva_cli_rva_image_map (ctx->image, rva);
	for (guint32 i = 0; i < ctx->section_count; i++) {
		const OrvaVerifySection &s = ctx->sections [i];
		// The upper bound is inclusive, so an RVA just past the section still translates. Callers
		// therefore test the length they need with fits before reading.
		if (rva >= s.virtual_address && (guint64) rva <= (guint64) s.virtual_address + s.virtual_size) {
			guint64 offset = (guint64) (rva - s.virtual_address) + s.raw_data_offset;
			return offset < ctx->size ? (guint32) offset : INVALID_OFFSET;
		}
	}
	return INVALID_OFFSET;
}

/* Whether [rva, rva + size] lies in one section of the stage's table; a range that wraps never does. */
bool
range_in_section (OrvaMetaVerifyContext *ctx, guint32 rva, guint32 size)
{
	// The sum is taken in 64 bits so that a range passing the 32-bit limit is seen instead of
	// wrapping to a small end.
	guint64 end = (guint64) rva + size;
	if (end > 0xFFFFFFFFu)
		return false;
	if (ctx->stage == ORVA_VERIFY_STAGE_PE) {
		for (guint32 i = 0; i < ctx->section_count; i++) {
			const OrvaVerifySection &s = ctx->sections [i];
			if (s.virtual_address <= rva && end <= (guint64) s.virtual_address + s.virtual_size)
				return true;
		}
		return false;
	}
	// Here the limit is the raw size at offset 16 of the section header, whereas the PE stage uses
	// the virtual size.
	const OrvaCLIImageInfo *info = ctx->image->image_info;
	for (int i = 0; i < info->cli_section_count; i++) {
		const char *sect = (const char *) info->cli_section_tables [i];
		guint32 va = rd32 (sect + 12), raw_size = rd32 (sect + 16);
		if (va <= rva && end <= (guint64) va + raw_size)
			return true;
	}
	return false;
}

/* At most 11 bytes of the file from an offset, for the messages that show what was found. */
void
copy_shown_bytes (OrvaMetaVerifyContext *ctx, guint32 offset, char out [12])
{
	// The buffer is cleared and at most 11 of its 12 bytes are filled, so the text always ends in
	// a null even when the file bytes hold none.
	memset (out, 0, 12);
	if (offset < ctx->size)
		memcpy (out, ctx->data + offset, MIN ((guint32) 11, ctx->size - offset));
}

// Follows the first word of an import table to its Hint/Name entry and requires one of the two
// runtime entry points. Later words of the table are not read.
void
verify_hint_name_table (OrvaMetaVerifyContext *ctx, guint32 rva, const char *table_name)
{
	guint32 offset = translate_rva (ctx, rva);
	/* The table itself was bounded by its caller's section test; the word is read only when it fits. */
	if (offset == INVALID_OFFSET || !fits (ctx, offset, 4)) {
		orva_verifier_add_error (ctx, "Invalid %s rva %x", table_name, rva);
		return;
	}
	guint32 hint_rva = rd32 (ctx->data + offset);
	// 14 bytes are a 2-byte hint, the 11 characters of either name and the closing null.
	if (!range_in_section (ctx, hint_rva, 14)) {
		orva_verifier_add_error (ctx, "Invalid Hint/Name rva %d for %s", hint_rva, table_name);
		return;
	}
	guint32 hint = translate_rva (ctx, hint_rva);
	if (hint == INVALID_OFFSET || !fits (ctx, (guint64) hint, 14)) {
		orva_verifier_add_error (ctx, "Invalid Hint/Name rva %d for %s", hint_rva, table_name);
		return;
	}
	const char *name = ctx->data + hint + 2;
	// Comparing 12 bytes includes the null, so a longer name that merely starts the same way is
	// refused.
	if (memcmp (name, "_CorExeMain", 12) != 0 && memcmp (name, "_CorDllMain", 12) != 0) {
		char shown [12];
		copy_shown_bytes (ctx, hint + 2, shown);
		orva_verifier_add_error (ctx, "Invalid Hint / Name: '%s'", shown);
	}
}

// The caller must already have shown that count headers of 40 bytes fit after table, as nothing is
// checked here.
void
load_section_table (OrvaMetaVerifyContext *ctx, guint32 table, guint32 count)
{
	ctx->section_count = count;
	ctx->sections = count ? (OrvaVerifySection *) orvaeg_malloc0 (count * sizeof (OrvaVerifySection)) : NULL;
	for (guint32 i = 0; i < count; i++) {
		const char *h = ctx->data + table + i * 40;
		OrvaVerifySection &s = ctx->sections [i];
		s.virtual_size = rd32 (h + 8);
		s.virtual_address = rd32 (h + 12);
		s.raw_data_offset = rd32 (h + 20);
		s.relocations_offset = rd32 (h + 24);
		s.relocation_count = (guint16) rd16 (h + 32);
	}
}

bool
verify_sections (OrvaMetaVerifyContext *ctx, guint32 table)
{
	for (guint32 i = 0; i < ctx->section_count; i++) {
		const char *h = ctx->data + table + i * 40;
		guint32 vsize = rd32 (h + 8), raw_size = rd32 (h + 16), raw_offset = rd32 (h + 20);
		guint32 relocs = rd32 (h + 24), nrelocs = rd16 (h + 32), flags = rd32 (h + 36);
		// The order matters: raw_offset is shown to be below the file size before it is subtracted
		// from it. A section that passes has its whole virtual range backed by file bytes, because
		// vsize is at most raw_size and raw_size fits.
		if (raw_offset == 0)
			orva_verifier_add_error (ctx, "Metadata verifier doesn't handle sections with intialized data only");
		else if (raw_offset >= ctx->size)
			orva_verifier_add_error (ctx, "Invalid PointerToRawData %x points beyond EOF", raw_offset);
		else if (vsize > ctx->size - raw_offset)
			orva_verifier_add_error (ctx, "Invalid VirtualSize points beyond EOF");
		else if (raw_size < vsize)
			orva_verifier_add_error (ctx, "Metadata verifier doesn't handle sections with SizeOfRawData < VirtualSize");
		else if (raw_size > ctx->size - raw_offset)
			orva_verifier_add_error (ctx, "Invalid SizeOfRawData %x points beyond EOF", raw_size);
		else if (relocs || nrelocs)
			orva_verifier_add_error (ctx, "Metadata verifier doesn't handle section relocation");
		else if (flags == 0 || (flags & 0x01FFFF1Fu))
			orva_verifier_add_error (ctx, "Invalid section flags %x", flags);
		if (!ctx->valid)
			return false;
	}
	return true;
}

// Checks the directory pairs and records them with their file offsets for the import and resource
// checks. All 16 slots are read whatever count the header gives; the fixed 224-byte optional
// header has room for them, 96 + 16 * 8.
bool
verify_data_dirs (OrvaMetaVerifyContext *ctx, guint32 dirs)
{
	for (int i = 0; i < 16; i++) {
		// In the PE format this slot holds a file offset and not an RVA, so the section test would
		// not apply to it.
		if (i == CERTIFICATE_TABLE_IDX)
			continue;
		guint32 rva = rd32 (ctx->data + dirs + i * 8), size = rd32 (ctx->data + dirs + i * 8 + 4);
		if ((rva || size) && i != IMPORT_TABLE_IDX && i != RESOURCE_TABLE_IDX && i != RELOCATION_TABLE_IDX &&
		        i != DEBUG_TABLE_IDX && i != IAT_IDX && i != CLI_HEADER_IDX) {
			orva_verifier_add_error (ctx, "Invalid data directory %d", i);
			return false;
		}
		// A zero RVA means the directory is absent, and its size is then not tested against the
		// sections.
		if (rva && !range_in_section (ctx, rva, size)) {
			orva_verifier_add_error (ctx, "Invalid data directory %d rva/size pair %x/%x", i, rva, size);
			return false;
		}
		ctx->data_dirs [i].rva = rva;
		ctx->data_dirs [i].size = size;
		ctx->data_dirs [i].translated_offset = translate_rva (ctx, rva);
	}
	return true;
}

/* An import directory that maps to no file offset (an empty one, above all) has no entry to read
 * and is skipped, as an empty resource directory is. */
void
verify_import_table (OrvaMetaVerifyContext *ctx)
{
	const OrvaVerifyDataDir &it = ctx->data_dirs [IMPORT_TABLE_IDX];
	if (it.translated_offset == INVALID_OFFSET)
		return;
	// 40 bytes hold two 20-byte descriptors: the single import and the empty one that ends the
	// list. Only the first is read.
	if (it.size < 40) {
		orva_verifier_add_error (ctx, "Import table size %d is smaller than 40", it.size);
		return;
	}
	/* The directory lies in a section, but sections may overlap: read the entry only when it fits. */
	if (!fits (ctx, it.translated_offset, 20)) {
		orva_verifier_add_error (ctx, "Invalid data directory %d rva/size pair %x/%x", IMPORT_TABLE_IDX, it.rva, it.size);
		return;
	}
	const char *entry = ctx->data + it.translated_offset;
	guint32 ilt_rva = rd32 (entry), name_rva = rd32 (entry + 12), iat_rva = rd32 (entry + 16);

	// 8 bytes cover one 4-byte lookup entry and its zero terminator.
	if (ilt_rva && !range_in_section (ctx, ilt_rva, 8)) {
		orva_verifier_add_error (ctx, "Invalid Import Lookup Table rva %x", ilt_rva);
		return;
	}
	if (name_rva && !range_in_section (ctx, name_rva, 12)) {
		orva_verifier_add_error (ctx, "Invalid Import Table Name rva %x", name_rva);
		return;
	}
	if (iat_rva) {
		if (!range_in_section (ctx, iat_rva, 8)) {
			orva_verifier_add_error (ctx, "Invalid Import Address Table rva %x", iat_rva);
			return;
		}
		// The import entry and the data directory describe the same address table, so they must
		// agree on its start.
		if (iat_rva != ctx->data_dirs [IAT_IDX].rva) {
			orva_verifier_add_error (ctx, "Import Address Table rva %x different from data directory entry %x",
			        iat_rva, ctx->data_dirs [IAT_IDX].rva);
			return;
		}
	}
	if (name_rva) {
		guint32 name = translate_rva (ctx, name_rva);
		if (name == INVALID_OFFSET || !fits (ctx, name, 12)) {
			orva_verifier_add_error (ctx, "Invalid Import Table Name rva %x", name_rva);
			return;
		}
		// The 12 bytes include the null, and the comparison is case-sensitive.
		if (memcmp (ctx->data + name, "mscoree.dll", 12) != 0) {
			char shown [12];
			copy_shown_bytes (ctx, name, shown);
			orva_verifier_add_error (ctx, "Invalid Import Table Name: '%s'", shown);
			return;
		}
	}
	if (ilt_rva)
		verify_hint_name_table (ctx, ilt_rva, "Import Lookup Table");
	// The second table is examined only if the first was accepted, which keeps the pass to one
	// error.
	if (ctx->valid && iat_rva)
		verify_hint_name_table (ctx, iat_rva, "Import Address Table");
}

void
verify_resources_table (OrvaMetaVerifyContext *ctx)
{
	const OrvaVerifyDataDir &it = ctx->data_dirs [RESOURCE_TABLE_IDX];
	if (!it.rva)
		return;
	if (it.size < 16) {
		orva_verifier_add_error (ctx, "Resource section is too small, must be at least 16 bytes long but it's %d long",
		        it.size);
		return;
	}
	if (it.translated_offset == INVALID_OFFSET || !fits (ctx, it.translated_offset, 16)) {
		orva_verifier_add_error (ctx, "Invalid data directory %d rva/size pair %x/%x", RESOURCE_TABLE_IDX, it.rva, it.size);
		return;
	}
	const char *table = ctx->data + it.translated_offset;
	// The two words count the named and the numbered entries. Each entry takes 8 bytes after the
	// 16-byte header, so 1 named and 2 numbered ones need 16 + 24 = 40 bytes. Only this top
	// directory is examined.
	guint32 entries = rd16 (table + 12) + rd16 (table + 14);
	if ((guint64) entries * 8 + 16 > it.size)
		orva_verifier_add_error (ctx,
		        "Resource section is too small, the number of entries (%d) doesn't fit on it's size %d", entries,
		        it.size);
}

// Each test makes the reads after it possible, so the order of the steps must be kept.
void
verify_pe_header (OrvaMetaVerifyContext *ctx)
{
	const char *d = ctx->data;
	guint32 size = ctx->size;
	// Besides covering the field at 0x3C, this minimum keeps size - 4 and size - 20 below from
	// wrapping.
	if (size < 128) {
		orva_verifier_add_error (ctx, "Not enough space for the MS-DOS header");
		return;
	}
	if (d [0] != 'M' || d [1] != 'Z') {
		orva_verifier_add_error (ctx, "Invalid MS-DOS watermark");
		return;
	}
	guint32 lfanew = rd32 (d + 0x3C);
	if (lfanew > size - 4) {
		orva_verifier_add_error (ctx, "MS-DOS lfanew offset points to outside of the file");
		return;
	}
	if (memcmp (d + lfanew, "PE\0\0", 4) != 0) {
		orva_verifier_add_error (ctx, "Invalid PE header watermark");
		return;
	}
	if (lfanew + 4 > size - 20) {
		orva_verifier_add_error (ctx, "File with truncated pe header");
		return;
	}
	const char *coff = d + lfanew + 4;
	if (rd16 (coff) != 0x14C) {
		orva_verifier_add_error (ctx, "Invalid PE header Machine value");
		return;
	}
	guint32 nsections = rd16 (coff + 2), opt_size = rd16 (coff + 16);
	// 24 is the 4-byte signature plus the 20-byte COFF header.
	guint64 opt = (guint64) lfanew + 24;
	// Two bytes are enough to read the magic; the exact size is tested once the format is known,
	// so PE32+ gets its own message.
	if (opt_size < 2 || !fits (ctx, opt, opt_size)) {
		orva_verifier_add_error (ctx, "Invalid PE optional header size");
		return;
	}
	guint32 magic = rd16 (d + opt);
	if (magic == 0x20B) {
		orva_verifier_add_error (ctx, "Metadata verifier doesn't handle PE32+");
		return;
	}
	if (magic != 0x10B) {
		orva_verifier_add_error (ctx, "Invalid optional header magic %d", magic);
		return;
	}
	// The fixed offsets 32, 36, 92 and 96 used below rely on this exact size.
	if (opt_size != 224) {
		orva_verifier_add_error (ctx, "Invalid optional header size %d", opt_size);
		return;
	}
	guint32 section_alignment = rd32 (d + opt + 32), file_alignment = rd32 (d + opt + 36);
	if (section_alignment != 0x2000) {
		orva_verifier_add_error (ctx, "Invalid Section Aligmnent %x", section_alignment);
		return;
	}
	if (file_alignment != 0x200 && file_alignment != 0x1000) {
		orva_verifier_add_error (ctx, "Invalid file Aligmnent %x", file_alignment);
		return;
	}
	guint32 ndirs = rd32 (d + opt + 92);
	if (ndirs > 16) {
		orva_verifier_add_error (ctx, "Too many data directories %x", ndirs);
		return;
	}
	// 248 is 24 bytes of headers plus the 224 of the optional header. That header was shown to
	// fit, so size - table cannot wrap.
	guint32 table = lfanew + 248;
	if ((guint64) nsections * 40 > size - table) {
		orva_verifier_add_error (ctx, "Invalid PE optional header size");
		return;
	}
	// The table must be loaded before the directories are checked, because range_in_section and
	// translate_rva search it in this stage.
	load_section_table (ctx, table, nsections);
	if (!verify_sections (ctx, table))
		return;
	if (!verify_data_dirs (ctx, (guint32) opt + 96))
		return;
	verify_import_table (ctx);
	if (ctx->valid)
		verify_resources_table (ctx);
}

/* The CLI header, metadata root, stream headers and the tables stream's header. */
void
verify_cli_header (OrvaMetaVerifyContext *ctx)
{
	// Uses the header the loader has stored in image_info, so that must be filled in first. The
	// directories start at 120, which is 24 + 96, and the CLI pair is at 120 + 14 * 8 = 232.
	const guint8 *pe = ctx->image->image_info->pe_header;
	guint32 cli_rva = rd32 ((const char *) pe + 120 + CLI_HEADER_IDX * 8);
	guint32 cli_size = rd32 ((const char *) pe + 120 + CLI_HEADER_IDX * 8 + 4);
	if (!cli_rva) {
		orva_verifier_add_error (ctx, "CLI header missing");
		return;
	}
	if (cli_size != 72) {
		orva_verifier_add_error (ctx, "Invalid cli header size in data directory %d must be 72", cli_size);
		return;
	}
	/* A successful PE pass makes the header translate; checked again so no read leaves the image. */
	guint32 cli = translate_rva (ctx, cli_rva);
	if (cli == INVALID_OFFSET || !fits (ctx, cli, 72)) {
		orva_verifier_add_error (ctx, "CLI header missing");
		return;
	}
	const char *h = ctx->data + cli;
	if (rd32 (h) != 72) {
		orva_verifier_add_error (ctx, "Invalid cli header size %d must be 72", rd32 (h));
		return;
	}
	guint32 md_rva = rd32 (h + 8), md_size = rd32 (h + 12), flags = rd32 (h + 16);
	if (!range_in_section (ctx, md_rva, md_size)) {
		orva_verifier_add_error (ctx, "Invalid medatata section rva/size pair %x/%x", md_rva, md_size);
		return;
	}
	if (!md_rva || !md_size) {
		orva_verifier_add_error (ctx, "Missing medatata section in the CLI header");
		return;
	}
	// Only bits 0, 1, 3 and 16 may be set; the mask covers all the others.
	if (flags & 0xFFFEFFF4u) {
		orva_verifier_add_error (ctx, "Invalid CLI header flags");
		return;
	}
	// The six pairs fill the header from byte 24 to its end at 72. Only the first two may be
	// non-zero, and for the rest even a size without an RVA is refused.
	for (int i = 0; i < 6; i++) {
		guint32 rva = rd32 (h + 24 + i * 8), size = rd32 (h + 28 + i * 8);
		if (rva && !range_in_section (ctx, rva, size)) {
			orva_verifier_add_error (ctx, "Invalid cli section %i rva/size pair %x/%x", i, rva, size);
			return;
		}
		if ((rva || size) && i > 1) {
			orva_verifier_add_error (ctx, "Metadata verifier doesn't support cli header section %d", i);
			return;
		}
	}

	guint32 root = translate_rva (ctx, md_rva);
	if (root == INVALID_OFFSET || !fits (ctx, root, md_size)) {
		orva_verifier_add_error (ctx, "Invalid medatata section rva/size pair %x/%x", md_rva, md_size);
		return;
	}
	const guint64 root_end = (guint64) root + md_size;
	if (md_size < 20) {
		orva_verifier_add_error (ctx,
		        "Metadata root section is too small %d (at least 20 bytes required for initial decoding)", md_size);
		return;
	}
	guint32 signature = rd32 (ctx->data + root);
	if (signature != 0x424A5342) {
		orva_verifier_add_error (ctx, "Invalid metadata signature, expected 0x424A5342 but got %08x", signature);
		return;
	}
	// The version text starts at 16 and its length is stored at 12. The end is rounded up to a
	// multiple of four as a file offset: root 768 and length 10 give 797 before masking and 796
	// after it. The sum is 64-bit so that a huge length cannot wrap back into range.
	guint64 flags_at = ((guint64) root + 16 + rd32 (ctx->data + root + 12) + 3) & ~(guint64) 3;
	if (flags_at > 0xFFFFFFFFu || md_size < 4 || flags_at + 4 > root_end) {
		orva_verifier_add_error (ctx,
		        "Metadata root section is too small %d (at least %d bytes required for flags decoding)", md_size,
		        (int) (flags_at - root + 4));
		return;
	}
	guint32 nstreams = rd16 (ctx->data + flags_at + 2);
	if (nstreams < 2) {
		orva_verifier_add_error (ctx, "Metadata root section must have at least 2 streams (#~ and #GUID)");
		return;
	}

	static const char *const names [STREAM_COUNT] = { "#Strings", "#US", "#Blob", "#GUID", "#~" };
	bool seen [STREAM_COUNT] = {};
	guint64 header = flags_at + 4;
	// Header positions are known only by walking, since each name has its own length.
	for (guint32 k = 0; k < nstreams; k++) {
		if (md_size < 8 || header + 8 > root_end) {
			orva_verifier_add_error (ctx,
			        "Metadata root section is too small for initial decode of stream header %d, missing %d bytes", k,
			        (int) (header - root + 9));
			return;
		}
		guint32 offset = rd32 (ctx->data + header), size = rd32 (ctx->data + header + 4);
		// Stream offsets count from the metadata root. The sum becomes a file offset, and that is
		// what metadata_streams keeps.
		guint64 start = (guint64) root + offset;
		if (start > 0xFFFFFFFFu || size > md_size || start + size > root_end) {
			orva_verifier_add_error (ctx, "Invalid stream header %d offset/size pair %x/%x", k, (guint32) start, size);
			return;
		}
		guint64 name = header + 8;
		guint32 len = 0;
		for (;; len++) {
			// The null may stand at index 32 at the latest, so 32 characters pass. The end of the
			// root is tested before each byte is read.
			if (len == 33) {
				orva_verifier_add_error (ctx, "Metadata stream header %d name larger than 32 bytes", k);
				return;
			}
			if (name + len >= root_end) {
				orva_verifier_add_error (ctx, "Metadata root section is too small to decode stream header %d name", k);
				return;
			}
			if (!ctx->data [name + len])
				break;
		}
		// A name that matches none of the five is passed over without an error. The loop above has
		// found the null, so strcmp stops inside the root.
		for (int s = 0; s < STREAM_COUNT; s++) {
			if (strcmp (ctx->data + name, names [s]) != 0)
				continue;
			if (seen [s]) {
				orva_verifier_add_error (ctx, "Duplicated metadata stream header %s", names [s]);
				return;
			}
			seen [s] = true;
			ctx->metadata_streams [s].offset = (guint32) start;
			ctx->metadata_streams [s].size = size;
		}
		// Steps over the null and rounds up to four. A "#~" name at offset 100 gives 106 before
		// masking, and the next header is at 104.
		header = (name + len + 1 + 3) & ~(guint64) 3;
	}
	// Only the tables and GUID streams are required to be present and not empty; the other three
	// may be missing, leaving their records as they were initialised.
	if (!seen [STREAM_TABLES] || !ctx->metadata_streams [STREAM_TABLES].size) {
		orva_verifier_add_error (ctx, "Metadata #~ stream missing");
		return;
	}
	if (!seen [STREAM_GUID] || !ctx->metadata_streams [STREAM_GUID].size) {
		orva_verifier_add_error (ctx, "Metadata guid stream missing");
		return;
	}

	const char *ts = ctx->data + ctx->metadata_streams [STREAM_TABLES].offset;
	guint32 tsize = ctx->metadata_streams [STREAM_TABLES].size;
	if (tsize < 24) {
		orva_verifier_add_error (ctx, "Table schemata size (%d) too small to for initial decoding (requires 24 bytes)",
		        tsize);
		return;
	}
	gint8 major = (gint8) ts [4], minor = (gint8) ts [5];
	guint8 heap_sizes = (guint8) ts [6];
	if (major != 1 && major != 2) {
		orva_verifier_add_error (ctx, "Invalid table schemata major version %d, expected 2", major);
		return;
	}
	if (minor != 0) {
		orva_verifier_add_error (ctx, "Invalid table schemata minor version %d, expected 0", minor);
		return;
	}
	// Each of the three low bits belongs to one heap and tells whether indexes into it are wide.
	if (heap_sizes >= 8) {
		orva_verifier_add_error (ctx, "Invalid table schemata heap sizes 0x%02x, only bits 0, 1 and 2 can be set",
		        heap_sizes);
		return;
	}
	// Bit t is set when table t is present. The two halves are joined in 64 bits, and the 1
	// shifted below is widened too, as t runs past 31.
	guint64 valid = rd32 (ts + 8) | ((guint64) rd32 (ts + 12) << 32);
	guint32 present = 0;
	for (int t = 0; t < 64; t++) {
		if (!(valid & ((guint64) 1 << t)))
			continue;
		if (t == 0x03 || t == 0x05 || t == 0x07 || t == 0x13 || t == 0x16) {
			orva_verifier_add_error (ctx, "The metadata verifier doesn't support MS specific table %x", t);
			return;
		}
		if (t == 0x1E || t == 0x1F || t >= 0x2D) {
			orva_verifier_add_error (ctx, "Invalid table %x", t);
			return;
		}
		present++;
	}
	// Row counts follow the 24-byte header, 4 bytes for each present table, so 10 tables need 64
	// bytes. This must hold before the loop below reads them.
	if (tsize < 24 + 4 * present) {
		orva_verifier_add_error (ctx,
		        "Table schemata size (%d) too small to for decoding row counts (requires %d bytes)", tsize,
		        24 + 4 * present);
		return;
	}
	const char *count = ts + 24;
	// The counts are packed without gaps, so the cursor advances only for tables whose bit is set.
	for (int t = 0; t < 64; t++) {
		if (!(valid & ((guint64) 1 << t)))
			continue;
		guint32 rows = rd32 (count);
		count += 4;
		// A metadata token keeps the row in its low 24 bits, so 0xFFFFFF is the highest row it can
		// name.
		if (rows >= 0x1000000) {
			orva_verifier_add_error (ctx, "Invalid Table %d row count: %d. Orva only supports 16777215 rows", t, rows);
			return;
		}
	}
}

} // namespace

// With no error_list the messages are not collected, but the result still tells whether the image
// passed.
extern "C" gboolean
orva_verifier_verify_pe_data (OrvaImage *image, OrvaegSList **error_list)
{
	if (!orva_verifier_is_enabled_for_image (image))
		return TRUE;
	OrvaMetaVerifyContext ctx;
	orva_verifier_context_init (&ctx, image, error_list != NULL, ORVA_VERIFY_STAGE_PE);
	verify_pe_header (&ctx);
	return orva_verifier_context_finish (&ctx, error_list);
}

// The stage given here makes RVA lookups use the loader's section tables, so this pass has to
// follow the loading of the PE headers.
extern "C" gboolean
orva_verifier_verify_cli_data (OrvaImage *image, OrvaegSList **error_list)
{
	if (!orva_verifier_is_enabled_for_image (image))
		return TRUE;
	OrvaMetaVerifyContext ctx;
	orva_verifier_context_init (&ctx, image, error_list != NULL, ORVA_VERIFY_STAGE_CLI);
	verify_cli_header (&ctx);
	return orva_verifier_context_finish (&ctx, error_list);
}
