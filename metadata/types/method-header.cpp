/*
 * method-header.cpp: parsing of tiny and fat IL method headers, their data sections and
 * exception clauses, and the local variable signature.
 */
#include "metadata/types/method-header.h"

#include "metadata/types/class-internals.h"
#include "metadata/types/method-records.h"
#include "metadata/verifier/verify-internals.h"
#include "metadata/types/type-records-internal.h"

// Turns the bytes of an IL method body into one heap block that holds the fixed record, the local
// types and the exception clauses. A tiny body is finished after its first byte. A fat one has its
// sizes checked, its local signature located and its data sections walked before the block is
// allocated, because the counts of locals and clauses fix the block's size. The caller owns a
// parsed header and gives it back with orva_metadata_free_mh, while the code pointer leads into
// the image. The summary function reads size and clause presence straight from the bytes and
// builds no header.
enum {
	METHOD_HEADER_FORMAT_MASK = 3,
	METHOD_HEADER_TINY_FORMAT = 2,
	METHOD_HEADER_FAT_FORMAT = 3,
	METHOD_HEADER_MORE_SECTS = 0x08,
	METHOD_HEADER_INIT_LOCALS = 0x10,
	METHOD_HEADER_SECTION_EHTABLE = 0x01,
	METHOD_HEADER_SECTION_FAT_FORMAT = 0x40,
	METHOD_HEADER_SECTION_MORE_SECTS = 0x80,
	LOCAL_SIG = 0x07,
	MAX_CLAUSES = 0x7fff /* the record keeps the count in 15 bits */
};

// Assembles the value byte by byte, low byte first, since a small clause keeps its handler offset
// at the odd position 5. The bytes 34 12 give 0x1234.
static inline guint16
read16 (const unsigned char *p)
{
	return (guint16) (p [0] | (p [1] << 8));
}

static inline guint32
read32 (const unsigned char *p)
{
	return (guint32) p [0] | ((guint32) p [1] << 8) | ((guint32) p [2] << 16) | ((guint32) p [3] << 24);
}

// Rounds the address itself up to a multiple of four: 0x1001 becomes 0x1004, and 0x1004 stays as
// it is.
static const unsigned char *
align4 (const unsigned char *p)
{
	return (const unsigned char *) (((uintptr_t) p + 3) & ~(uintptr_t) 3);
}

// Matches the allocation made by the parser, where the clauses follow the locals. The copy that
// inflate_header makes keeps its clauses in a second allocation.
guint32
orva_method_header_block_size (const OrvaMethodHeader *header)
{
	return sizeof (OrvaMethodHeader) + header->num_locals * sizeof (OrvaType *) +
	        header->num_clauses * sizeof (OrvaExceptionClause);
}

// The sum is taken in 64 bits, so offset 0xffffffff with length 2 is refused and does not wrap
// round to 1. A range may end exactly at code_size.
static gboolean
range_in_code (guint32 offset, guint32 len, guint32 code_size)
{
	return (guint64) offset + len <= code_size;
}

/* Decodes one exception table; FALSE when a clause lies outside the code or the table outside
 * the image. */
static gboolean
parse_clauses (OrvaImage *image, const unsigned char *p, const unsigned char *end,
        gboolean is_fat, guint32 len, guint32 code_size,
        OrvaExceptionClause **result, guint32 *count)
{
	guint32 clause_size = is_fat ? 24 : 12;
	// len includes the four header bytes, which the division drops: a small table with one clause
	// has length 16, and 16 / 12 is 1; a fat one has 28, and 28 / 24 is 1.
	guint32 n = is_fat ? len / 24 : len / 12;
	const unsigned char *data = p + 4;
	*result = NULL;
	*count = 0;
	if (n > MAX_CLAUSES || n * clause_size > orva_sig_remaining ((const char *) data, (const char *) end))
		return FALSE;
	// A table without clauses is valid and yields a NULL array with a count of zero.
	if (!n)
		return TRUE;
	OrvaExceptionClause *clauses =
	        (OrvaExceptionClause *) orvaeg_malloc0 (n * sizeof (OrvaExceptionClause));
	for (guint32 i = 0; i < n; i++) {
		OrvaExceptionClause *ec = &clauses [i];
		const unsigned char *c = data + i * clause_size;
		guint32 tok_or_filter;
		if (is_fat) {
			ec->flags = read32 (c);
			ec->try_offset = read32 (c + 4);
			ec->try_len = read32 (c + 8);
			ec->handler_offset = read32 (c + 12);
			ec->handler_len = read32 (c + 16);
			tok_or_filter = read32 (c + 20);
		} else {
			// The small layout packs a clause into 12 bytes: two-byte flags and offsets, one-byte
			// lengths, and the four-byte token or filter offset last.
			ec->flags = read16 (c);
			ec->try_offset = read16 (c + 2);
			ec->try_len = c [4];
			ec->handler_offset = read16 (c + 5);
			ec->handler_len = c [7];
			tok_or_filter = read32 (c + 8);
		}
		if (!range_in_code (ec->try_offset, ec->try_len, code_size) ||
		        !range_in_code (ec->handler_offset, ec->handler_len, code_size))
			goto bad;
		// A filter offset has to name a byte of the code, so code_size itself is refused here,
		// although a range may end there. Finally and fault clauses leave the union zeroed.
		if (ec->flags == ORVA_EXCEPTION_CLAUSE_FILTER) {
			if (tok_or_filter >= code_size)
				goto bad;
			ec->data.filter_offset = tok_or_filter;
		} else if (ec->flags == ORVA_EXCEPTION_CLAUSE_NONE) {
			ec->data.catch_class = tok_or_filter ? orva_class_get (image, tok_or_filter) : NULL;
			/* A catch type that does not load refuses the body; the loader error stays
             * pending for the compile, which raises it. */
			if (tok_or_filter && !ec->data.catch_class)
				goto bad;
		}
	}
	*result = clauses;
	*count = n;
	return TRUE;
// The outputs still hold NULL and 0 at this point, so the caller has nothing to free after a
// failure.
bad:
	orvaeg_g_free (clauses);
	return FALSE;
}

// ptr must point at a body inside the image. The result is NULL for a malformed body, and
// otherwise a transient header whose types are parsed against container, which may be NULL.
OrvaMethodHeader *
orva_metadata_parse_mh_full (OrvaImage *m, OrvaGenericContainer *container,
        const char *ptr)
{
	orvaeg_return_val_if_fail (ptr != NULL, NULL);
	const unsigned char *p = (const unsigned char *) ptr;
	const unsigned char *end = (const unsigned char *) orva_sig_blob_end (m, ptr);
	guint32 avail = orva_sig_remaining (ptr, (const char *) end);
	if (avail < 1)
		return NULL;

	guint8 format = p [0] & METHOD_HEADER_FORMAT_MASK;
	if (format == METHOD_HEADER_TINY_FORMAT) {
		// The upper six bits hold the size, so a tiny body has at most 63 bytes of code: 0x1E has
		// format 2 and size 7.
		guint32 code_size = p [0] >> 2;
		if (code_size > avail - 1)
			return NULL;
		OrvaMethodHeader *mh = (OrvaMethodHeader *) orvaeg_malloc0 (sizeof (OrvaMethodHeader));
		mh->code = p + 1;
		mh->code_size = code_size;
		// The tiny format has no stack field; the standard fixes the depth at 8.
		mh->max_stack = 8;
		mh->is_transient = 1;
		return mh;
	}
	if (format != METHOD_HEADER_FAT_FORMAT || avail < 12)
		return NULL;

	guint16 flags = read16 (p);
	guint16 max_stack = read16 (p + 2);
	guint32 code_size = read32 (p + 4);
	guint32 local_var_sig_tok = read32 (p + 8);
	const unsigned char *code = p + 12;
	// avail is at least 12 here, so the subtraction cannot wrap, whereas adding 12 to a huge
	// code_size could.
	if (code_size > avail - 12)
		return NULL;

	const char *locals_ptr = NULL, *locals_end = NULL;
	if (local_var_sig_tok) {
		const OrvaTableInfo *t = orva_image_get_table_info (m, ORVA_TABLE_STANDALONESIG);
		// The low 24 bits are a row number counted from 1. Row 0 wraps to 0xffffffff and is
		// refused by the comparison with the row count.
		guint32 idx = (local_var_sig_tok & 0xffffff) - 1;
		if (!t || idx >= t->rows)
			return NULL;
		guint32 blob = orva_metadata_decode_row_col (t, idx, 0);
		if (!orva_verifier_verify_standalone_signature (m, blob, NULL))
			return NULL;
		if (!orva_sig_blob_at (m, blob, &locals_ptr, &locals_end))
			return NULL;
	}

	OrvaExceptionClause *clauses = NULL;
	guint32 num_clauses = 0;
	if (flags & METHOD_HEADER_MORE_SECTS) {
		// Data sections start at the first four-byte boundary after the code, and each later one
		// at the boundary after its predecessor.
		const unsigned char *s = align4 (code + code_size);
		for (;;) {
			/* Every section has at least its four header bytes, so the walk always moves on. */
			if (orva_sig_remaining ((const char *) s, (const char *) end) < 4)
				goto fail;
			guint8 sect_flags = s [0];
			gboolean is_fat = (sect_flags & METHOD_HEADER_SECTION_FAT_FORMAT) != 0;
			// A fat section has a three-byte length, a small one a single byte: 1C 00 00 means 28,
			// the size of a fat table with one clause.
			guint32 len = is_fat ? (s [1] | (s [2] << 8) | (s [3] << 16)) : s [1];
			if (len < 4 || len > orva_sig_remaining ((const char *) s, (const char *) end))
				goto fail;
			if (sect_flags & METHOD_HEADER_SECTION_EHTABLE) {
				guint32 n;
				OrvaExceptionClause *parsed;
				if (!parse_clauses (m, s, end, is_fat, len, code_size, &parsed, &n))
					goto fail;
				// If a body has several exception tables the last one replaces the earlier ones,
				// whose array is released here.
				orvaeg_g_free (clauses);
				clauses = parsed;
				num_clauses = n;
			}
			if (!(sect_flags & METHOD_HEADER_SECTION_MORE_SECTS))
				break;
			s = align4 (s + len);
		}
	}

	{
		guint32 num_locals = 0;
		const char *lp = locals_ptr;
		if (local_var_sig_tok) {
			if (lp >= locals_end)
				goto fail;
			if (*lp != LOCAL_SIG)
				orvaeg_warning ("wrong signature for locals blob");
			lp++;
			// A local type takes at least one byte of the blob, so a count above the bytes left is
			// refused before it can size the allocation. The limit 0xffff is what num_locals can
			// hold.
			if (!orva_sig_read_value (&lp, locals_end, &num_locals) || num_locals > 0xffff ||
			        num_locals > orva_sig_remaining (lp, locals_end))
				goto fail;
		}
		guint32 size = sizeof (OrvaMethodHeader) + num_locals * sizeof (OrvaType *) +
		        num_clauses * sizeof (OrvaExceptionClause);
		OrvaMethodHeader *mh = (OrvaMethodHeader *) orvaeg_malloc0 (size);
		mh->num_locals = (guint16) num_locals;
		for (guint32 i = 0; i < num_locals; i++) {
			// The parser moves lp past the type it has read, which is where the next local starts.
			mh->locals [i] = orva_sig_parse_type (m, container, 0, TRUE, lp, locals_end, 0, &lp);
			if (!mh->locals [i]) {
				// Only the entries before i hold types; the block itself is freed separately, and
				// the shared exit then releases the temporary clauses.
				for (guint32 j = 0; j < i; j++)
					orva_metadata_free_type (mh->locals [j]);
				orvaeg_g_free (mh);
				goto fail;
			}
		}
		mh->code = code;
		mh->code_size = code_size;
		// The record keeps the depth in 15 bits, so the top bit is dropped.
		mh->max_stack = max_stack & 0x7fff;
		mh->init_locals = (flags & METHOD_HEADER_INIT_LOCALS) != 0;
		mh->is_transient = 1;
		if (num_clauses) {
			// The clauses lie directly behind the locals in the same block, so freeing the header
			// frees them too. The temporary array is copied and then released.
			mh->clauses = (OrvaExceptionClause *) ((char *) mh + sizeof (OrvaMethodHeader) +
			        num_locals * sizeof (OrvaType *));
			memcpy (mh->clauses, clauses, num_clauses * sizeof (OrvaExceptionClause));
			mh->num_clauses = num_clauses;
		}
		orvaeg_g_free (clauses);
		return mh;
	}
fail:
	orvaeg_g_free (clauses);
	return NULL;
}

OrvaMethodHeader *
orva_metadata_parse_mh (OrvaImage *m, const char *ptr)
{
	orva_loader_lock ();
	OrvaMethodHeader *res = orva_metadata_parse_mh_full (m, NULL, ptr);
	orva_loader_unlock ();
	return res;
}

// Releases only headers marked transient. A copy that an instantiated method keeps has the mark
// cleared, so a caller can pass either kind, or NULL.
void
orva_metadata_free_mh (OrvaMethodHeader *mh)
{
	if (!mh || !mh->is_transient)
		return;
	for (guint i = 0; i < mh->num_locals; i++)
		orva_metadata_free_type (mh->locals [i]);
	orvaeg_g_free (mh);
}

const unsigned char *
orva_method_header_get_code (OrvaMethodHeader *header, guint32 *code_size,
        guint32 *max_stack)
{
	if (code_size)
		*code_size = header->code_size;
	if (max_stack)
		*max_stack = header->max_stack;
	return header->code;
}

// The returned array is part of the header block and is valid only as long as the header.
OrvaType **
orva_method_header_get_locals (OrvaMethodHeader *header, guint32 *num_locals,
        gboolean *init_locals)
{
	if (num_locals)
		*num_locals = header->num_locals;
	if (init_locals)
		*init_locals = header->init_locals;
	return header->locals;
}

int
orva_method_header_get_num_clauses (OrvaMethodHeader *header)
{
	return header->num_clauses;
}

// Start with *iter NULL; afterwards it holds the address of the clause last returned. With two
// clauses the first two calls return TRUE and the third FALSE. The end leaves *iter unchanged, so
// further calls also return FALSE.
int
orva_method_header_get_clauses (OrvaMethodHeader *header, OrvaMethod *method, gpointer *iter,
        OrvaExceptionClause *clause)
{
	(void) method;
	if (!iter || !header->num_clauses)
		return FALSE;
	OrvaExceptionClause *sc;
	if (!*iter) {
		sc = header->clauses;
	} else {
		sc = (OrvaExceptionClause *) *iter;
		sc++;
		if (sc >= header->clauses + header->num_clauses)
			return FALSE;
	}
	*iter = sc;
	*clause = *sc;
	return TRUE;
}

// On FALSE the summary is left zeroed. Locals and clauses are not parsed, so TRUE does not promise
// that a full parse succeeds.
gboolean
orva_method_get_header_summary (OrvaMethod *method, OrvaMethodHeaderSummary *summary)
{
	// An instantiation has the body of its declaring method, so the walk goes down to the
	// definition.
	while (method->is_inflated)
		method = ((OrvaMethodInflated *) method)->declaring;
	memset (summary, 0, sizeof (*summary));

	if ((method->flags & METHOD_ATTRIBUTE_ABSTRACT) ||
	        (method->iflags & (METHOD_IMPL_ATTRIBUTE_CODE_TYPE_MASK | METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL)) ||
	        (method->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL))
		return FALSE;

	if (method->wrapper_type || method->is_emitted) {
		OrvaMethodHeader *header = ((OrvaMethodWrapper *) method)->header;
		if (!header)
			return FALSE;
		summary->code_size = header->code_size;
		summary->has_clauses = header->num_clauses != 0;
		return TRUE;
	}

	OrvaImage *image = method->klass->image;
	const OrvaTableInfo *t = orva_image_get_table_info (image, ORVA_TABLE_METHOD);
	guint32 row = method->token & 0xffffff;
	if (!t || row < 1 || row > t->rows)
		return FALSE;
	guint32 rva = orva_metadata_decode_row_col (t, row - 1, 0);
	if (!orva_verifier_verify_method_header (image, rva, NULL))
		return FALSE;
	const char *ptr = orva_image_rva_map (image, rva);
	if (!ptr)
		return FALSE;
	guint32 avail = orva_sig_remaining (ptr, orva_sig_blob_end (image, ptr));
	const unsigned char *p = (const unsigned char *) ptr;
	if (avail < 1)
		return FALSE;
	switch (p [0] & METHOD_HEADER_FORMAT_MASK) {
	case METHOD_HEADER_FAT_FORMAT:
		if (avail < 12)
			return FALSE;
		summary->code_size = read32 (p + 4);
		// This bit only says that data sections follow. It is also set when the exception table
		// has no clauses, so TRUE means that clauses are possible.
		summary->has_clauses = (p [0] & METHOD_HEADER_MORE_SECTS) != 0;
		return TRUE;
	case METHOD_HEADER_TINY_FORMAT:
		summary->code_size = p [0] >> 2;
		summary->has_clauses = FALSE;
		return TRUE;
	default:
		return FALSE;
	}
}
