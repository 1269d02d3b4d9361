/*
 * debugger-agent-inspect.cpp: the OBJECT_REF, STRING_REF, THREAD, ARRAY_REF, APPDOMAIN, ASSEMBLY,
 * MODULE and FIELD command sets. Every id is checked before use; every range the client names is
 * checked against the object without overflow before a byte of it is read or written.
 */
#include <string.h>

#include "mini/debugger/debugger-agent-internals.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/loader-error.h"
#include "metadata/reflection/reflection-names.h"
#include "metadata/runtime/appdomain.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/type-info.h"

// Answers the client's inspection commands. Each public handler receives a command number and the
// undecoded body between p and end, first turns the leading id into a live object or runtime
// entity, then appends its answer to buf and returns an error code. The decoders advance p as they
// read, so arguments must be consumed in wire order, and the reply's fields have a fixed order
// too. Field, element and boxed values pass through the shared value codec, while entities go out
// as ids tied to a domain. A handler can fail after adding part of its answer, so the returned
// code, not the buffer's content, tells whether the answer counts.
enum {
	CMD_OBJECT_REF_GET_TYPE = 1,
	CMD_OBJECT_REF_GET_VALUES = 2,
	CMD_OBJECT_REF_IS_COLLECTED = 3,
	CMD_OBJECT_REF_GET_ADDRESS = 4,
	CMD_OBJECT_REF_GET_DOMAIN = 5,
	CMD_OBJECT_REF_SET_VALUES = 6,
	CMD_OBJECT_REF_GET_INFO = 7,
};

enum {
	CMD_STRING_REF_GET_VALUE = 1,
	CMD_STRING_REF_GET_LENGTH = 2,
	CMD_STRING_REF_GET_CHARS = 3,
};

enum {
	CMD_ARRAY_REF_GET_LENGTH = 1,
	CMD_ARRAY_REF_GET_VALUES = 2,
	CMD_ARRAY_REF_SET_VALUES = 3,
};

// appdomain_commands rejects numbers outside the first and last of these before it decodes an id,
// so a command added past the end also needs that bound moved.
enum {
	CMD_APPDOMAIN_GET_ROOT_DOMAIN = 1,
	CMD_APPDOMAIN_GET_FRIENDLY_NAME = 2,
	CMD_APPDOMAIN_GET_ASSEMBLIES = 3,
	CMD_APPDOMAIN_GET_ENTRY_ASSEMBLY = 4,
	CMD_APPDOMAIN_CREATE_STRING = 5,
	CMD_APPDOMAIN_GET_CORLIB = 6,
	CMD_APPDOMAIN_CREATE_BOXED_VALUE = 7,
};

enum {
	CMD_ASSEMBLY_GET_LOCATION = 1,
	CMD_ASSEMBLY_GET_ENTRY_POINT = 2,
	CMD_ASSEMBLY_GET_MANIFEST_MODULE = 3,
	CMD_ASSEMBLY_GET_OBJECT = 4,
	CMD_ASSEMBLY_GET_TYPE = 5,
	CMD_ASSEMBLY_GET_NAME = 6,
};

enum { CMD_MODULE_GET_INFO = 1 };
enum { CMD_FIELD_GET_INFO = 1 };

/* ---- Shared pieces ---- */

/* A typed id that must name something: 0 is refused like an id never issued. */
static gpointer
decode_entity (guint8 *p, guint8 **endbuf, guint8 *end, OrvaIdKind kind, OrvaDomain **domain, ErrorCode *err)
{
	gpointer val = decode_ptr_id (p, endbuf, end, kind, domain, err);
	// Only a successful read of 0 is turned into an error here; an earlier one, such as
	// ERR_UNLOADED for a freed domain, reaches the caller unchanged.
	if (*err == ERR_OK && !val)
		*err = ERR_BAD_ARGUMENT;
	return val;
}

/* The live object of an id: ERR_BAD_OBJECT for 0, an id never issued or a collected object. */
static ErrorCode
decode_object (guint8 *p, guint8 **endbuf, guint8 *end, OrvaObject **obj)
{
	ErrorCode err = ERR_OK;
	// A body too short for the id gives ERR_BAD_ARGUMENT, which stays distinct from the
	// ERR_BAD_OBJECT of a dead or unknown id.
	int objid = decode_id (p, endbuf, end, &err);
	if (err != ERR_OK)
		return err;
	return get_object (objid, obj);
}

/* Index and length name units [index, index + length) of something size units long; written so
 * that no sum can wrap. */
static gboolean
range_within (gint64 index, gint64 length, gint64 size)
{
	// The subtraction is reached only once index lies in 0..size, so it cannot go negative. With
	// size 10, index 8 and length 3 the test is 3 <= 2 and fails; index 10 with length 0 is an
	// accepted empty range.
	return index >= 0 && length >= 0 && index <= size && length <= size - index;
}

/* UTF-16 to UTF-8 unit by unit: zero units stay in the text and a lone surrogate becomes U+FFFD,
 * so every string has an exact answer. */
static void
buffer_add_utf16 (OrvaAgentBuffer *buf, const gunichar2 *s, gsize len)
{
	OrvaAgentBuffer text;
	// Three bytes per unit is the worst case: a single unit needs at most 3, and a surrogate pair
	// spends two units on 4 bytes. The minimum of 64 covers short and empty strings.
	buffer_init (&text, (int) (len * 3 < 64 ? 64 : len * 3));
	for (gsize i = 0; i < len; ++i) {
		guint32 c = s [i];
		// The i + 1 < len test must precede the look at the next unit, or a high surrogate at the
		// very end would read past the text.
		if (c >= 0xD800 && c <= 0xDBFF && i + 1 < len && s [i + 1] >= 0xDC00 && s [i + 1] <= 0xDFFF) {
			// Each half carries ten bits above the 0x10000 base: D83D DE00 gives 0x10000 + (0x3D
			// << 10) + 0x200 = 0x1F600.
			c = 0x10000 + ((c - 0xD800) << 10) + (s [i + 1] - 0xDC00);
			// Consumes the low half as well; otherwise the next pass would take it for a lone
			// surrogate and add a U+FFFD.
			i++;
		} else if (c >= 0xD800 && c <= 0xDFFF) {
			// Reached by a high half without a low one and by a low half on its own. Just that
			// unit is replaced, so the character after it is still converted normally.
			c = 0xFFFD;
		}
		// The lead byte's prefix states the sequence length and each following byte carries six
		// bits: U+20AC takes the three-byte branch and becomes E2 82 AC.
		if (c < 0x80) {
			buffer_add_byte (&text, (guint8) c);
		} else if (c < 0x800) {
			buffer_add_byte (&text, (guint8) (0xC0 | (c >> 6)));
			buffer_add_byte (&text, (guint8) (0x80 | (c & 0x3F)));
		} else if (c < 0x10000) {
			buffer_add_byte (&text, (guint8) (0xE0 | (c >> 12)));
			buffer_add_byte (&text, (guint8) (0x80 | ((c >> 6) & 0x3F)));
			buffer_add_byte (&text, (guint8) (0x80 | (c & 0x3F)));
		} else {
			buffer_add_byte (&text, (guint8) (0xF0 | (c >> 18)));
			buffer_add_byte (&text, (guint8) (0x80 | ((c >> 12) & 0x3F)));
			buffer_add_byte (&text, (guint8) (0x80 | ((c >> 6) & 0x3F)));
			buffer_add_byte (&text, (guint8) (0x80 | (c & 0x3F)));
		}
	}
	// The prefix counts UTF-8 bytes, which are known only after the conversion, hence the
	// temporary buffer. Sending an explicit length with raw data, rather than a C string, is what
	// lets zero units through.
	buffer_add_int (buf, (guint32) buffer_len (&text));
	buffer_add_data (buf, text.buf, buffer_len (&text));
	buffer_free (&text);
}

// Missing names are logged as empty strings because a null pointer must not reach a %s conversion.
// The assembly itself must not be null.
static void
log_assembly_sent (OrvaAssembly *assembly, OrvaDomain *domain, int id)
{
	DEBUG_PRINTF (2, "[dbg]   send assembly [%s][%s][%d]\n", assembly->aname.name ? assembly->aname.name : "",
	        domain->friendly_name ? domain->friendly_name : "", id);
}

// Adds the assembly's id to the reply and logs it. A null assembly, such as an absent entry
// assembly, still goes to the id writer; only the log line is skipped, since it reads the
// assembly's name.
static void
buffer_add_assembly_logged (OrvaAgentBuffer *buf, OrvaDomain *domain, OrvaAssembly *assembly)
{
	int id = buffer_add_ptr_id (buf, domain, ID_ASSEMBLY, assembly);
	if (assembly)
		log_assembly_sent (assembly, domain, id);
}

/* ---- OBJECT_REF ---- */

/* The field as seen through obj: ERR_BAD_FIELD unless obj's class or a base declares it. */
static ErrorCode
field_of_object (OrvaObject *obj, OrvaClassField *field)
{
	// Without this check the offset of an unrelated class's field would be applied to obj and
	// address memory that is not that field. The walk follows base classes only and compares class
	// pointers, so interfaces are not considered.
	for (OrvaClass *k = orva_object_class (obj); k; k = k->parent)
		if (k == field->parent)
			return ERR_OK;
	return ERR_BAD_FIELD;
}

/* What a static's setter takes: the reference or pointer itself, else the value's address. */
static gpointer
static_set_argument (OrvaType *t, guint8 *scratch)
{
	// A string static hands over the reference held in scratch, whereas an int static hands over
	// the address of scratch, from which the setter reads the value.
	if (!t->byref && (orva_type_is_reference (t) || t->type == ORVA_TYPE_PTR || t->type == ORVA_TYPE_FNPTR))
		return *(gpointer *) scratch;
	return scratch;
}

/* One field of GET_VALUES (write false) or SET_VALUES (write true). */
static ErrorCode
object_field_value (OrvaObject *obj, gboolean write, guint8 *p, guint8 **endbuf, guint8 *end, OrvaAgentBuffer *buf)
{
	ErrorCode err = ERR_OK;
	// The field id's own domain is not asked for; the object's domain is used for storage and for
	// encoding.
	OrvaClassField *field = (OrvaClassField *) decode_entity (p, &p, end, ID_FIELD, NULL, &err);
	if (err != ERR_OK)
		return err;
	err = field_of_object (obj, field);
	if (err != ERR_OK)
		return err;
	OrvaDomain *domain = obj->vtable->domain;
	if (field->type->attrs & FIELD_ATTRIBUTE_STATIC) {
		/* Thread and context statics have no one value to show through an object. */
		if (orva_class_field_is_special_static (field))
			return ERR_BAD_FIELD;
		/* A literal has no storage to write. */
		if (write && (field->type->attrs & FIELD_ATTRIBUTE_LITERAL))
			return ERR_BAD_FIELD;
		// Static storage belongs to the declaring class in one domain, so the vtable is that of
		// field->parent, which may be a base of the object's class.
		OrvaVTable *vt = orva_class_vtable (domain, field->parent);
		if (!vt)
			return ERR_BAD_FIELD;
		int align;
		// The scratch starts zeroed and is released on every return below. It is memory the
		// collector scans, so references decoded into it stay alive until they are stored.
		ValueScratch scratch ((gsize) orva_type_size (field->type, &align));
		if (write) {
			// Decoding into scratch first means a malformed value returns before the static is
			// touched.
			err = decode_value (field->type, domain, scratch.data, p, &p, end);
			if (err != ERR_OK)
				return err;
			orva_field_static_set_value (vt, field, static_set_argument (field->type, scratch.data));
		} else {
			orva_field_static_get_value (vt, field, scratch.data);
			buffer_add_value (buf, field->type, scratch.data, domain);
		}
	} else {
		// The offset counts from the start of the object, not from the data after its header, so
		// it is added to obj directly.
		guint8 *addr = (guint8 *) obj + field->offset;
		if (write) {
			err = decode_value (field->type, domain, addr, p, &p, end);
			if (err != ERR_OK)
				return err;
		} else {
			buffer_add_value (buf, field->type, addr, domain);
		}
	}
	*endbuf = p;
	return ERR_OK;
}

// Handles the commands on one object. The id is decoded apart from the object lookup because one
// command needs to answer even when the lookup fails.
ErrorCode
object_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	ErrorCode err = ERR_OK;
	int objid = decode_id (p, &p, end, &err);
	if (err != ERR_OK)
		return err;
	OrvaObject *obj = NULL;
	if (command == CMD_OBJECT_REF_IS_COLLECTED) {
		// A failed lookup is the answer here, not an error: 0 means the object is live, 1 covers
		// every other result, including id 0 and an id never issued.
		buffer_add_int (buf, get_object (objid, &obj) == ERR_OK ? 0 : 1);
		return ERR_OK;
	}
	err = get_object (objid, &obj);
	if (err != ERR_OK)
		return err;
	OrvaDomain *domain = obj->vtable->domain;
	switch (command) {
	case CMD_OBJECT_REF_GET_TYPE:
		buffer_add_typeid (buf, domain, orva_object_class (obj));
		return ERR_OK;
	case CMD_OBJECT_REF_GET_VALUES:
	case CMD_OBJECT_REF_SET_VALUES: {
		int n = decode_int (p, &p, end, &err);
		if (err != ERR_OK)
			return err;
		// Zero is valid and gives an empty success. A count larger than the body supports needs no
		// separate check, since each pass reads a field id and the first one past end stops the
		// loop.
		if (n < 0)
			return ERR_BAD_ARGUMENT;
		for (int i = 0; i < n; ++i) {
			// Values are read or written in the order the client listed the fields, with no count
			// or field id in the reply. When a later field fails, fields already set by SET_VALUES
			// keep their new values.
			err = object_field_value (obj, command == CMD_OBJECT_REF_SET_VALUES, p, &p, end, buf);
			if (err != ERR_OK)
				return err;
		}
		return ERR_OK;
	}
	case CMD_OBJECT_REF_GET_ADDRESS:
		// Widening through signed types sign-extends a 32-bit address: 0x80000000 would go out as
		// 0xFFFFFFFF80000000. On a 64-bit platform the value is unchanged.
		buffer_add_long (buf, (guint64) (gint64) (gssize) obj);
		return ERR_OK;
	case CMD_OBJECT_REF_GET_DOMAIN:
		buffer_add_domainid (buf, domain);
		return ERR_OK;
	case CMD_OBJECT_REF_GET_INFO:
		buffer_add_typeid (buf, domain, orva_object_class (obj));
		buffer_add_domainid (buf, domain);
		return ERR_OK;
	default:
		return ERR_UNSUPPORTED;
	}
}

/* ---- STRING_REF ---- */

ErrorCode
string_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	OrvaObject *obj = NULL;
	ErrorCode err = decode_object (p, &p, end, &obj);
	if (err != ERR_OK)
		return err;
	/* Another kind of object has no characters to read. */
	if (orva_object_class (obj) != orva_defaults.string_class)
		return ERR_BAD_ARGUMENT;
	OrvaString *str = (OrvaString *) obj;
	// Counted in UTF-16 units and held in 64 bits, so it can be compared with the client's 64-bit
	// index and count without narrowing them.
	gint64 length = orva_string_length (str);
	switch (command) {
	case CMD_STRING_REF_GET_VALUE:
		buffer_add_utf16 (buf, orva_string_chars (str), (gsize) length);
		return ERR_OK;
	case CMD_STRING_REF_GET_LENGTH:
		// This is the unit count that GET_CHARS ranges are checked against, which can differ from
		// the byte length GET_VALUE sends.
		buffer_add_long (buf, (guint64) length);
		return ERR_OK;
	case CMD_STRING_REF_GET_CHARS: {
		gint64 index = decode_long (p, &p, end, &err);
		gint64 count = decode_long (p, &p, end, &err);
		// One check covers both reads because a later read does not clear an earlier error.
		if (err != ERR_OK)
			return err;
		// For a string of 5 units, index 5 with count 0 succeeds and sends nothing, while index 4
		// with count 2 is refused.
		if (!range_within (index, count, length))
			return ERR_BAD_ARGUMENT;
		const gunichar2 *chars = orva_string_chars (str);
		// Units go out raw, so lone surrogates arrive intact here, unlike in GET_VALUE, where they
		// are replaced.
		for (gint64 i = 0; i < count; ++i)
			buffer_add_short (buf, chars [index + i]);
		return ERR_OK;
	}
	default:
		return ERR_UNSUPPORTED;
	}
}

/* ---- ARRAY_REF ---- */

ErrorCode
array_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	OrvaObject *obj = NULL;
	ErrorCode err = decode_object (p, &p, end, &obj);
	if (err != ERR_OK)
		return err;
	OrvaClass *klass = orva_object_class (obj);
	/* Another kind of object has no elements to read. */
	if (!klass->rank)
		return ERR_BAD_ARGUMENT;
	OrvaArray *arr = (OrvaArray *) obj;
	OrvaDomain *domain = obj->vtable->domain;
	switch (command) {
	case CMD_ARRAY_REF_GET_LENGTH:
		// The rank comes first so the client knows how many pairs of length and lower bound
		// follow. A 3 by 4 zero-based array answers 2, 3, 0, 4, 0.
		buffer_add_int (buf, klass->rank);
		// An array without a bounds record has one dimension starting at 0, so its pair is made
		// from max_length: five elements answer 1, 5, 0.
		if (!arr->bounds) {
			buffer_add_int (buf, (guint32) arr->max_length);
			buffer_add_int (buf, 0);
		} else {
			for (int i = 0; i < klass->rank; ++i) {
				buffer_add_int (buf, (guint32) arr->bounds [i].length);
				buffer_add_int (buf, (guint32) arr->bounds [i].lower_bound);
			}
		}
		return ERR_OK;
	case CMD_ARRAY_REF_GET_VALUES:
	case CMD_ARRAY_REF_SET_VALUES: {
		int index = decode_int (p, &p, end, &err);
		int count = decode_int (p, &p, end, &err);
		if (err != ERR_OK)
			return err;
		// The index is a flat position over all dimensions. A 3 by 4 array accepts index 11 with
		// count 1 and refuses index 11 with count 2.
		if (!range_within (index, count, (gint64) arr->max_length))
			return ERR_BAD_ARGUMENT;
		OrvaType *etype = &klass->element_class->byval_arg;
		int esize = orva_array_element_size (klass);
		for (int i = 0; i < count; ++i) {
			// The range check above guarantees that index + i is non-negative and below
			// max_length.
			guint8 *elem = (guint8 *) orva_array_addr_with_size (arr, esize, (uintptr_t) (index + i));
			if (command == CMD_ARRAY_REF_GET_VALUES) {
				buffer_add_value (buf, etype, elem, domain);
			} else {
				/* Elements before a bad value stay written; the error is the answer. */
				err = decode_value (etype, domain, elem, p, &p, end);
				if (err != ERR_OK)
					return err;
			}
		}
		return ERR_OK;
	}
	default:
		return ERR_UNSUPPORTED;
	}
}

/* ---- THREAD ---- */

/* The thread object of an id: ERR_BAD_OBJECT for 0, an unknown id or another kind of object. */
static ErrorCode
decode_thread (guint8 *p, guint8 **endbuf, guint8 *end, OrvaInternalThread **thread)
{
	OrvaObject *obj = NULL;
	ErrorCode err = decode_object (p, endbuf, end, &obj);
	if (err != ERR_OK)
		return err;
	// The class must be compared before the cast, since the client may send the id of any object.
	// A thread object with no runtime thread behind it is refused as well, so callers can use the
	// result without a null test.
	if (orva_object_class (obj) != orva_get_thread_class () || !((OrvaThread *) obj)->internal_thread)
		return ERR_BAD_OBJECT;
	*thread = ((OrvaThread *) obj)->internal_thread;
	return ERR_OK;
}

// Resolves the thread id shared by the whole set, then either answers from the runtime thread or
// passes on the rest of the body.
ErrorCode
thread_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	OrvaInternalThread *thread = NULL;
	ErrorCode err = decode_thread (p, &p, end, &thread);
	if (err != ERR_OK)
		return err;
	switch (command) {
	case CMD_THREAD_GET_FRAME_INFO:
		// Here p already stands after the thread id; the frame code decodes the remaining
		// arguments itself.
		return thread_get_frame_info (thread, p, end, buf);
	case CMD_THREAD_SET_IP:
		return thread_set_ip (thread, p, end, buf);
	case CMD_THREAD_GET_NAME: {
		guint32 len = 0;
		// The returned name belongs to this code and is freed once converted. An unnamed thread
		// gives null, which is sent as an empty string by forcing the length to 0.
		gunichar2 *name = orva_thread_get_name (thread, &len);
		buffer_add_utf16 (buf, name, name ? len : 0);
		orvaeg_g_free (name);
		return ERR_OK;
	}
	case CMD_THREAD_GET_STATE:
		buffer_add_int (buf, thread->state);
		return ERR_OK;
	case CMD_THREAD_GET_INFO:
		buffer_add_byte (buf, thread->threadpool_thread ? 1 : 0);
		return ERR_OK;
	case CMD_THREAD_GET_ID:
		// The id is the address of the runtime thread, zero-extended to 64 bits; it is neither the
		// object id the client sent nor the native id that GET_TID answers.
		buffer_add_long (buf, (guint64) (gsize) thread);
		return ERR_OK;
	case CMD_THREAD_GET_TID:
		buffer_add_long (buf, thread->tid);
		return ERR_OK;
	default:
		return ERR_UNSUPPORTED;
	}
}

/* ---- APPDOMAIN ---- */

static ErrorCode
create_boxed_value (OrvaDomain *domain, guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	ErrorCode err = ERR_OK;
	OrvaDomain *type_domain = NULL;
	// The type id also yields the domain it was issued for, which the check below compares with
	// the domain the command names.
	OrvaClass *klass = (OrvaClass *) decode_entity (p, &p, end, ID_TYPE, &type_domain, &err);
	if (err != ERR_OK)
		return err;
	/* Only a closed value type has a box, and only in its own domain. */
	if (type_domain != domain || !klass->valuetype || klass->generic_container)
		return ERR_BAD_ARGUMENT;
	OrvaObject *box = orva_object_new (domain, klass);
	if (!box)
		return ERR_LOADER;
	// The value is decoded straight into the box's data. On a bad value the box gets no id and is
	// left to the collector.
	err = decode_value (&klass->byval_arg, domain, (guint8 *) orva_object_unbox (box), p, &p, end);
	if (err != ERR_OK)
		return err;
	buffer_add_objid (buf, box);
	return ERR_OK;
}

// Handles the domain commands. Unlike the other sets here, it checks the command number before
// decoding an id, so an unknown command answers ERR_UNSUPPORTED whatever its body holds.
ErrorCode
appdomain_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	ErrorCode err = ERR_OK;
	// This command names no domain, so it has to be answered before the domain id is decoded.
	if (command == CMD_APPDOMAIN_GET_ROOT_DOMAIN) {
		buffer_add_domainid (buf, orva_get_root_domain ());
		return ERR_OK;
	}
	if (command < CMD_APPDOMAIN_GET_ROOT_DOMAIN || command > CMD_APPDOMAIN_CREATE_BOXED_VALUE)
		return ERR_UNSUPPORTED;
	OrvaDomain *domain = (OrvaDomain *) decode_entity (p, &p, end, ID_DOMAIN, NULL, &err);
	if (err != ERR_OK)
		return err;
	switch (command) {
	case CMD_APPDOMAIN_GET_FRIENDLY_NAME:
		buffer_add_string (buf, domain->friendly_name);
		return ERR_OK;
	case CMD_APPDOMAIN_GET_ASSEMBLIES: {
		/* The list is copied under the domain's assemblies lock and sent outside it: ids take
		 * the loader and domain locks, which come first. */
		orva_loader_lock ();
		EnterCriticalSection (&domain->assemblies_lock);
		OrvaegPtrArray *list = orvaeg_g_ptr_array_new ();
		for (OrvaegSList *l = domain->domain_assemblies; l; l = l->next)
			orvaeg_g_ptr_array_add (list, l->data);
		LeaveCriticalSection (&domain->assemblies_lock);
		// The count is taken from the copy, so it matches the ids that follow even if the domain's
		// own list changes after its lock is released.
		buffer_add_int (buf, list->len);
		for (guint i = 0; i < list->len; ++i)
			buffer_add_assembly_logged (buf, domain, (OrvaAssembly *) orvaeg_g_ptr_array_index (list, i));
		orva_loader_unlock ();
		// TRUE frees the pointer array along with its wrapper; the assemblies it points to are not
		// touched.
		orvaeg_g_ptr_array_free (list, TRUE);
		return ERR_OK;
	}
	case CMD_APPDOMAIN_GET_ENTRY_ASSEMBLY:
		buffer_add_assembly_logged (buf, domain, domain->entry_assembly);
		return ERR_OK;
	case CMD_APPDOMAIN_CREATE_STRING: {
		// Remembered so that the text's byte length can be worked out after decoding, as strlen
		// would stop at the first zero byte.
		guint8 *start = p;
		char *text = decode_string (p, &p, end, &err);
		if (err != ERR_OK)
			return err;
		/* A null or malformed text makes no string; zero bytes are part of the text. */
		OrvaString *str = NULL;
		if (text) {
			glong len = 0;
			OrvaegError *error = NULL;
			// The bytes consumed less the 4-byte length prefix give the text's length: for a,
			// zero, b the reader moves 7 bytes, leaving 3.
			gunichar2 *utf16 = eg_utf8_to_utf16_with_nuls (text, (glong) (p - start - 4), NULL, &len, &error);
			if (error)
				orvaeg_g_error_free (error);
			else
				str = orva_string_new_utf16 (domain, utf16, (gint32) len);
			// Freeing null is allowed, so this one cleanup serves both the converted and the
			// failed case.
			orvaeg_g_free (utf16);
			orvaeg_g_free (text);
		}
		if (!str)
			return ERR_BAD_ARGUMENT;
		buffer_add_objid (buf, (OrvaObject *) str);
		return ERR_OK;
	}
	case CMD_APPDOMAIN_GET_CORLIB:
		// The core library's assembly is looked up without regard to a domain, but its id is
		// issued for the domain the client named.
		buffer_add_assembly_logged (buf, domain, orva_image_get_assembly (orva_get_corlib ()));
		return ERR_OK;
	case CMD_APPDOMAIN_CREATE_BOXED_VALUE:
		return create_boxed_value (domain, p, end, buf);
	default:
		return ERR_UNSUPPORTED;
	}
}

/* ---- ASSEMBLY ---- */

static ErrorCode
assembly_get_type (OrvaAssembly *assembly, OrvaDomain *domain, guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	ErrorCode err = ERR_OK;
	char *name = decode_string (p, &p, end, &err);
	int ignore_case = decode_byte (p, &p, end, &err);
	if (err != ERR_OK) {
		// The name may have been read successfully before the missing case flag raised the error,
		// so it is released here too.
		orvaeg_g_free (name);
		return err;
	}
	// The lookup runs with the assembly's domain current. From here to the restore below there
	// must be no early return, or the debugger thread would stay in the other domain; failures are
	// therefore carried in err.
	OrvaDomain *old_domain = orva_domain_get ();
	if (domain != old_domain)
		orva_domain_set (domain, TRUE);
	OrvaClass *klass = NULL;
	OrvaTypeNameParse info;
	// Zeroed because the release below runs even when the name is null and nothing was parsed.
	memset (&info, 0, sizeof (info));
	if (name && orva_reflection_parse_type (name, &info)) {
		// A name qualified with an assembly, such as "Foo.Bar, Other", is refused even if it names
		// this very assembly.
		if (info.assembly.name) {
			/* The type is looked for in this assembly only. */
			err = ERR_BAD_ARGUMENT;
		} else {
			/* Marked as tried: the domain's TypeResolve handler is managed code, which the
			 * debugger thread must not run. */
			gboolean type_resolve = TRUE;
			OrvaType *t = orva_reflection_get_type (assembly->image, &info, ignore_case != 0, &type_resolve);
			if (t)
				klass = orva_class_from_orva_type (t);
		}
	}
	orva_reflection_free_type_info (&info);
	// Released only after the lookup and the parse result are finished with, as this is the text
	// the result was parsed from.
	orvaeg_g_free (name);
	// A null, unparsable or unknown name is not an error: klass stays null and its type id is sent
	// with ERR_OK.
	if (err == ERR_OK)
		buffer_add_typeid (buf, domain, klass);
	if (old_domain && domain != old_domain)
		orva_domain_set (old_domain, TRUE);
	return err;
}

static void
assembly_get_name (OrvaAssembly *assembly, OrvaAgentBuffer *buf)
{
	OrvaAssemblyName *aname = &assembly->aname;
	// One byte longer than the stored token so that it can be printed as a terminated string
	// whatever its last byte is; an empty token is shown as null.
	char token [ORVA_PUBLIC_KEY_TOKEN_LENGTH + 1];
	memcpy (token, aname->public_key_token, ORVA_PUBLIC_KEY_TOKEN_LENGTH);
	token [ORVA_PUBLIC_KEY_TOKEN_LENGTH] = 0;
	char *name = orvaeg_g_strdup_printf ("%s, Version=%d.%d.%d.%d, Culture=%s, PublicKeyToken=%s%s",
	        aname->name ? aname->name : "", aname->major, aname->minor, aname->build, aname->revision,
	        aname->culture && *aname->culture ? aname->culture : "neutral", token [0] ? token : "null",
	        (aname->flags & ORVA_ASSEMBLYREF_RETARGETABLE) ? ", Retargetable=Yes" : "");
	buffer_add_string (buf, name);
	orvaeg_g_free (name);
}

// Handles the assembly commands. The domain that comes with the id, not the debugger thread's
// current one, is used for the ids and objects in the replies.
ErrorCode
assembly_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	ErrorCode err = ERR_OK;
	OrvaDomain *domain = NULL;
	OrvaAssembly *assembly = (OrvaAssembly *) decode_entity (p, &p, end, ID_ASSEMBLY, &domain, &err);
	if (err != ERR_OK)
		return err;
	// May be null; the location and entry point commands test for that before they use it.
	OrvaImage *image = assembly->image;
	switch (command) {
	case CMD_ASSEMBLY_GET_LOCATION:
		buffer_add_string (buf, image ? orva_image_get_filename (image) : NULL);
		return ERR_OK;
	case CMD_ASSEMBLY_GET_ENTRY_POINT: {
		OrvaMethod *method = NULL;
		// Token 0 stands for no entry point, which also covers a missing or dynamic image; the
		// method then stays null and the command still succeeds.
		guint32 token = image && !orva_image_is_dynamic (image) ? orva_image_get_entry_point (image) : 0;
		if (token) {
			// A failed lookup is answered like a missing entry point. The loader error it leaves
			// is cleared so that it is not mistaken for the failure of a later operation.
			method = orva_get_method (image, token, NULL);
			if (!method)
				orva_loader_clear_error ();
		}
		buffer_add_methodid (buf, domain, method);
		return ERR_OK;
	}
	case CMD_ASSEMBLY_GET_MANIFEST_MODULE:
		buffer_add_moduleid (buf, domain, image);
		return ERR_OK;
	case CMD_ASSEMBLY_GET_OBJECT:
		buffer_add_objid (buf, orva_assembly_get_object (domain, assembly));
		return ERR_OK;
	case CMD_ASSEMBLY_GET_TYPE:
		return assembly_get_type (assembly, domain, p, end, buf);
	case CMD_ASSEMBLY_GET_NAME:
		assembly_get_name (assembly, buf);
		return ERR_OK;
	default:
		return ERR_UNSUPPORTED;
	}
}

/* ---- MODULE and FIELD ---- */

ErrorCode
module_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	ErrorCode err = ERR_OK;
	OrvaDomain *domain = NULL;
	OrvaImage *image = (OrvaImage *) decode_entity (p, &p, end, ID_MODULE, &domain, &err);
	if (err != ERR_OK)
		return err;
	if (command != CMD_MODULE_GET_INFO)
		return ERR_UNSUPPORTED;
	const char *file = orva_image_get_filename (image);
	// The base name is derived only when there is a file name; otherwise both strings go out with
	// length 0, keeping the number and order of the reply's fields fixed.
	char *base = file ? orvaeg_g_path_get_basename (file) : NULL;
	buffer_add_string (buf, base);
	orvaeg_g_free (base);
	buffer_add_string (buf, orva_image_get_module_name (image));
	buffer_add_string (buf, file);
	buffer_add_string (buf, orva_image_get_guid (image));
	buffer_add_assembly_logged (buf, domain, orva_image_get_assembly (image));
	return ERR_OK;
}

// Describes one field: its name, declaring type, own type and attributes, in that order.
ErrorCode
field_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	ErrorCode err = ERR_OK;
	OrvaDomain *domain = NULL;
	OrvaClassField *field = (OrvaClassField *) decode_entity (p, &p, end, ID_FIELD, &domain, &err);
	if (err != ERR_OK)
		return err;
	if (command != CMD_FIELD_GET_INFO)
		return ERR_UNSUPPORTED;
	OrvaError error;
	// Resolving the type can fail to load, so it is done before anything is added to buf; the
	// error record must be cleaned up before returning.
	OrvaType *type = orva_field_get_type_checked (field, &error);
	if (!orva_error_ok (&error)) {
		orva_error_cleanup (&error);
		return ERR_LOADER;
	}
	buffer_add_string (buf, field->name);
	buffer_add_typeid (buf, domain, field->parent);
	buffer_add_typeid (buf, domain, orva_class_from_orva_type (type));
	// Only the low 16 bits are sent; a public static field, for instance, gives 0x0016.
	buffer_add_int (buf, type->attrs & 0xFFFF);
	return ERR_OK;
}
