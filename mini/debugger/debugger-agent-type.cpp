/*
 * debugger-agent-type.cpp: the TYPE command set: a class's description, members, static values,
 * reflection object, source files, interfaces and maps, initialisation state and custom
 * attributes, and new instances; also the custom-attribute list the METHOD set sends. The
 * dispatcher has made the type's domain current.
 */
#include <string.h>

#include "mini/debugger/debugger-agent-internals.h"
#include "metadata/loader/attributes.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader-error.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/reflection/custom-attrs-values.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/custom-attrs.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-info.h"

// Answers a debugger's questions about one class and carries out its changes to static fields.
// type_commands_internal switches on these numbers, and its helpers decode arguments between p and
// end, then append the reply to buf in the order the client reads it. Lists are sent with their
// count first, so members are gathered or counted before the first is written. Failures come back
// as error codes, and on some paths part of a reply is already in the buffer by then, so its
// content counts only with ERR_OK. Static values and new instances need a closed type, which is
// tested before a vtable or an object is requested.
enum {
	CMD_TYPE_GET_INFO = 1,
	CMD_TYPE_GET_METHODS = 2,
	CMD_TYPE_GET_FIELDS = 3,
	CMD_TYPE_GET_VALUES = 4,
	CMD_TYPE_GET_OBJECT = 5,
	CMD_TYPE_GET_SOURCE_FILES = 6,
	CMD_TYPE_SET_VALUES = 7,
	CMD_TYPE_IS_ASSIGNABLE_FROM = 8,
	CMD_TYPE_GET_PROPERTIES = 9,
	CMD_TYPE_GET_CATTRS = 10,
	CMD_TYPE_GET_FIELD_CATTRS = 11,
	CMD_TYPE_GET_PROPERTY_CATTRS = 12,
	CMD_TYPE_GET_SOURCE_FILES_2 = 13,
	CMD_TYPE_GET_VALUES_2 = 14,
	CMD_TYPE_GET_METHODS_BY_NAME_FLAGS = 15,
	CMD_TYPE_GET_INTERFACES = 16,
	CMD_TYPE_GET_INTERFACE_MAP = 17,
	CMD_TYPE_IS_INITIALIZED = 18,
	CMD_TYPE_ALLOCATE_INSTANCE = 19,
};

/* Bits of the type flags byte. */
enum {
	TYPE_FLAG_POINTER = 2,
	TYPE_FLAG_PRIMITIVE = 4,
	TYPE_FLAG_VALUE_TYPE = 8,
	TYPE_FLAG_ENUM = 16,
	TYPE_FLAG_GENERIC_DEFINITION = 32,
	TYPE_FLAG_GENERIC = 64,
};

/* Binding-flag bits of GET_METHODS_BY_NAME_FLAGS that ask for a case-insensitive search. */
enum { BINDING_FLAGS_IGNORE_CASE = 0x70000000 };

/* What one of the class loader's iterators hands out, in its order: replies send the count first. */
template <typename T>
static OrvaegPtrArray *
collect (OrvaClass *klass, T *(*next) (OrvaClass *, gpointer *))
{
	// The iterator keeps its position in iter, which must start as NULL, and ends by returning
	// NULL. The caller frees the array; the elements stay the property of the class.
	OrvaegPtrArray *all = orvaeg_g_ptr_array_new ();
	gpointer iter = NULL;
	for (T *x; (x = next (klass, &iter));)
		orvaeg_g_ptr_array_add (all, x);
	return all;
}

static gboolean
is_primitive (OrvaType *t)
{
	// A reference to an int is not itself primitive, although its type code is that of int.
	if (t->byref)
		return FALSE;
	switch (t->type) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
	case ORVA_TYPE_R4:
	case ORVA_TYPE_R8:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
		return TRUE;
	default:
		return FALSE;
	}
}

static void
add_type_info (OrvaAgentBuffer *buf, OrvaClass *klass, OrvaDomain *domain)
{
	// The order of the writes below is the wire format: the client reads by position, so a field
	// can't be moved or left out. That is why a missing element type or generic definition is sent
	// as id 0.
	OrvaType *t = &klass->byval_arg;
	buffer_add_string (buf, klass->name_space);
	buffer_add_string (buf, klass->name);
	char *full = orva_type_get_name_full (t, ORVA_TYPE_NAME_FORMAT_FULL_NAME);
	buffer_add_string (buf, full);
	orvaeg_g_free (full);
	buffer_add_assemblyid (buf, domain, orva_image_get_assembly (klass->image));
	buffer_add_moduleid (buf, domain, klass->image);
	buffer_add_typeid (buf, domain, klass->parent);
	// Arrays and pointers are the two kinds with an element type; for both the id names what they
	// hold or point to.
	if (klass->rank || t->type == ORVA_TYPE_PTR)
		buffer_add_typeid (buf, domain, klass->element_class);
	else
		buffer_add_id (buf, 0);
	buffer_add_int (buf, klass->type_token);
	buffer_add_byte (buf, klass->rank);
	buffer_add_int (buf, klass->flags);
	// The bits add up. A generic definition sets both generic bits, 32 + 64 = 96 before others are
	// added, while an instance of it sets just 64.
	guint8 flags = 0;
	if (t->type == ORVA_TYPE_PTR)
		flags |= TYPE_FLAG_POINTER;
	if (is_primitive (t))
		flags |= TYPE_FLAG_PRIMITIVE;
	if (t->type == ORVA_TYPE_VALUETYPE)
		flags |= TYPE_FLAG_VALUE_TYPE;
	if (klass->enumtype)
		flags |= TYPE_FLAG_ENUM;
	if (klass->generic_container)
		flags |= TYPE_FLAG_GENERIC_DEFINITION;
	if (klass->generic_container || klass->generic_class)
		flags |= TYPE_FLAG_GENERIC;
	buffer_add_byte (buf, flags);

	OrvaegPtrArray *nested = collect (klass, orva_class_get_nested_types);
	buffer_add_int (buf, nested->len);
	for (guint i = 0; i < nested->len; ++i)
		buffer_add_typeid (buf, domain, (OrvaClass *) orvaeg_g_ptr_array_index (nested, i));
	orvaeg_g_ptr_array_free (nested, TRUE);

	// Fields added by later protocol versions stand at the end, in order of version, so a client
	// speaking an older one gets a reply that stops where it expects.
	if (CHECK_PROTOCOL_VERSION (2, 12)) {
		// A definition names itself here and an instance names the definition it was made from, so
		// a client can compare the two ids to tell them apart.
		if (klass->generic_container)
			buffer_add_typeid (buf, domain, klass);
		else if (klass->generic_class)
			buffer_add_typeid (buf, domain, klass->generic_class->container_class);
		else
			buffer_add_id (buf, 0);
	}
	if (CHECK_PROTOCOL_VERSION (2, 15)) {
		if (klass->generic_class) {
			// An instance sends its actual arguments: one over string and int sends 2 and two type
			// ids. class_inst can be NULL, in which case the count is 0 and the loop condition
			// keeps it from being read. A definition sends its parameters instead.
			OrvaGenericInst *inst = klass->generic_class->context.class_inst;
			buffer_add_int (buf, inst ? (int) inst->type_argc : 0);
			for (guint32 i = 0; inst && i < inst->type_argc; ++i)
				buffer_add_typeid (buf, domain, orva_class_from_orva_type (inst->type_argv [i]));
		} else if (klass->generic_container) {
			OrvaGenericContainer *container = klass->generic_container;
			buffer_add_int (buf, (int) container->type_argc);
			for (guint32 i = 0; i < container->type_argc; ++i)
				buffer_add_typeid (buf, domain,
				        orva_class_from_generic_parameter (&container->type_params [i], klass->image, FALSE));
		} else {
			buffer_add_int (buf, 0);
		}
	}
}


/* ---- Custom attributes ---- */

static void
buffer_add_cattr_arg (OrvaAgentBuffer *buf, OrvaType *t, OrvaDomain *domain, OrvaObject *val)
{
	if (val && orva_object_get_class (val) == orva_defaults.orvatype_class) {
		/* Type arguments travel as the type they reflect, never as a Type object. */
		buffer_add_byte (buf, VALUE_TAG_TYPE);
		buffer_add_typeid (buf, domain, orva_class_from_orva_type (((OrvaReflectionType *) val)->type));
	} else if (orva_type_is_reference (t) || !val) {
		// The writer expects the address of the value. For a reference that is the local variable
		// holding the pointer; for a value type it is the data inside the box. A null has no box
		// to open, so it takes this branch whatever its declared type.
		buffer_add_value (buf, t, &val, domain);
	} else {
		buffer_add_value (buf, t, orva_object_unbox (val), domain);
	}
}

/* A filter by attribute class takes the classes derived from it, never interfaces. */
static gboolean
is_attr_of (OrvaClass *klass, OrvaClass *filter)
{
	return klass == filter || orva_class_is_subclass_of (klass, filter, FALSE);
}

static OrvaObject *
array_ref (OrvaArray *arr, guint32 i)
{
	// The index is not tested here, so callers keep it below orva_array_length of the same array.
	// Elements are object pointers, with value types boxed.
	return *(OrvaObject **) orva_array_addr_with_size (arr, sizeof (gpointer), i);
}

/* The attribute's blob decoded into its constructor and named arguments; FALSE when it cannot be. */
static gboolean
decode_cattr (OrvaImage *image, OrvaCustomAttrEntry *attr, OrvaArray **typed_args, OrvaArray **named_args,
        OrvaCustomAttrNamedArgInfo **arginfo)
{
	OrvaError error;
	orva_error_init (&error);
	orva_reflection_create_custom_attr_data_args (image, attr->ctor, attr->data, attr->data_size, typed_args,
	        named_args, arginfo, &error);
	// Success needs all three results, so an attribute without arguments must still yield empty
	// arrays to be counted. On failure arginfo is freed and cleared, because the counting pass in
	// buffer_add_cattrs frees it again in both cases.
	gboolean ok = orva_error_ok (&error) && *typed_args && *named_args && *arginfo;
	orva_error_cleanup (&error);
	if (!ok) {
		orvaeg_g_free (*arginfo);
		*arginfo = NULL;
	}
	return ok;
}

ErrorCode
buffer_add_cattrs (OrvaAgentBuffer *buf, OrvaDomain *domain, OrvaImage *image, OrvaClass *attr_klass,
        OrvaCustomAttrInfo *cinfo)
{
	// No attribute information is a normal answer and still needs its count, or the client would
	// read past the reply.
	if (!cinfo) {
		buffer_add_int (buf, 0);
		return ERR_OK;
	}
	/* The decoded arguments are collector objects, held by these locals while they are written. An
	 * attribute whose blob does not decode is left out, so the count comes from a first pass. */
	OrvaArray *typed_args = NULL, *named_args = NULL;
	OrvaCustomAttrNamedArgInfo *arginfo = NULL;
	int n = 0;
	for (int i = 0; i < cinfo->num_attrs; ++i) {
		OrvaCustomAttrEntry *attr = &cinfo->attrs [i];
		// The second pass repeats this test. Both must stay identical, or the count sent would not
		// match the entries that follow.
		if (attr_klass && !is_attr_of (attr->ctor->klass, attr_klass))
			continue;
		if (decode_cattr (image, attr, &typed_args, &named_args, &arginfo))
			n++;
		orvaeg_g_free (arginfo);
	}
	buffer_add_int (buf, n);
	// n now counts the entries still to be written, so the loop stops once the promised number is
	// out. With five attributes, three of them matching and one of those not decodable, n starts
	// at 2 and the loop ends after the second written.
	for (int i = 0; i < cinfo->num_attrs && n > 0; ++i) {
		OrvaCustomAttrEntry *attr = &cinfo->attrs [i];
		if (attr_klass && !is_attr_of (attr->ctor->klass, attr_klass))
			continue;
		if (!decode_cattr (image, attr, &typed_args, &named_args, &arginfo))
			continue;
		n--;
		buffer_add_methodid (buf, domain, attr->ctor);
		OrvaMethodSignature *sig = orva_method_signature (attr->ctor);
		guint32 count = orva_array_length (typed_args);
		buffer_add_int (buf, count);
		for (guint32 j = 0; j < count; ++j)
			buffer_add_cattr_arg (buf, sig->params [j], domain, array_ref (typed_args, j));
		count = orva_array_length (named_args);
		buffer_add_int (buf, count);
		for (guint32 j = 0; j < count; ++j) {
			// The leading byte tells the client which kind of id follows: 0x54 for a property,
			// 0x53 for a field.
			if (arginfo [j].prop) {
				buffer_add_byte (buf, 0x54);
				buffer_add_propertyid (buf, domain, arginfo [j].prop);
			} else {
				buffer_add_byte (buf, 0x53);
				buffer_add_fieldid (buf, domain, arginfo [j].field);
			}
			buffer_add_cattr_arg (buf, arginfo [j].type, domain, array_ref (named_args, j));
		}
		orvaeg_g_free (arginfo);
	}
	return ERR_OK;
}

/* ---- Fields, statics and members ---- */

static gboolean
belongs_to (OrvaClass *klass, OrvaClass *owner)
{
	// The walk begins with the class itself, so its own fields count as well as inherited ones.
	for (OrvaClass *k = klass; k; k = k->parent)
		if (k == owner)
			return TRUE;
	return FALSE;
}

/* A static field of this class or a base that the command may touch; thread statics only when a
 * thread is given (GET_VALUES_2). */
static ErrorCode
decode_static_field (OrvaClass *klass, guint8 *p, guint8 **endp, guint8 *end, gboolean thread_given,
        OrvaClassField **out)
{
	ErrorCode err = ERR_OK;
	OrvaDomain *d = NULL;
	// Moves *endp past the id even when the field is refused afterwards. The out parameter is
	// written just on success.
	OrvaClassField *field = (OrvaClassField *) decode_ptr_id (p, endp, end, ID_FIELD, &d, &err);
	if (err != ERR_OK)
		return err;
	if (!field || !(field->type->attrs & FIELD_ATTRIBUTE_STATIC))
		return ERR_BAD_FIELD;
	// Zero means ordinary static storage. Thread statics have a copy per thread and need to know
	// which one is meant; other special kinds are refused even with a thread.
	guint32 special = orva_class_field_get_special_static_type (field);
	if (special && (!thread_given || special != SPECIAL_STATIC_THREAD))
		return ERR_BAD_FIELD;
	// A field id alone could name a field of an unrelated class, so it must belong to the class
	// the command was sent for or to one of its bases.
	if (!belongs_to (klass, field->parent))
		return ERR_BAD_FIELD;
	*out = field;
	return ERR_OK;
}

/* An open type (a generic definition, an instance over parameters, a parameter) has no run-time
 * vtable: making one aborts on its fields' unknown layout, so its statics and instances are refused. */
static gboolean
is_open (OrvaClass *klass)
{
	return orva_class_is_open_constructed_type (&klass->byval_arg);
}

/* The bytes a value of the field needs at most: its class's instance size covers a boxed copy. */
static gsize
value_size (OrvaClassField *field)
{
	OrvaClass *fklass = orva_class_from_orva_type (field->type);
	gint32 size = fklass ? orva_class_instance_size (fklass) : 0;
	// At least 16 bytes are reserved: a class with an instance size of 12 gets 16, one with 40
	// gets 40. The lower bound also covers a class that could not be resolved, whose size counts
	// as 0.
	return MAX (size, 16);
}

static ErrorCode
get_static_values (OrvaClass *klass, OrvaDomain *domain, gboolean with_thread, guint8 *p, guint8 *end,
        OrvaAgentBuffer *buf)
{
	ErrorCode err = ERR_OK;
	OrvaInternalThread *thread = NULL;
	// GET_VALUES_2 puts the thread's object id before the field count, so it has to be decoded
	// first, or the count would be read from the wrong bytes.
	if (with_thread) {
		int objid = decode_id (p, &p, end, &err);
		if (err != ERR_OK)
			return err;
		OrvaObject *obj;
		err = get_object (objid, &obj);
		if (err != ERR_OK)
			return err;
		// The id may name an object of some other class, so the type is tested before the cast
		// below reads internal_thread.
		if (!orva_class_is_assignable_from (orva_defaults.thread_class, orva_object_get_class (obj)))
			return ERR_BAD_ARGUMENT;
		thread = ((OrvaThread *) obj)->internal_thread;
		if (!thread)
			return ERR_BAD_ARGUMENT;
	}
	int n = decode_int (p, &p, end, &err);
	if (err != ERR_OK)
		return err;
	// Values are appended as they are read. An error at the third field returns with two values
	// already in the buffer.
	for (int i = 0; i < n; ++i) {
		OrvaClassField *field;
		err = decode_static_field (klass, p, &p, end, with_thread, &field);
		if (err != ERR_OK)
			return err;
		if (is_open (field->parent))
			return ERR_BAD_ARGUMENT;
		// The vtable is that of the class declaring the field, not of klass: an inherited static
		// has its storage with the base. The open-type test above asks about the same class,
		// because a closed class says nothing about the field's owner here.
		OrvaVTable *vtable = orva_class_vtable (domain, field->parent);
		if (!vtable) {
			// The failure is reported through the returned code, so the pending loader error is
			// dropped and not left for an unrelated later operation.
			orva_loader_clear_error ();
			return ERR_LOADER;
		}
		// The scratch is made anew for each field, since the size depends on the field's type.
		ValueScratch val (value_size (field));
		if (thread)
			orva_field_static_get_value_for_thread (thread, vtable, field, val.data);
		else
			orva_field_static_get_value (vtable, field, val.data);
		buffer_add_value_full (buf, field->type, val.data, domain, FALSE, NULL);
	}
	return ERR_OK;
}

static ErrorCode
set_static_values (OrvaClass *klass, OrvaDomain *domain, guint8 *p, guint8 *end)
{
	ErrorCode err = ERR_OK;
	int n = decode_int (p, &p, end, &err);
	if (err != ERR_OK)
		return err;
	// Fields are written one after another and nothing is rolled back: if the third is refused,
	// the first two keep their new values. The FALSE below also refuses thread statics, as this
	// command carries no thread.
	for (int i = 0; i < n; ++i) {
		OrvaClassField *field;
		err = decode_static_field (klass, p, &p, end, FALSE, &field);
		if (err != ERR_OK)
			return err;
		/* A constant has no storage to write. */
		if (field->type->attrs & FIELD_ATTRIBUTE_LITERAL)
			return ERR_BAD_FIELD;
		if (is_open (field->parent))
			return ERR_BAD_ARGUMENT;
		OrvaVTable *vtable = orva_class_vtable (domain, field->parent);
		if (!vtable) {
			orva_loader_clear_error ();
			return ERR_LOADER;
		}
		ValueScratch val (value_size (field));
		// Decoding also moves p to the next field id, so it must succeed before the loop can go
		// on; after an error the position is no longer reliable.
		err = decode_value (field->type, domain, val.data, p, &p, end);
		if (err != ERR_OK)
			return err;
		// The setter takes a reference as the pointer itself but a value type as the address of
		// its bytes. decode_value left the pointer in the scratch, so it is read out of there
		// first.
		orva_field_static_set_value (vtable, field,
		        orva_type_is_reference (field->type) ? *(gpointer *) val.data : val.data);
	}
	return ERR_OK;
}

static void
add_fields (OrvaAgentBuffer *buf, OrvaClass *klass, OrvaDomain *domain)
{
	OrvaegPtrArray *fields = collect (klass, orva_class_get_fields);
	buffer_add_int (buf, fields->len);
	for (guint i = 0; i < fields->len; ++i) {
		OrvaClassField *f = (OrvaClassField *) orvaeg_g_ptr_array_index (fields, i);
		buffer_add_fieldid (buf, domain, f);
		buffer_add_string (buf, f->name);
		buffer_add_typeid (buf, domain, orva_class_from_orva_type (f->type));
		// The attribute bits are stored with the field's type, the same place where
		// decode_static_field looks for the static bit.
		buffer_add_int (buf, f->type->attrs);
	}
	orvaeg_g_ptr_array_free (fields, TRUE);
}

static void
add_properties (OrvaAgentBuffer *buf, OrvaClass *klass, OrvaDomain *domain)
{
	OrvaegPtrArray *props = collect (klass, orva_class_get_properties);
	buffer_add_int (buf, props->len);
	for (guint i = 0; i < props->len; ++i) {
		OrvaProperty *prop = (OrvaProperty *) orvaeg_g_ptr_array_index (props, i);
		buffer_add_propertyid (buf, domain, prop);
		buffer_add_string (buf, prop->name);
		buffer_add_methodid (buf, domain, prop->get);
		buffer_add_methodid (buf, domain, prop->set);
		buffer_add_int (buf, prop->attrs);
	}
	orvaeg_g_ptr_array_free (props, TRUE);
}

static void
add_source_files (OrvaAgentBuffer *buf, OrvaClass *klass, gboolean full)
{
	// The array and the names in it belong to this function: each name is freed after it was
	// written, then the array.
	OrvaegPtrArray *files = get_source_files_for_type (klass);
	buffer_add_int (buf, files->len);
	for (guint i = 0; i < files->len; ++i) {
		const char *name = (const char *) orvaeg_g_ptr_array_index (files, i);
		if (full) {
			buffer_add_string (buf, name);
		} else {
			// The older command sends the last path component alone: "/src/app/Main.cs" becomes
			// "Main.cs".
			char *base = orvaeg_g_path_get_basename (name);
			buffer_add_string (buf, base);
			orvaeg_g_free (base);
		}
		orvaeg_g_free ((gpointer) name);
	}
	orvaeg_g_ptr_array_free (files, TRUE);
}

static ErrorCode
methods_by_name_flags (OrvaAgentBuffer *buf, OrvaClass *klass, OrvaDomain *domain, guint8 *p, guint8 *end)
{
	ErrorCode err = ERR_OK;
	char *name = decode_string (p, &p, end, &err);
	guint32 flags = (guint32) decode_int (p, &p, end, &err);
	if (err != ERR_OK) {
		orvaeg_g_free (name);
		return err;
	}
	// One of the three masked bits is enough to ignore case, and they are removed before the
	// search. 0x10000014 searches without regard to case and passes on 0x14.
	gboolean ignore_case = (flags & BINDING_FLAGS_IGNORE_CASE) != 0;
	flags &= ~(guint32) BINDING_FLAGS_IGNORE_CASE;
	OrvaException *ex = NULL;
	OrvaegPtrArray *methods = orva_class_get_methods_by_name (klass, name, flags, ignore_case, TRUE, &ex);
	orvaeg_g_free (name);
	// NULL means that the lookup failed. A name without a match gives an empty array instead, and
	// a valid reply with count 0.
	if (!methods)
		return ERR_LOADER;
	buffer_add_int (buf, methods->len);
	for (guint i = 0; i < methods->len; ++i)
		buffer_add_methodid (buf, domain, (OrvaMethod *) orvaeg_g_ptr_array_index (methods, i));
	orvaeg_g_ptr_array_free (methods, TRUE);
	return ERR_OK;
}

gboolean
collect_interfaces (OrvaClass *klass, OrvaegHashTable *set, OrvaError *error)
{
	// The interface list is filled on demand, so interface_count must not be read before this
	// call.
	if (!orva_class_setup_interfaces (klass, error))
		return FALSE;
	for (int i = 0; i < klass->interface_count; ++i) {
		OrvaClass *ic = klass->interfaces [i];
		// Class and value are the same pointer because the table serves as a set. If a class
		// implements two interfaces that both extend a third, that third is inserted twice but
		// kept once, giving three entries. The recursion adds what an interface itself extends;
		// klass is not added.
		orvaeg_g_hash_table_insert (set, ic, ic);
		if (!collect_interfaces (ic, set, error))
			return FALSE;
	}
	return TRUE;
}

static void
add_interface_id (gpointer key, gpointer, gpointer user_data)
{
	OrvaAgentBuffer *buf = (OrvaAgentBuffer *) ((gpointer *) user_data) [0];
	// The two slots must match the order of the data array built in add_interfaces.
	OrvaDomain *domain = (OrvaDomain *) ((gpointer *) user_data) [1];
	buffer_add_typeid (buf, domain, (OrvaClass *) key);
}

static ErrorCode
add_interfaces (OrvaAgentBuffer *buf, OrvaClass *klass, OrvaDomain *domain)
{
	OrvaegHashTable *set = orvaeg_g_hash_table_new (NULL, NULL);
	OrvaError error;
	orva_error_init (&error);
	// A class lists just the interfaces it declares, so the bases are walked too. The count is
	// written after the walk, which leaves the buffer untouched when a class fails to load. The
	// ids follow in the table's order, which carries no meaning.
	for (OrvaClass *k = klass; k; k = k->parent) {
		if (!orva_class_setup_interfaces (k, &error) || !collect_interfaces (k, set, &error)) {
			orva_error_cleanup (&error);
			orvaeg_g_hash_table_destroy (set);
			return ERR_LOADER;
		}
	}
	buffer_add_int (buf, orvaeg_g_hash_table_size (set));
	gpointer data [2] = { buf, domain };
	orvaeg_g_hash_table_foreach (set, add_interface_id, data);
	orvaeg_g_hash_table_destroy (set);
	return ERR_OK;
}

static ErrorCode
add_interface_map (OrvaAgentBuffer *buf, OrvaClass *klass, OrvaDomain *domain, guint8 *p, guint8 *end)
{
	ErrorCode err = ERR_OK;
	int n = decode_int (p, &p, end, &err);
	if (err != ERR_OK)
		return err;
	// Interface offsets and vtable slots are looked up below, so the class has to be initialised
	// before the first request is handled.
	if (!orva_class_init (klass)) {
		orva_loader_clear_error ();
		return ERR_LOADER;
	}
	for (int i = 0; i < n; ++i) {
		OrvaDomain *d = NULL;
		OrvaClass *iclass = (OrvaClass *) decode_ptr_id (p, &p, end, ID_TYPE, &d, &err);
		if (err != ERR_OK)
			return err;
		if (!iclass)
			return ERR_BAD_ARGUMENT;
		gboolean inexact = FALSE;
		// -1 means that klass does not implement the interface. A match through variance is
		// accepted like an exact one, as inexact is not looked at.
		int offset = orva_class_interface_offset_with_variance (klass, iclass, &inexact);
		if (offset == -1)
			return ERR_BAD_ARGUMENT;
		OrvaegPtrArray *imethods = collect (iclass, orva_class_get_methods);
		int m = (int) imethods->len;
		buffer_add_int (buf, m);
		for (int j = 0; j < m; ++j)
			buffer_add_methodid (buf, domain, (OrvaMethod *) orvaeg_g_ptr_array_index (imethods, j));
		// The reply holds m interface methods, then the m methods that implement them, paired by
		// position. With an offset of 10 and three methods, the second half comes from slots 10,
		// 11 and 12, which relies on the iterator returning the methods in slot order.
		for (int j = 0; j < m; ++j)
			buffer_add_methodid (buf, domain, orva_class_get_vtable_entry (klass, offset + j));
		orvaeg_g_ptr_array_free (imethods, TRUE);
	}
	return ERR_OK;
}

/* The attribute filter that ends a CATTRS command: a type id, 0 for none. */
static ErrorCode
add_cattrs_filtered (OrvaAgentBuffer *buf, OrvaDomain *domain, OrvaImage *image, OrvaCustomAttrInfo *cinfo,
        guint8 *p, guint8 *end)
{
	ErrorCode err = ERR_OK;
	OrvaDomain *d = NULL;
	OrvaClass *attr_klass = (OrvaClass *) decode_ptr_id (p, &p, end, ID_TYPE, &d, &err);
	// cinfo was obtained by the caller before the filter was decoded. This function takes it over
	// and frees it on both paths, including when the filter id is bad.
	if (err == ERR_OK)
		err = buffer_add_cattrs (buf, domain, image, attr_klass, cinfo);
	orva_custom_attrs_free (cinfo);
	return err;
}

ErrorCode
type_commands_internal (int command, OrvaClass *klass, OrvaDomain *domain, guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	ErrorCode err = ERR_OK;
	switch (command) {
	case CMD_TYPE_GET_INFO:
		add_type_info (buf, klass, domain);
		return ERR_OK;
	case CMD_TYPE_GET_METHODS: {
		// Done before the iteration, so that the count and the ids come from a method table that
		// has been set up.
		orva_class_setup_methods (klass);
		OrvaegPtrArray *methods = collect (klass, orva_class_get_methods);
		buffer_add_int (buf, methods->len);
		for (guint i = 0; i < methods->len; ++i)
			buffer_add_methodid (buf, domain, (OrvaMethod *) orvaeg_g_ptr_array_index (methods, i));
		orvaeg_g_ptr_array_free (methods, TRUE);
		return ERR_OK;
	}
	case CMD_TYPE_GET_FIELDS:
		add_fields (buf, klass, domain);
		return ERR_OK;
	case CMD_TYPE_GET_VALUES:
		return get_static_values (klass, domain, FALSE, p, end, buf);
	case CMD_TYPE_GET_VALUES_2:
		return get_static_values (klass, domain, TRUE, p, end, buf);
	case CMD_TYPE_SET_VALUES:
		return set_static_values (klass, domain, p, end);
	case CMD_TYPE_GET_OBJECT: {
		OrvaObject *o = orva_type_get_object (domain, &klass->byval_arg);
		if (!o)
			return ERR_LOADER;
		buffer_add_objid (buf, o);
		return ERR_OK;
	}
	case CMD_TYPE_GET_SOURCE_FILES:
	case CMD_TYPE_GET_SOURCE_FILES_2:
		add_source_files (buf, klass, command == CMD_TYPE_GET_SOURCE_FILES_2);
		return ERR_OK;
	case CMD_TYPE_IS_ASSIGNABLE_FROM: {
		OrvaDomain *d = NULL;
		OrvaClass *oklass = (OrvaClass *) decode_ptr_id (p, &p, end, ID_TYPE, &d, &err);
		if (err != ERR_OK)
			return err;
		if (!oklass)
			return ERR_BAD_ARGUMENT;
		// The class of the command is the target and the one in the payload the source: asked of a
		// base class about a derived one, the answer is 1; the other way round it is 0.
		buffer_add_byte (buf, orva_class_is_assignable_from (klass, oklass) ? 1 : 0);
		return ERR_OK;
	}
	case CMD_TYPE_GET_PROPERTIES:
		add_properties (buf, klass, domain);
		return ERR_OK;
	case CMD_TYPE_GET_CATTRS:
		return add_cattrs_filtered (buf, domain, klass->image, orva_custom_attrs_from_class (klass), p, end);
	case CMD_TYPE_GET_FIELD_CATTRS: {
		OrvaDomain *d = NULL;
		OrvaClassField *field = (OrvaClassField *) decode_ptr_id (p, &p, end, ID_FIELD, &d, &err);
		if (err != ERR_OK)
			return err;
		if (!field)
			return ERR_BAD_FIELD;
		/* The field's own class: taken with another class, its index would be read in that
		 * class's field table. */
		OrvaClass *owner = field->parent ? field->parent : klass;
		return add_cattrs_filtered (buf, domain, owner->image, orva_custom_attrs_from_field (owner, field), p, end);
	}
	case CMD_TYPE_GET_PROPERTY_CATTRS: {
		OrvaDomain *d = NULL;
		OrvaProperty *prop = (OrvaProperty *) decode_ptr_id (p, &p, end, ID_PROPERTY, &d, &err);
		if (err != ERR_OK)
			return err;
		if (!prop)
			return ERR_BAD_ARGUMENT;
		// The same rule as for fields: the property's own class and image are used, since klass
		// may be a class derived from it.
		OrvaClass *owner = prop->parent ? prop->parent : klass;
		return add_cattrs_filtered (buf, domain, owner->image, orva_custom_attrs_from_property (owner, prop), p,
		        end);
	}
	case CMD_TYPE_GET_METHODS_BY_NAME_FLAGS:
		return methods_by_name_flags (buf, klass, domain, p, end);
	case CMD_TYPE_GET_INTERFACES:
		return add_interfaces (buf, klass, domain);
	case CMD_TYPE_GET_INTERFACE_MAP:
		return add_interface_map (buf, klass, domain, p, end);
	case CMD_TYPE_IS_INITIALIZED: {
		// An open type or a vtable that cannot be made answers 0 and not an error. A failed
		// initialisation answers 1 like a completed one, so the reply does not tell the client
		// whether it succeeded.
		OrvaVTable *vtable = is_open (klass) ? NULL : orva_class_vtable (domain, klass);
		if (!vtable)
			orva_loader_clear_error ();
		buffer_add_int (buf, vtable && (vtable->flags & (ORVA_VTABLE_INITIALIZED | ORVA_VTABLE_INIT_FAILED)) ? 1 : 0);
		return ERR_OK;
	}
	case CMD_TYPE_ALLOCATE_INSTANCE: {
		/* Arrays and strings carry their length in the object: a fixed-size allocation of one
		 * would be read past its end. */
		if (is_open (klass) || klass->rank || klass == orva_defaults.string_class ||
		        klass->byval_arg.type == ORVA_TYPE_PTR)
			return ERR_BAD_ARGUMENT;
		OrvaObject *o = orva_object_new (domain, klass);
		// Allocation can fail because the class does not load. The loader error is cleared as in
		// the static-value commands, and no object id is written.
		if (!o) {
			orva_loader_clear_error ();
			return ERR_LOADER;
		}
		buffer_add_objid (buf, o);
		return ERR_OK;
	}
	default:
		// An unknown number leaves the buffer as it was.
		return ERR_UNSUPPORTED;
	}
}
