/*
 * il-builder.cpp: the IL method builder. Every emitter appends at `length`; growth is by half
 * the capacity, so one step always makes room for the largest single write (4 bytes).
 */
#include <stddef.h>
#include <string.h>

#include "metadata/marshal/il-builder.h"
#include "metadata/types/class-setup.h"
#include "metadata/loader/image.h"
#include "metadata/types/member-internal.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/loader/opcodes.h"
#include "metadata/types/type-records.h"

// Collects IL bytes, locals and operand pointers in a builder and turns them into a wrapper
// method. The emitters end in the byte, i2 and i4 writers, which make room first; pointer operands
// go into the data list and the IL carries their index as a token. Forward branches are emitted
// with a zero offset and patched once the target is reached. orva_mb_create_method comes after all
// emitting, since it fixes the code size and uses up the data list, and orva_mb_free then releases
// the builder.
static OrvaMethodBuilder *
orva_mb_new_base (OrvaClass *klass, OrvaWrapperType type)
{
	orvaeg_assert (klass != NULL);
	OrvaMethodBuilder *mb = (OrvaMethodBuilder *) orvaeg_malloc0 (sizeof (OrvaMethodBuilder));
	OrvaMethod *m = (OrvaMethod *) orvaeg_malloc0 (sizeof (OrvaMethodWrapper));
	m->klass = klass;
	m->wrapper_type = type;
	/* generated methods never count in the inliner's statistics */
	m->inline_info = 1;
	mb->method = m;
	mb->capacity = 40;
	mb->code = (guint8 *) orvaeg_malloc (mb->capacity);
	/* item 1 stays free for the wrapper info or the cache key */
	mb->data = orvaeg_g_list_prepend (NULL, NULL);
	mb->data_count = 1;
	return mb;
}

extern "C" OrvaMethodBuilder *
orva_mb_new (OrvaClass *klass, const char *name, OrvaWrapperType type)
{
	OrvaMethodBuilder *mb = orva_mb_new_base (klass, type);
	mb->name = name ? orvaeg_strdup (name) : NULL;
	return mb;
}

// The name pointer ends up in the finished method uncopied, so it must live as long as that
// method.
extern "C" OrvaMethodBuilder *
orva_mb_new_no_dup_name (OrvaClass *klass, const char *name, OrvaWrapperType type)
{
	OrvaMethodBuilder *mb = orva_mb_new_base (klass, type);
	mb->name = (char *) name;
	mb->name_not_copied = TRUE;
	return mb;
}

extern "C" void
orva_mb_free (OrvaMethodBuilder *mb)
{
	orvaeg_assert (mb != NULL);
	orvaeg_g_list_free (mb->local_types);
	// Already NULL after orva_mb_create_method; this matters for a builder dropped before that.
	// Only the list nodes are released, not what they point to.
	orvaeg_g_list_free (mb->data);
	// A dynamic method took over the shell, the name and the code buffer, so they must survive the
	// builder. Otherwise the method has its own copies in image memory.
	if (!mb->dynamic) {
		orvaeg_g_free (mb->method);
		if (!mb->name_not_copied)
			orvaeg_g_free (mb->name);
		orvaeg_g_free (mb->code);
	}
	orvaeg_g_free (mb);
}

// A dynamic builder's shell becomes the method itself, with a heap header. Otherwise shell, name
// and code are copied into memory of the class's image. The signature and the clauses are kept by
// pointer in both cases, so they must outlive the method.
extern "C" OrvaMethod *
orva_mb_create_method (OrvaMethodBuilder *mb, OrvaMethodSignature *signature, int max_stack)
{
	orvaeg_assert (mb != NULL);
	OrvaImage *image = mb->method->klass->image;
	OrvaMethodHeader *header;
	OrvaMethod *method;
	// The local types are stored in the same block, right behind the header.
	size_t header_size = sizeof (OrvaMethodHeader) + mb->local_count * sizeof (OrvaType *);

	if (mb->dynamic) {
		method = mb->method;
		method->name = mb->name;
		method->dynamic = 1;
		header = (OrvaMethodHeader *) orvaeg_malloc0 (header_size);
		header->code = mb->code;
		int i = 0;
		for (OrvaegList *l = mb->local_types; l; l = l->next, ++i)
			header->locals [i] = orva_metadata_type_dup (NULL, (OrvaType *) l->data);
	} else {
		method = (OrvaMethod *) orva_image_alloc0 (image, sizeof (OrvaMethodWrapper));
		memcpy (method, mb->method, sizeof (OrvaMethodWrapper));
		method->name = mb->name_not_copied ? mb->name : orva_image_strdup (image, mb->name);
		header = (OrvaMethodHeader *) orva_image_alloc0 (image, header_size);
		// An empty body still gets one byte, so the size asked for is never zero.
		guint8 *code = (guint8 *) orva_image_alloc (image, mb->length ? mb->length : 1);
		memcpy (code, mb->code, mb->length);
		header->code = code;
		int i = 0;
		// Unlike the dynamic case, the types are not duplicated and must stay valid as long as the
		// method.
		for (OrvaegList *l = mb->local_types; l; l = l->next, ++i)
			header->locals [i] = (OrvaType *) l->data;
	}

	method->signature = signature;
	// 0x10 is the static bit of the method attributes; a signature without `this` needs it.
	if (!signature->hasthis)
		method->flags |= 0x10;
	// Small values are raised to 8: 3 becomes 8, while 12 stays 12.
	header->max_stack = max_stack < 8 ? 8 : max_stack;
	header->code_size = mb->length;
	header->num_locals = mb->local_count;
	header->init_locals = 1;
	header->num_clauses = mb->clause_count;
	header->clauses = mb->clauses;
	method->skip_visibility = mb->skips_access_checks ? 1 : 0;

	// The cast holds because both paths use a block of sizeof (OrvaMethodWrapper), the dynamic one
	// from orva_mb_new_base.
	OrvaMethodWrapper *mw = (OrvaMethodWrapper *) method;
	mw->header = header;
	size_t data_size = (mb->data_count + 1) * sizeof (gpointer);
	gpointer *data = (gpointer *) (mb->dynamic ? orvaeg_malloc0 (data_size) : orva_image_alloc0 (image, data_size));
	data [0] = GUINT_TO_POINTER (mb->data_count);
	// The list is newest first, so filling from the end puts each item at its token. After adding
	// a and b the array is {3, NULL, a, b}, with tokens 2 and 3.
	int i = mb->data_count;
	for (OrvaegList *l = mb->data; l; l = l->next)
		data [i--] = l->data;
	mw->method_data = data;
	orvaeg_g_list_free (mb->data);
	// Clearing the pointer keeps orva_mb_free from releasing the list a second time.
	mb->data = NULL;

	if (mb->param_names) {
		// param_names must have an entry for each parameter of the signature; the strings are
		// copied into the image.
		const char **names = (const char **) orva_image_alloc0 (image, signature->param_count * sizeof (char *));
		for (int j = 0; j < signature->param_count; ++j)
			names [j] = orva_image_strdup (image, mb->param_names [j]);
		OrvaMemberCaches *caches = orva_image_get_member_caches (image);
		// The table belongs to the image and is shared, so it is changed under its lock.
		pthread_mutex_lock (&caches->lock);
		orvaeg_g_hash_table_replace (caches->wrapper_param_names, method, names);
		pthread_mutex_unlock (&caches->lock);
	}
	return method;
}

extern "C" void
orva_mb_set_clauses (OrvaMethodBuilder *mb, int num_clauses, OrvaExceptionClause *clauses)
{
	orvaeg_assert (mb != NULL);
	mb->clause_count = num_clauses;
	mb->clauses = clauses;
}

extern "C" void
orva_mb_set_param_names (OrvaMethodBuilder *mb, const char **param_names)
{
	// Only the pointer is kept, so the array must stay valid until orva_mb_create_method copies
	// the names.
	mb->param_names = param_names;
}

extern "C" int
orva_mb_add_local (OrvaMethodBuilder *mb, OrvaType *type)
{
	orvaeg_assert (mb != NULL);
	orvaeg_assert (type != NULL);
	mb->local_types = orvaeg_g_list_append (mb->local_types, type);
	// Returns the index before counting up, so the first local is 0, matching its place in the
	// list.
	return mb->local_count++;
}

extern "C" guint32
orva_mb_add_data (OrvaMethodBuilder *mb, gpointer data)
{
	orvaeg_assert (mb != NULL);
	mb->data = orvaeg_g_list_prepend (mb->data, data);
	// The count starts at 1 for the reserved item, so the first call returns 2. Adding the same
	// pointer twice gives two tokens.
	return ++mb->data_count;
}

/* Makes room for a write of `size` bytes at `length`. */
static inline void
mb_reserve (OrvaMethodBuilder *mb, guint32 size)
{
	// A multi-byte write grows even when it would fit exactly: at length 36 and capacity 40, 4
	// bytes raise the capacity to 60.
	gboolean grow = size == 1 ? mb->length >= mb->capacity : mb->length + size >= mb->capacity;
	if (grow) {
		mb->capacity += mb->capacity / 2;
		mb->code = (guint8 *) orvaeg_realloc (mb->code, mb->capacity);
	}
}

extern "C" int
orva_mb_get_label (OrvaMethodBuilder *mb)
{
	return mb->length;
}

extern "C" int
orva_mb_get_pos (OrvaMethodBuilder *mb)
{
	return mb->length;
}

extern "C" void
orva_mb_patch_addr (OrvaMethodBuilder *mb, int pos, int value)
{
	// Writes the operand in little-endian order, as IL requires, whatever the host's byte order;
	// -2 becomes FE FF FF FF. No room is made here, so the four bytes at pos must already be
	// reserved.
	guint32 v = (guint32) value;
	mb->code [pos] = v & 0xff;
	mb->code [pos + 1] = (v >> 8) & 0xff;
	mb->code [pos + 2] = (v >> 16) & 0xff;
	mb->code [pos + 3] = (v >> 24) & 0xff;
}

extern "C" void
orva_mb_patch_addr_s (OrvaMethodBuilder *mb, int pos, gint8 value)
{
	mb->code [pos] = (guint8) value;
}

extern "C" void
orva_mb_emit_byte (OrvaMethodBuilder *mb, guint8 op)
{
	mb_reserve (mb, 1);
	mb->code [mb->length++] = op;
}

extern "C" void
orva_mb_emit_i2 (OrvaMethodBuilder *mb, gint16 data)
{
	mb_reserve (mb, 2);
	mb->code [mb->length] = data & 0xff;
	mb->code [mb->length + 1] = (data >> 8) & 0xff;
	mb->length += 2;
}

extern "C" void
orva_mb_emit_i4 (OrvaMethodBuilder *mb, gint32 data)
{
	mb_reserve (mb, 4);
	orva_mb_patch_addr (mb, mb->length, data);
	mb->length += 4;
}

extern "C" guint32
orva_mb_emit_branch (OrvaMethodBuilder *mb, guint8 op)
{
	orva_mb_emit_byte (mb, op);
	// The result is the position of the operand, not of the opcode; pass it to
	// orva_mb_patch_branch when the target is reached.
	guint32 res = mb->length;
	orva_mb_emit_i4 (mb, 0);
	return res;
}

// Pair this with orva_mb_patch_short_branch. The offset is one signed byte, so the target may lie
// at most 127 bytes past the operand.
extern "C" guint32
orva_mb_emit_short_branch (OrvaMethodBuilder *mb, guint8 op)
{
	orva_mb_emit_byte (mb, op);
	guint32 res = mb->length;
	orva_mb_emit_byte (mb, 0);
	return res;
}

extern "C" void
orva_mb_emit_branch_label (OrvaMethodBuilder *mb, guint8 op, guint32 label)
{
	orva_mb_emit_byte (mb, op);
	// IL offsets count from the end of the instruction. With the opcode at 20 and label 10, length
	// is now 21, so the offset is 10 - 25 = -15.
	orva_mb_emit_i4 (mb, (gint32) (label - (mb->length + 4)));
}

extern "C" void
orva_mb_patch_branch (OrvaMethodBuilder *mb, guint32 pos)
{
	// Makes the branch land on the next byte to be emitted: with pos 11 and length 30 the offset
	// is 30 - 15 = 15.
	orva_mb_patch_addr (mb, pos, mb->length - (pos + 4));
}

extern "C" void
orva_mb_patch_short_branch (OrvaMethodBuilder *mb, guint32 pos)
{
	mb->code [pos] = (guint8) (mb->length - (pos + 1));
}

extern "C" void
orva_mb_emit_op (OrvaMethodBuilder *mb, guint8 op, gpointer data)
{
	orva_mb_emit_byte (mb, op);
	orva_mb_emit_i4 (mb, orva_mb_add_data (mb, data));
}

extern "C" void
orva_mb_emit_ldstr (OrvaMethodBuilder *mb, char *str)
{
	orva_mb_emit_op (mb, ORVA_CEE_LDSTR, str);
}

extern "C" void
orva_mb_emit_calli (OrvaMethodBuilder *mb, OrvaMethodSignature *sig)
{
	orva_mb_emit_op (mb, ORVA_CEE_CALLI, sig);
}

extern "C" void
orva_mb_emit_managed_call (OrvaMethodBuilder *mb, OrvaMethod *method, OrvaMethodSignature *)
{
	orva_mb_emit_op (mb, ORVA_CEE_CALL, method);
}

extern "C" void
orva_mb_emit_native_call (OrvaMethodBuilder *mb, OrvaMethodSignature *sig, gpointer func)
{
	// calli takes the function pointer from the top of the stack, so the arguments must have been
	// pushed before this.
	orva_mb_emit_ptr (mb, func);
	orva_mb_emit_calli (mb, sig);
}

extern "C" void
orva_mb_emit_icall (OrvaMethodBuilder *mb, gpointer func)
{
	orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
	orva_mb_emit_op (mb, ORVA_SUBOP (ORVA_CEE_ORVA_ICALL), func);
}

extern "C" void
orva_mb_emit_ptr (OrvaMethodBuilder *mb, gpointer ptr)
{
	orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
	orva_mb_emit_op (mb, ORVA_SUBOP (ORVA_CEE_ORVA_LDPTR), ptr);
}

// Expects an object reference on the stack. The offset counts from the start of the object, header
// included, as offsetof gives it; for 0 the addition is left out.
extern "C" void
orva_mb_emit_ldflda (OrvaMethodBuilder *mb, gint32 offset)
{
	orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
	orva_mb_emit_byte (mb, ORVA_SUBOP (ORVA_CEE_ORVA_OBJADDR));
	if (offset) {
		orva_mb_emit_icon (mb, offset);
		orva_mb_emit_byte (mb, ORVA_CEE_ADD);
	}
}

extern "C" void
orva_mb_emit_icon (OrvaMethodBuilder *mb, gint32 value)
{
	// The opcode for -1 directly precedes the one for 0, so one addition covers -1 to 7. 8 takes
	// two bytes and 128 takes five.
	if (value >= -1 && value <= 8 - 1) {
		orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_0 + value);
	} else if (value >= -128 && value <= 127) {
		orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4_S);
		orva_mb_emit_byte (mb, (guint8) value);
	} else {
		orva_mb_emit_byte (mb, ORVA_CEE_LDC_I4);
		orva_mb_emit_i4 (mb, value);
	}
}

/* The short forms 0..3, the one-byte index form below 256, else the 0xFE form. */
static void
emit_var (OrvaMethodBuilder *mb, guint n, int op_first, int op_s, int op_long)
{
	// A negative op_first marks instructions without short forms, such as the address loads.
	if (op_first >= 0 && n < 4) {
		orva_mb_emit_byte (mb, op_first + n);
	} else if (n < 256) {
		orva_mb_emit_byte (mb, op_s);
		orva_mb_emit_byte (mb, n);
	} else {
		orva_mb_emit_byte (mb, 0xFE);
		orva_mb_emit_byte (mb, op_long - ORVA_CEE_PREFIX_FE_BASE);
		// The index is 16 bits wide, low byte first: 300 is written as 2C 01.
		orva_mb_emit_i2 (mb, n);
	}
}

extern "C" void
orva_mb_emit_ldarg (OrvaMethodBuilder *mb, guint argnum)
{
	emit_var (mb, argnum, ORVA_CEE_LDARG_0, ORVA_CEE_LDARG_S, ORVA_CEE_LDARG);
}

extern "C" void
orva_mb_emit_ldarg_addr (OrvaMethodBuilder *mb, guint argnum)
{
	emit_var (mb, argnum, -1, ORVA_CEE_LDARGA_S, ORVA_CEE_LDARGA);
}

extern "C" void
orva_mb_emit_ldloc (OrvaMethodBuilder *mb, guint num)
{
	emit_var (mb, num, ORVA_CEE_LDLOC_0, ORVA_CEE_LDLOC_S, ORVA_CEE_LDLOC);
}

extern "C" void
orva_mb_emit_ldloc_addr (OrvaMethodBuilder *mb, guint locnum)
{
	emit_var (mb, locnum, -1, ORVA_CEE_LDLOCA_S, ORVA_CEE_LDLOCA);
}

extern "C" void
orva_mb_emit_stloc (OrvaMethodBuilder *mb, guint num)
{
	emit_var (mb, num, ORVA_CEE_STLOC_0, ORVA_CEE_STLOC_S, ORVA_CEE_STLOC);
}

// Leaves the stack as it found it; a negative incr subtracts.
extern "C" void
orva_mb_emit_add_to_local (OrvaMethodBuilder *mb, guint16 local, gint32 incr)
{
	orva_mb_emit_ldloc (mb, local);
	orva_mb_emit_icon (mb, incr);
	orva_mb_emit_byte (mb, ORVA_CEE_ADD);
	orva_mb_emit_stloc (mb, local);
}

extern "C" void
orva_mb_emit_exception_full (OrvaMethodBuilder *mb, const char *exc_nspace, const char *exc_name,
        const char *msg)
{
	OrvaClass *klass = orva_class_from_name (orva_defaults.corlib, exc_nspace, exc_name);
	OrvaMethod *ctor = NULL;
	if (klass) {
		orva_class_init (klass);
		ctor = orva_class_get_method_from_name (klass, ".ctor", 0);
	}
	// A missing class and a missing parameterless constructor both stop here, while the IL is
	// being built.
	orvaeg_assert (ctor);
	orva_mb_emit_op (mb, ORVA_CEE_NEWOBJ, ctor);
	if (msg) {
		/* the message goes straight into the field: no constructor with a message is needed */
		orva_mb_emit_byte (mb, ORVA_CEE_DUP);
		// The address is computed from the duplicate, leaving the original reference on the stack
		// for the throw.
		orva_mb_emit_ldflda (mb, offsetof (OrvaException, message));
		// The message pointer itself becomes wrapper data, so the text must outlive the method.
		orva_mb_emit_ldstr (mb, (char *) msg);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
	}
	orva_mb_emit_byte (mb, ORVA_CEE_THROW);
}

extern "C" void
orva_mb_emit_exception (OrvaMethodBuilder *mb, const char *exc_name, const char *msg)
{
	orva_mb_emit_exception_full (mb, "System", exc_name, msg);
}
