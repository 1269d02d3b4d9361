/*
 * aot-codec.cpp: the byte-level encodings of AOT images: compressed values, the blob, offset
 * tables, hash-chained tables, direct calls and the trampoline tables. References to metadata
 * are in aot-refs.cpp.
 */
#include "mini/aot/aot-codec.h"

#include <string.h>

#include "orvaeg/orvaeg-hashtable.h"
#include "mini/aot/image-writer.h"
#include "mini/x86/x86-codegen.h"

namespace orva_aot {

// The leading bits of the first byte tell the length: 0 for one byte, 10 for two, 110 for four,
// and 0xFF for five. 0x1234, for example, becomes 0x92 0x34. The four-byte form stops below
// 0x20000000, so its first byte lies between 0xC0 and 0xDF and cannot be mistaken for the 0xFF
// marker.
guint8 *
encode_value (guint32 value, guint8 *p)
{
	if (value < 0x80) {
		*p++ = (guint8) value;
	} else if (value < 0x4000) {
		*p++ = (guint8) (0x80 | (value >> 8));
		*p++ = (guint8) value;
	} else if (value < 0x20000000) {
		*p++ = (guint8) (0xC0 | (value >> 24));
		*p++ = (guint8) (value >> 16);
		*p++ = (guint8) (value >> 8);
		*p++ = (guint8) value;
	} else {
		*p++ = 0xFF;
		*p++ = (guint8) (value >> 24);
		*p++ = (guint8) (value >> 16);
		*p++ = (guint8) (value >> 8);
		*p++ = (guint8) value;
	}
	return p;
}

guint32
decode_value (const guint8 *p, const guint8 **endp)
{
	// Undoes encode_value: the tag bits are tested from the top and masked off, so 0x92 0x34 gives
	// (0x12 << 8) | 0x34 = 0x1234. The 0xFF test must come before the four-byte form is assumed,
	// since both have the two top bits set.
	guint8 b = p [0];
	guint32 len;
	if ((b & 0x80) == 0) {
		len = b;
		p++;
	} else if ((b & 0x40) == 0) {
		len = ((guint32) (b & 0x3F) << 8) | p [1];
		p += 2;
	} else if (b != 0xFF) {
		len = ((guint32) (b & 0x1F) << 24) | ((guint32) p [1] << 16) | ((guint32) p [2] << 8) | p [3];
		p += 4;
	} else {
		len = ((guint32) p [1] << 24) | ((guint32) p [2] << 16) | ((guint32) p [3] << 8) | p [4];
		p += 5;
	}
	if (endp)
		*endp = p;
	return len;
}

int
orva_aot_value_size (guint32 value)
{
	// These limits must stay equal to those in encode_value, or the sizes computed here no longer
	// match the bytes written.
	return value < 0x80 ? 1 : value < 0x4000 ? 2 : value < 0x20000000 ? 4 : 5;
}

guint8 *
orva_aot_encode_method_index_ref (guint32 image_index, guint32 row, guint8 *p)
{
	// Index and row share one value, the index in the top byte: image 1, row 5 is 0x01000005,
	// stored as C1 00 00 05. For image 0 the top byte is zero, so small rows shrink to one or two
	// bytes.
	if (image_index < ORVA_AOT_MREF_MIN)
		return encode_value ((image_index << 24) | (row & 0xFFFFFF), p);
	// The marker travels alone in the top byte; index and row follow as two further compressed
	// values, so the index is no longer limited to eight bits.
	p = encode_value ((guint32) ORVA_AOT_MREF_LARGE_IMAGE << 24, p);
	p = encode_value (image_index, p);
	return encode_value (row & 0xFFFFFF, p);
}

// Callers get an offset and not a pointer because growing the blob may move it.
guint32
add_to_blob (OrvaAotCompile *acfg, const guint8 *data, guint32 len)
{
	if (!acfg->blob) {
		acfg->blob_capacity = 4096;
		acfg->blob = (guint8 *) orvaeg_malloc0 (acfg->blob_capacity);
		/* Offset 0 means "none", so nothing is ever stored there. */
		acfg->blob_len = 1;
	}
	if (acfg->blob_len + len > acfg->blob_capacity) {
		guint32 cap = acfg->blob_capacity;
		// Doubles until the data fits with at least one byte to spare: 4000 used bytes plus 200
		// new ones take the capacity from 4096 to 8192.
		while (acfg->blob_len + len >= cap)
			cap = cap < 4096 ? 4096 : cap * 2;
		acfg->blob = (guint8 *) orvaeg_realloc (acfg->blob, cap);
		acfg->blob_capacity = cap;
	}
	guint32 offset = acfg->blob_len;
	memcpy (acfg->blob + offset, data, len);
	acfg->blob_len += len;
	return offset;
}

guint32
orva_aot_blob_offset_once (OrvaAotCompile *acfg, OrvaegHashTable **cache, gpointer key,
        guint8 *(*encode) (OrvaAotCompile *acfg, gpointer key, guint8 *p))
{
	enum { SCRATCH = 1024 };
	if (!*cache)
		*cache = orvaeg_g_hash_table_new (NULL, NULL);
	// A lookup result of 0 means the key has not been encoded yet; storing offset + 1 keeps every
	// cached entry distinct from that. The table is made without hash or equality functions, so
	// keys are matched by pointer, and two equal but separate objects each get their own blob
	// entry.
	guint32 offset = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (*cache, key));
	if (!offset) {
		guint8 *buf = (guint8 *) orvaeg_malloc (SCRATCH);
		guint8 *end = encode (acfg, key, buf);
		// An encoding has to stay below SCRATCH bytes, as the encoder is given no limit of its
		// own.
		orvaeg_assert (end - buf < SCRATCH);
		offset = add_to_blob (acfg, buf, (guint32) (end - buf)) + 1;
		orvaeg_g_free (buf);
		orvaeg_g_hash_table_insert (*cache, key, GUINT_TO_POINTER (offset));
	}
	return offset - 1;
}

static void
put_u32 (guint8 *p, guint32 v)
{
	// memcpy lets the word sit at any alignment; the bytes are in the host's order, which get_u32
	// relies on.
	memcpy (p, &v, 4);
}

static guint32
get_u32 (const guint8 *p)
{
	guint32 v;
	memcpy (&v, p, 4);
	return v;
}

// Each group starts with a full value and continues with differences from the previous one, so a
// reader decodes at most one group. The values 100, 130, 131 become the bytes 0x64, 0x1E, 0x01. A
// falling value wraps modulo 2^32 and still decodes correctly, but its difference takes more
// bytes.
guint8 *
orva_aot_encode_offset_table (guint32 count, const guint32 *values, guint32 *len_out)
{
	guint32 ngroups = (count + ORVA_AOT_OFFSET_TABLE_GROUP - 1) / ORVA_AOT_OFFSET_TABLE_GROUP;
	/* At most five bytes per value. */
	guint8 *data = (guint8 *) orvaeg_malloc (count * 5 + 1);
	guint32 *group_starts = (guint32 *) orvaeg_malloc ((ngroups + 1) * sizeof (guint32));
	guint8 *p = data;
	guint32 prev = 0;
	for (guint32 i = 0; i < count; i++) {
		if (i % ORVA_AOT_OFFSET_TABLE_GROUP == 0) {
			group_starts [i / ORVA_AOT_OFFSET_TABLE_GROUP] = (guint32) (p - data);
			p = encode_value (values [i], p);
		} else {
			p = encode_value (values [i] - prev, p);
		}
		prev = values [i];
	}
	guint32 data_len = (guint32) (p - data);
	// Group starts only grow, so testing the last one proves that all of them fit in 16 bits.
	guint32 entry_size = ngroups > 0 && group_starts [ngroups - 1] < 65000 ? 2 : 4;
	guint32 len = 16 + ngroups * entry_size + data_len;
	guint8 *out = (guint8 *) orvaeg_malloc (len);
	put_u32 (out, count);
	put_u32 (out + 4, ORVA_AOT_OFFSET_TABLE_GROUP);
	put_u32 (out + 8, ngroups);
	put_u32 (out + 12, entry_size);
	guint8 *q = out + 16;
	for (guint32 g = 0; g < ngroups; g++) {
		if (entry_size == 2) {
			guint16 v = (guint16) group_starts [g];
			memcpy (q, &v, 2);
		} else {
			put_u32 (q, group_starts [g]);
		}
		q += entry_size;
	}
	memcpy (q, data, data_len);
	orvaeg_g_free (data);
	orvaeg_g_free (group_starts);
	*len_out = len;
	return out;
}

guint32
emit_offset_table (OrvaAotCompile *acfg, guint32 count, const guint32 *values)
{
	guint32 len;
	// The table is built in memory first, then replayed field by field, so that header words and
	// index entries go through the writer as integers of their own width and only the compressed
	// data goes as raw bytes.
	guint8 *table = orva_aot_encode_offset_table (count, values, &len);
	guint32 ngroups, entry_size;
	memcpy (&ngroups, table + 8, 4);
	memcpy (&entry_size, table + 12, 4);
	for (int i = 0; i < 4; i++)
		img_writer_emit_int32 (acfg->w, (int) get_u32 (table + i * 4));
	const guint8 *p = table + 16;
	for (guint32 g = 0; g < ngroups; g++, p += entry_size) {
		if (entry_size == 2) {
			guint16 v;
			memcpy (&v, p, 2);
			img_writer_emit_int16 (acfg->w, v);
		} else {
			img_writer_emit_int32 (acfg->w, (int) get_u32 (p));
		}
	}
	// p now stands behind the index, so what remains of the table is the compressed data.
	guint32 data_len = len - (guint32) (p - table);
	img_writer_emit_bytes (acfg->w, p, (int) data_len);
	orvaeg_g_free (table);
	return data_len + ngroups * 4;
}

// The index must be below the count in the table's first word, which is not consulted here.
guint32
orva_aot_offset_table_get (const guint8 *table, guint32 index)
{
	guint32 group_size = get_u32 (table + 4);
	guint32 ngroups = get_u32 (table + 8);
	guint32 entry_size = get_u32 (table + 12);
	const guint8 *index_part = table + 16;
	const guint8 *data = index_part + ngroups * entry_size;
	guint32 group = index / group_size;
	guint32 start;
	if (entry_size == 2) {
		guint16 v;
		memcpy (&v, index_part + group * 2, 2);
		start = v;
	} else {
		start = get_u32 (index_part + group * 4);
	}
	const guint8 *p = data + start;
	guint32 value = decode_value (p, &p);
	// The group's first value is already in hand, so only the differences up to index are added:
	// with groups of 10, index 23 starts at value 20 and adds three differences.
	for (guint32 i = group * group_size + 1; i <= index; i++)
		value += decode_value (p, &p);
	return value;
}

guint32
orva_aot_hash_table_buckets (guint32 n)
{
	// Asks for half as many buckets again as items, which keeps chains short; 100 items ask for a
	// prime near 150.
	return orvaeg_g_spaced_primes_closest ((guint) (n * 3 / 2));
}

OrvaAotHashEntry *
orva_aot_hash_chain (guint32 nbuckets, guint32 n, const guint32 *hashes, guint32 *nentries)
{
	// Enough for the worst case, in which every item collides and needs an entry behind the bucket
	// heads.
	guint32 cap = nbuckets + n;
	OrvaAotHashEntry *entries = (OrvaAotHashEntry *) orvaeg_malloc0 (cap * sizeof (OrvaAotHashEntry));
	guint32 len = nbuckets;
	for (guint32 i = 0; i < n; i++) {
		guint32 h = hashes [i] % nbuckets;
		// The first item of a bucket lives in the head itself; later ones are appended from
		// nbuckets on. With 11 buckets, hashes 3, 14 and 25 all land in bucket 3 and occupy
		// entries 3, 11 and 12, linked in that order. A next of 0 can end a chain because entry 0
		// is a bucket head and is never linked to.
		if (entries [h].item == 0) {
			entries [h].item = i + 1;
			continue;
		}
		guint32 e = h;
		while (entries [e].next)
			e = entries [e].next;
		entries [len].item = i + 1;
		entries [e].next = len;
		len++;
	}
	*nentries = len;
	return entries;
}

guint16 *
orva_aot_build_hash16 (guint32 n, const guint32 *hashes, const guint32 *values, guint32 *nwords)
{
	guint32 nbuckets = orva_aot_hash_table_buckets (n);
	orvaeg_assert (nbuckets < 65000);
	guint32 nentries;
	OrvaAotHashEntry *entries = orva_aot_hash_chain (nbuckets, n, hashes, &nentries);
	// Entry numbers are stored as 16-bit next links, so their count has to stay within that range.
	orvaeg_assert (nentries < 65000);
	guint16 *words = (guint16 *) orvaeg_malloc ((1 + nentries * 2) * sizeof (guint16));
	words [0] = (guint16) nbuckets;
	for (guint32 e = 0; e < nentries; e++) {
		// Values must be nonzero and fit in 16 bits: orva_aot_hash16_find takes 0 for an empty
		// bucket and stops there.
		words [1 + e * 2] = (guint16) (entries [e].item ? values [entries [e].item - 1] : 0);
		words [2 + e * 2] = (guint16) entries [e].next;
	}
	orvaeg_g_free (entries);
	*nwords = 1 + nentries * 2;
	return words;
}

guint32 *
orva_aot_build_hash32 (guint32 n, const guint32 *hashes, const guint32 *keys, const guint32 *values,
        guint32 *nwords)
{
	guint32 nbuckets = orva_aot_hash_table_buckets (n);
	guint32 nentries;
	OrvaAotHashEntry *entries = orva_aot_hash_chain (nbuckets, n, hashes, &nentries);
	guint32 *words = (guint32 *) orvaeg_malloc0 ((1 + nentries * 3) * sizeof (guint32));
	words [0] = nbuckets;
	for (guint32 e = 0; e < nentries; e++) {
		// Empty heads keep the zero key from the cleared allocation. Real keys must therefore be
		// nonzero, while a value of 0 is allowed.
		if (entries [e].item) {
			words [1 + e * 3] = keys [entries [e].item - 1];
			words [2 + e * 3] = values [entries [e].item - 1];
		}
		words [3 + e * 3] = entries [e].next;
	}
	orvaeg_g_free (entries);
	*nwords = 1 + nentries * 3;
	return words;
}

guint32
orva_aot_hash16_find (const guint16 *table, guint32 hash, gboolean (*match) (guint32 value, gpointer data),
        gpointer data)
{
	// The hash must come from the same function the builder's hashes did. Different hashes can
	// share a bucket, so match has to compare the item itself.
	guint32 e = hash % table [0];
	for (;;) {
		guint32 value = table [1 + e * 2];
		if (!value)
			return 0;
		if (match (value, data))
			return value;
		e = table [2 + e * 2];
		if (!e)
			return 0;
	}
}

const guint32 *
orva_aot_hash32_find (const guint32 *table, guint32 hash,
        gboolean (*match) (guint32 key, guint32 value, gpointer data), gpointer data)
{
	guint32 e = hash % table [0];
	for (;;) {
		// Entries are three words wide and start after the bucket count; entry 2 begins at word 7.
		const guint32 *entry = table + 1 + e * 3;
		if (!entry [0])
			return NULL;
		if (match (entry [0], entry [1], data))
			return entry;
		e = entry [2];
		if (!e)
			return NULL;
	}
}

guint8 *
orva_aot_read_call (const guint8 *call)
{
	// The helper is handed the address just past the call instruction, hence the added size.
	return (guint8 *) orva_arch_get_call_target ((guint8 *) call + ORVA_AOT_CALL_SIZE);
}

static guint8 *
put_disp (guint8 *p, guint32 disp)
{
	put_u32 (p, disp);
	return p + 4;
}

/* The IMT thunk: every thunk has this one encoding, so all are ORVA_AOT_IMT_THUNK_SIZE long. */
static int
emit_imt_thunk (guint32 slot, guint8 *code)
{
	// The slot holds a list of (key, pointer to target cell) pairs, closed by a zero key whose
	// second word is the fail value. The key sought is in edx. The first push reserves a stack
	// word that is overwritten with the target, so the final ret jumps there with eax restored and
	// the stack as it was on entry. Slot offsets always use a 32-bit displacement, which keeps the
	// length independent of the slot.
	guint8 *p = code;
	*p++ = 0x50; /* push eax: the return slot */
	*p++ = 0x50; /* push eax: saved eax */
	*p++ = 0x8B; *p++ = 0x43; *p++ = 0x04; /* mov eax, [ebx + 4] */
	*p++ = 0x8B; *p++ = 0x80; p = put_disp (p, slot * 4); /* mov eax, [eax + s * 4] */
	// The end test precedes the key comparison, so eax still points at the closing pair when the
	// fail path reads its second word.
	guint8 *loop = p;
	*p++ = 0x83; *p++ = 0x38; *p++ = 0x00; /* cmp dword [eax], 0 */
	*p++ = 0x74; guint8 *to_fail = p++; /* je fail */
	*p++ = 0x39; *p++ = 0x10; /* cmp [eax], edx */
	*p++ = 0x74; guint8 *to_found = p++; /* je found */
	*p++ = 0x83; *p++ = 0xC0; *p++ = 0x08; /* add eax, 8 */
	*p++ = 0xEB; *p = (guint8) (loop - (p + 1)); p++; /* jmp loop */
	*to_found = (guint8) (p - (to_found + 1));
	*p++ = 0x8B; *p++ = 0x40; *p++ = 0x04; /* mov eax, [eax + 4] */
	*p++ = 0x8B; *p++ = 0x00; /* mov eax, [eax] */
	*p++ = 0x89; *p++ = 0x44; *p++ = 0x24; *p++ = 0x04; /* mov [esp + 4], eax */
	*p++ = 0x58; /* pop eax */
	*p++ = 0xC3; /* ret: into the target */
	*to_fail = (guint8) (p - (to_fail + 1));
	*p++ = 0x8B; *p++ = 0x40; *p++ = 0x04; /* mov eax, [eax + 4]: the fail value */
	*p++ = 0x85; *p++ = 0xC0; /* test eax, eax */
	*p++ = 0x74; *p++ = 0x06; /* je brk */
	*p++ = 0x89; *p++ = 0x44; *p++ = 0x24; *p++ = 0x04; /* mov [esp + 4], eax */
	*p++ = 0x58; /* pop eax */
	*p++ = 0xC3;
	*p++ = 0xCC; /* brk: no target at all */
	orvaeg_assert (p - code == ORVA_AOT_IMT_THUNK_SIZE);
	return (int) (p - code);
}

int
orva_aot_emit_trampoline (int kind, guint32 slot, guint8 *code)
{
	guint8 *p = code;
	switch (kind) {
	// Slot s holds the target and s + 1 the argument to push; slot 5 reads offsets 20 and 24. The
	// push has to come first because loading the target overwrites the table address in ecx.
	case ORVA_AOT_TRAMP_SPECIFIC:
		*p++ = 0x8B; *p++ = 0x4B; *p++ = 0x04; /* mov ecx, [ebx + 4] */
		*p++ = 0xFF; *p++ = 0xB1; p = put_disp (p, (slot + 1) * 4); /* push [ecx + (s + 1) * 4] */
		*p++ = 0x8B; *p++ = 0x89; p = put_disp (p, slot * 4); /* mov ecx, [ecx + s * 4] */
		*p++ = 0xFF; *p++ = 0xE1; /* jmp ecx */
		break;
	// The pair is the other way round here: s holds the value passed in edx and s + 1 the target.
	// ecx keeps the table address until the jump.
	case ORVA_AOT_TRAMP_STATIC_RGCTX:
		*p++ = 0x8B; *p++ = 0x4B; *p++ = 0x04;
		*p++ = 0x8B; *p++ = 0x91; p = put_disp (p, slot * 4); /* mov edx, [ecx + s * 4] */
		*p++ = 0xFF; *p++ = 0xA1; p = put_disp (p, (slot + 1) * 4); /* jmp [ecx + (s + 1) * 4] */
		break;
	// Same layout as the previous kind, but the value is passed in eax.
	case ORVA_AOT_TRAMP_GSHAREDVT_ARG:
		*p++ = 0x8B; *p++ = 0x4B; *p++ = 0x04;
		*p++ = 0x8B; *p++ = 0x81; p = put_disp (p, slot * 4); /* mov eax, [ecx + s * 4] */
		*p++ = 0xFF; *p++ = 0xA1; p = put_disp (p, (slot + 1) * 4);
		break;
	case ORVA_AOT_TRAMP_IMT_THUNK:
		return emit_imt_thunk (slot, code);
	default:
		orvaeg_assert_not_reached ();
	}
	return (int) (p - code);
}

} // namespace orva_aot
