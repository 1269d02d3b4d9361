// For the translator fuzz target: a few classes and fields behind the first type and field
// tokens, so that casts, boxes and field accesses of fuzzed IL get past their lookups.
#include <stdlib.h>

#include "metadata/types/class-setup.h"
#include "metadata/gc/gc-services.h"
#include "mini/ir/jit-core.h"
#include "tests/mini/front-end/arithmetic-branches/doubles/front_end_doubles.h"
#include "tests/mini/front-end/casts-fields/doubles/objmodel_doubles.h"
#include "tests/mini/ir_fixture.h"
#include "tests/mini/translator_harness.h"

namespace {

// Zero-filling leaves the parameter count and all flags at 0, so this describes a static call
// without arguments; the return type is what callers choose.
OrvaMethodSignature *
sig0 (OrvaType *ret)
{
	OrvaMethodSignature *sig = (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature));
	sig->ret = ret;
	return sig;
}

// Registration has to come first: the lookup by address finds the record that register_test_icall
// has just made, and its result is dereferenced without a null check.
void
helper (const char *name, gconstpointer func)
{
	register_test_icall (name, func);
	orva_find_jit_icall_by_addr (func)->sig = sig0 (harness_type (ORVA_TYPE_OBJECT));
}

// Supertypes are built last because they depend on the parent link. element_class and cast_class
// start out as the class itself, and the array built below redirects its cast_class afterwards.
OrvaClass *
klass (const char *name, OrvaClass *parent, guint32 flags, bool valuetype = false)
{
	OrvaClass *k = harness_class ("Fuzz", name, valuetype);
	k->parent = parent;
	k->flags = flags;
	k->element_class = k;
	k->cast_class = k;
	orva_class_setup_supertypes (k);
	return k;
}

// The type is copied because attrs live in it: t_i4 serves five fields below, and writing to the
// shared one would make them all static or literal at once.
OrvaClassField *
field (OrvaClass *k, const char *name, OrvaType *type, int offset, guint16 attrs)
{
	OrvaClassField *f = (OrvaClassField *) calloc (1, sizeof (OrvaClassField));
	OrvaType *t = (OrvaType *) calloc (1, sizeof (OrvaType));
	*t = *type;
	t->attrs = attrs;
	f->type = t;
	f->name = name;
	f->parent = k;
	f->offset = offset;
	return f;
}

// Static data is keyed by the vtable, not the class. Its 64 zeroed bytes cover the static offsets
// used below, 4 and 8.
OrvaVTable *
vtable (OrvaClass *k, bool initialised)
{
	OrvaVTable *vt = (OrvaVTable *) calloc (1, sizeof (OrvaVTable) + 8 * sizeof (gpointer));
	vt->klass = k;
	vt->flags = initialised ? ORVA_VTABLE_INITIALIZED : 0;
	test_vtables () [k] = vt;
	objw ().static_data [vt] = calloc (1, 64);
	return vt;
}

// The static object at the end runs this constructor before main, so the tables are filled before
// any input is translated, and nothing here resets them between inputs.
struct FuzzWorld {
	FuzzWorld ()
	{
		harness_init_classes ();
		OrvaClass *object = orva_defaults.object_class;
		orva_class_setup_supertypes (object);
		OrvaClass *c = klass ("C", object, TYPE_ATTRIBUTE_BEFORE_FIELD_INIT);
		OrvaClass *sealed = klass ("S", c, TYPE_ATTRIBUTE_SEALED);
		OrvaClass *iface = klass ("I", nullptr, TYPE_ATTRIBUTE_INTERFACE | 0x80);
		iface->interface_id = 3;
		OrvaClass *arr = klass ("A", object, 0);
		arr->rank = 1;
		arr->cast_class = object;
		arr->byval_arg.type = ORVA_TYPE_SZARRAY;
		arr->byval_arg.data.klass = object;
		OrvaClass *pair = klass ("P", nullptr, 0, true);
		test_value_sizes () [pair] = 8;
		OrvaClass *i4 = orva_defaults.int32_class;
		i4->element_class = i4;
		i4->cast_class = i4;
		// Array order decides the tokens: C is 0x02000001, int32 0x02000002 and void 0x02000007.
		// Inserting an entry shifts the tokens behind it.
		OrvaClass *classes [] = { c, i4, sealed, iface, arr, pair, orva_defaults.void_class };
		for (guint32 i = 0; i < sizeof classes / sizeof classes [0]; ++i)
			objw ().classes [0x02000001 + i] = classes [i];
		// C has a constructor on record and is not initialised, while S is initialised, so their
		// static fields "s" and "r" take different initialisation paths.
		vtable (c, false);
		vtable (sealed, true);
		objw ().has_cctor.insert (c);
		OrvaType *t_i4 = harness_type (ORVA_TYPE_I4), *t_obj = harness_type (ORVA_TYPE_OBJECT);
		OrvaClassField *fields [] = {
			field (c, "i", t_i4, 8, 0),
			field (c, "o", t_obj, 12, 0),
			field (c, "s", t_i4, 4, FIELD_ATTRIBUTE_STATIC),
			field (sealed, "r", t_i4, 8, FIELD_ATTRIBUTE_STATIC | FIELD_ATTRIBUTE_INIT_ONLY),
			field (pair, "a", t_i4, 8, 0),
			field (c, "l", t_i4, 0, FIELD_ATTRIBUTE_STATIC | FIELD_ATTRIBUTE_LITERAL),
			field (c, "v", harness_type (ORVA_TYPE_VOID), 16, 0),
		};
		for (guint32 i = 0; i < sizeof fields / sizeof fields [0]; ++i)
			objw ().fields [0x04000001 + i] = { fields [i], fields [i]->parent };
		helper ("test_alloc_helper", (gconstpointer) test_alloc_helper);
		helper ("orva_get_special_static_data", (gconstpointer) orva_get_special_static_data);
		helper ("orva_class_static_field_address", (gconstpointer) orva_class_static_field_address);
		helper_sig_class_init_trampoline = sig0 (harness_type (ORVA_TYPE_VOID));
	}
} fuzz_world;

} // namespace
