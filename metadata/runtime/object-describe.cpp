/* The object dumper: entry points for use from a native debugger, printing to standard output. */
#include "metadata/types/debug-helpers.h"
#include "metadata/loader/attributes.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-setup.h"

#include <string.h>

// Prints objects, values and static data by walking the class's field records and reading raw
// memory at each field's offset. The field walkers hand each field to print_field_value, which
// prints primitives directly and passes references to orva_object_describe. That function prints a
// one-line summary without visiting fields, so a dump goes one level deep and cycles between
// objects cannot make it loop. Type prefixes are printed from the outermost type inwards, as in
// "NS.Outer/", and the caller adds the class's own name.
static void
print_name_space (OrvaClass *klass)
{
	OrvaClass *nesting = orva_class_get_nesting_type (klass);
	if (nesting) {
		print_name_space (nesting);
		orvaeg_g_print ("%s/", nesting->name);
	} else if (klass->name_space && *klass->name_space) {
		orvaeg_g_print ("%s.", klass->name_space);
	}
}

extern "C" void
orva_object_describe (OrvaObject *obj)
{
	if (!obj) {
		orvaeg_g_print ("(null)\n");
		return;
	}
	OrvaClass *klass = orva_object_get_class (obj);
	if (klass == orva_defaults.string_class) {
		char *utf8 = orva_string_to_utf8 ((OrvaString *) obj);
		// Counts UTF-8 bytes, not characters. Longer text keeps its first 57 bytes and gets three
		// dots, all inside the converted buffer; the length printed below is still that of the
		// full string.
		if (utf8 && strlen (utf8) > 60) {
			utf8 [57] = '.';
			utf8 [58] = '.';
			utf8 [59] = '.';
			utf8 [60] = 0;
		}
		orvaeg_g_print ("String at %p, length: %d, '%s'\n", (void *) obj, orva_string_length ((OrvaString *) obj),
		        utf8 ? utf8 : "");
		orvaeg_g_free (utf8);
	} else if (klass->rank) {
		print_name_space (klass);
		orvaeg_g_print ("%s", klass->name);
		orvaeg_g_print (" at %p, rank: %d, length: %d\n", (void *) obj, klass->rank,
		        (int) orva_array_length ((OrvaArray *) obj));
	} else {
		print_name_space (klass);
		orvaeg_g_print ("%s", klass->name);
		orvaeg_g_print (" object at %p (klass: %p)\n", (void *) obj, (void *) klass);
	}
}

// field_ptr is already the final address. type_offset serves just the printed offset, so that it
// matches where the field lies from the start of the data.
static void
print_field_value (const char *field_ptr, OrvaClassField *field, int type_offset)
{
	OrvaType *type = field->type;
	orvaeg_g_print ("At %p (ofs: %2d) %s: ", (void *) field_ptr, field->offset + type_offset, field->name);
	// A by-reference field holds an address whatever its type says, so it is printed as a pointer
	// and not followed.
	switch (type->byref ? (int) ORVA_TYPE_PTR : (int) type->type) {
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_FNPTR:
		orvaeg_g_print ("%p\n", *(void **) field_ptr);
		break;
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_SZARRAY:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_ARRAY:
		orva_object_describe (*(OrvaObject **) field_ptr);
		break;
	case ORVA_TYPE_GENERICINST:
		// Instances of generic classes are stored as references and can be described like other
		// objects.
		if (!orva_type_generic_inst_is_valuetype (type)) {
			orva_object_describe (*(OrvaObject **) field_ptr);
			break;
		}
		/* A value-type instance prints as a value type. */
		[[fallthrough]];
	case ORVA_TYPE_VALUETYPE: {
		OrvaClass *k = orva_class_from_orva_type (type);
		orvaeg_g_print ("%s ValueType (type: %p) at %p\n", k->name, (void *) k, (void *) field_ptr);
		break;
	}
	case ORVA_TYPE_I1:
		orvaeg_g_print ("%d\n", *(gint8 *) field_ptr);
		break;
	case ORVA_TYPE_U1:
		orvaeg_g_print ("%d\n", *(guint8 *) field_ptr);
		break;
	case ORVA_TYPE_BOOLEAN:
		orvaeg_g_print ("%s (%d)\n", *(guint8 *) field_ptr ? "True" : "False", *(guint8 *) field_ptr);
		break;
	case ORVA_TYPE_I2:
		orvaeg_g_print ("%d\n", *(gint16 *) field_ptr);
		break;
	case ORVA_TYPE_U2:
		orvaeg_g_print ("%d\n", *(guint16 *) field_ptr);
		break;
	case ORVA_TYPE_CHAR: {
		// The number is printed beside the character because %c shows a single byte: 'A' gives 'A'
		// (65 0x0041), while units above 255 are readable just by their value.
		int c = *(guint16 *) field_ptr;
		orvaeg_g_print ("'%c' (%d 0x%04x)\n", c, c, c);
		break;
	}
	case ORVA_TYPE_I4:
		orvaeg_g_print ("%d\n", *(gint32 *) field_ptr);
		break;
	case ORVA_TYPE_U4:
		orvaeg_g_print ("%u\n", *(guint32 *) field_ptr);
		break;
	case ORVA_TYPE_I8:
		orvaeg_g_print ("%lld\n", (long long) *(gint64 *) field_ptr);
		break;
	case ORVA_TYPE_U8:
		orvaeg_g_print ("%llu\n", (unsigned long long) *(guint64 *) field_ptr);
		break;
	case ORVA_TYPE_R4:
		orvaeg_g_print ("%f\n", (double) *(float *) field_ptr);
		break;
	case ORVA_TYPE_R8:
		orvaeg_g_print ("%f\n", *(double *) field_ptr);
		break;
	default:
		/* Open generic parameters and anything else have no printable value. */
		orvaeg_g_print ("(type 0x%02x)\n", type->type);
		break;
	}
}

static void
objval_describe (OrvaClass *klass, const char *addr)
{
	// Field offsets count the object header even for value types, whose raw data has none. With
	// the 8-byte header of 32 bits, a first field at offset 8 is read at addr + 0.
	int type_offset = klass->valuetype ? -(int) sizeof (OrvaObject) : 0;
	// The class's own fields come first, then those of each base class.
	for (OrvaClass *p = klass; p; p = p->parent) {
		gpointer iter = NULL;
		OrvaClassField *field;
		gboolean printed_header = FALSE;
		while ((field = orva_class_get_fields (p, &iter))) {
			if (field->type->attrs & (FIELD_ATTRIBUTE_STATIC | FIELD_ATTRIBUTE_HAS_FIELD_RVA))
				continue;
			// The heading waits for the first instance field, so a base class without any prints
			// nothing.
			if (p != klass && !printed_header) {
				orvaeg_g_print ("In class ");
				print_name_space (p);
				orvaeg_g_print ("%s:\n", p->name);
				printed_header = TRUE;
			}
			print_field_value (addr + field->offset + type_offset, field, type_offset);
		}
	}
}

extern "C" void
orva_object_describe_fields (OrvaObject *obj)
{
	objval_describe (orva_object_get_class (obj), (const char *) obj);
}

// For a value type, addr must point at the first byte of the data itself, not at an object header.
extern "C" void
orva_value_describe_fields (OrvaClass *klass, const char *addr)
{
	objval_describe (klass, addr);
}

extern "C" void
orva_class_describe_statics (OrvaClass *klass)
{
	// Statics belong to a class in one domain, here the current one. A class without a vtable or
	// static data there prints nothing.
	OrvaVTable *vtable = orva_class_vtable_full (orva_domain_get (), klass, FALSE);
	if (!vtable)
		return;
	const char *addr = (const char *) orva_vtable_get_static_field_data (vtable);
	if (!addr)
		return;
	for (OrvaClass *p = klass; p; p = p->parent) {
		gpointer iter = NULL;
		OrvaClassField *field;
		while ((field = orva_class_get_fields (p, &iter))) {
			// Literal fields are constants kept in metadata and have no storage to read.
			if (field->type->attrs & FIELD_ATTRIBUTE_LITERAL)
				continue;
			if (!(field->type->attrs & (FIELD_ATTRIBUTE_STATIC | FIELD_ATTRIBUTE_HAS_FIELD_RVA)))
				continue;
			// Static offsets count from the start of the static data block, so there is no header
			// to subtract.
			print_field_value (addr + field->offset, field, 0);
		}
	}
}
