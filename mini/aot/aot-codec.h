/*
 * aot-codec.h: the byte encodings of AOT images shared by compiler and loader: compressed values,
 * the blob, offset tables, the hash-chained tables, direct-call entries, the trampoline tables,
 * and the class, type, signature, generic-context, method and field references.
 */
#ifndef ORVA_MINI_AOT_CODEC_H
#define ORVA_MINI_AOT_CODEC_H

#include "mini/aot/aot-format.h"

typedef struct _OrvaType OrvaType;
typedef struct _OrvaMethodSignature OrvaMethodSignature;
typedef struct _OrvaGenericInst OrvaGenericInst;
typedef struct _OrvaGenericContext OrvaGenericContext;
typedef struct _OrvaClassField OrvaClassField;

/* Internal to the AOT compiler and loader: the functions stand in a namespace of their own, so that
 * the short names of the format (encode_type, decode_value ...) meet no other subsystem's function
 * of the same name. */

/* Class-reference tags. */
enum {
	ORVA_AOT_CREF_TYPEDEF = 1,
	ORVA_AOT_CREF_TYPEDEF_IN_IMAGE = 2,
	ORVA_AOT_CREF_TYPESPEC = 3,
	ORVA_AOT_CREF_GENERIC_INSTANCE = 4,
	ORVA_AOT_CREF_GENERIC_PARAM = 5,
	ORVA_AOT_CREF_ARRAY = 6,
	ORVA_AOT_CREF_SHARED = 7,
	ORVA_AOT_CREF_POINTER = 8
};

/* Top bytes of a method reference that are not image indexes. */
enum {
	ORVA_AOT_MREF_MIN = 240,
	ORVA_AOT_MREF_LARGE_IMAGE = 249,
	ORVA_AOT_MREF_ARRAY = 250,
	ORVA_AOT_MREF_NO_TRAMPOLINE = 251,
	ORVA_AOT_MREF_WRAPPER = 252,
	ORVA_AOT_MREF_GENERIC_INSTANCE = 253,
	ORVA_AOT_MREF_METHODSPEC = 254
};

#define MAX_IMAGE_INDEX 250
/* Values per group of an offset table. */
#define ORVA_AOT_OFFSET_TABLE_GROUP 10
/* Sizes of the trampolines of kinds 0, 1 and 3 and of an IMT thunk. */
#define ORVA_AOT_SPECIFIC_TRAMPOLINE_SIZE 17
#define ORVA_AOT_STATIC_RGCTX_TRAMPOLINE_SIZE 15
#define ORVA_AOT_GSHAREDVT_ARG_TRAMPOLINE_SIZE 15
#define ORVA_AOT_IMT_THUNK_SIZE 50

/* A decoded method reference. */
typedef struct {
	OrvaImage *image;
	guint32 token;
	OrvaMethod *method;
	gboolean no_aot_trampoline;
} OrvaAotMethodRef;

namespace orva_aot {

/* Compressed values: 1, 2, 4 or 5 bytes, most significant first. */
guint8 *encode_value (guint32 value, guint8 *p);
guint32 decode_value (const guint8 *p, const guint8 **endp);
int orva_aot_value_size (guint32 value);

/* A method reference by image index and MethodDef row: the plain form below image 240, else the
 * large-image form. */
guint8 *orva_aot_encode_method_index_ref (guint32 image_index, guint32 row, guint8 *p);

/* Appends n bytes to the compile context's blob; returns their offset (never 0). */
guint32 add_to_blob (OrvaAotCompile *acfg, const guint8 *data, guint32 len);

/* The blob offset of key's reference, encoded and appended the first time the key is asked for
 * (*cache maps keys to offset + 1 and is made on first use). */
guint32 orva_aot_blob_offset_once (OrvaAotCompile *acfg, OrvaegHashTable **cache, gpointer key,
        guint8 *(*encode) (OrvaAotCompile *acfg, gpointer key, guint8 *p));

/* An offset table of count values as the image holds it (count, group size, groups, entry
 * size, index, data); the caller frees the bytes. */
guint8 *orva_aot_encode_offset_table (guint32 count, const guint32 *values, guint32 *len_out);
/* Writes an offset table through the compile context's image writer at the current position;
 * returns the data size plus 4 bytes per group. */
guint32 emit_offset_table (OrvaAotCompile *acfg, guint32 count, const guint32 *values);
/* Entry i of an offset table in an image. */
guint32 orva_aot_offset_table_get (const guint8 *table, guint32 index);

/* Bucket count of a hash-chained table of n items. */
guint32 orva_aot_hash_table_buckets (guint32 n);
/* Chains n items into a table of nbuckets buckets: entry e of the result holds (item index + 1,
 * next entry) and entry h < nbuckets heads bucket h; 0 marks an empty bucket or the end of a
 * chain. Returns the entries (heap) and their count. */
typedef struct {
	guint32 item;
	guint32 next;
} OrvaAotHashEntry;
OrvaAotHashEntry *orva_aot_hash_chain (guint32 nbuckets, guint32 n, const guint32 *hashes, guint32 *nentries);
/* The 16-bit table ("class_name_table", "Lglobals_hash"): word 0 the bucket count, then per entry
 * (value, next), value = values [item]. Returns heap words and their count. */
guint16 *orva_aot_build_hash16 (guint32 n, const guint32 *hashes, const guint32 *values, guint32 *nwords);
/* The 32-bit table ("extra_method_table"): bucket count, then per entry (key, value, next). */
guint32 *orva_aot_build_hash32 (guint32 n, const guint32 *hashes, const guint32 *keys, const guint32 *values,
        guint32 *nwords);
/* Walks the chain of hash in a 16-bit table; returns the first value for which match answers
 * true, or 0. */
guint32 orva_aot_hash16_find (const guint16 *table, guint32 hash, gboolean (*match) (guint32 value, gpointer data),
        gpointer data);
/* Walks the chain of hash in a 32-bit table; returns the entry (key, value, next) for which match
 * answers true, or NULL. */
const guint32 *orva_aot_hash32_find (const guint32 *table, guint32 hash,
        gboolean (*match) (guint32 key, guint32 value, gpointer data), gpointer data);

/* Target of the 5-byte direct call at call, or NULL when there is no call there. */
guint8 *orva_aot_read_call (const guint8 *call);

/* Writes the trampoline of kind (OrvaAotTrampoline) for GOT slot s at code; returns its size. */
int orva_aot_emit_trampoline (int kind, guint32 slot, guint8 *code);

/* Compile side: references (each writes at p and returns the position after). */
guint32 get_image_index (OrvaAotCompile *acfg, OrvaImage *image);
guint8 *encode_klass_ref (OrvaAotCompile *acfg, OrvaClass *klass, guint8 *p);
guint8 *encode_klass_ref_inner (OrvaAotCompile *acfg, OrvaClass *klass, guint8 *p);
guint8 *encode_type (OrvaAotCompile *acfg, OrvaType *t, guint8 *p);
guint8 *encode_signature (OrvaAotCompile *acfg, OrvaMethodSignature *sig, guint8 *p);
guint8 *encode_generic_context (OrvaAotCompile *acfg, OrvaGenericContext *context, guint8 *p);
guint8 *encode_method_ref (OrvaAotCompile *acfg, OrvaMethod *method, guint8 *p);
guint8 *encode_field_info (OrvaAotCompile *acfg, OrvaClassField *field, guint8 *p);

/* Load side: on success the position after the reference goes to *endp. */
OrvaImage *load_image (OrvaAotModule *amodule, int index, gboolean set_error);
OrvaClass *decode_klass_ref (OrvaAotModule *module, const guint8 *buf, const guint8 **endp);
OrvaGenericInst *decode_generic_inst (OrvaAotModule *module, const guint8 *buf, const guint8 **endp);
gboolean decode_generic_context (OrvaAotModule *module, OrvaGenericContext *ctx, const guint8 *buf,
        const guint8 **endp);
OrvaType *decode_type (OrvaAotModule *module, const guint8 *buf, const guint8 **endp);
OrvaMethodSignature *decode_signature_with_target (OrvaAotModule *module, OrvaMethodSignature *target,
        const guint8 *buf, const guint8 **endp);
gboolean decode_method_ref_with_target (OrvaAotModule *module, OrvaAotMethodRef *ref, OrvaMethod *target,
        const guint8 *buf, const guint8 **endp);
/* The method a decoded reference names, or NULL. */
OrvaMethod *orva_aot_method_ref_resolve (OrvaAotMethodRef *ref);
OrvaClassField *decode_field_info (OrvaAotModule *module, const guint8 *buf, const guint8 **endp);

} // namespace orva_aot

using namespace orva_aot;

#endif
