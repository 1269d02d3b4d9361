// What the internal-call tests share: the core library and the fixture assembly, and lookups of
// their classes and methods.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/icalls/icall-internals.h"
#include "metadata/runtime/icall.h"
#include "metadata/loader/image.h"
#include "tests/metadata/types/class-loader/class_fixture.h"
#include "tests/metadata/icalls/internal-calls/icall_doubles.h"
#include "metadata/reflection/reflection-objects.h"

namespace icall_tests {

inline OrvaImage *
corlib ()
{
	return class_tests::core_image ();
}

// The fixture assembly of these tests, NULL when it was not built.
inline OrvaImage *
fixture ()
{
	static OrvaImage *image = [] () -> OrvaImage * {
		if (!class_tests::core_image ())
			return NULL;
		OrvaImageOpenStatus status;
		std::string path = class_tests::binary_dir () + "/tests/metadata/icalls/internal-calls/icall-fixture.dll";
		OrvaAssembly *a = orva_assembly_open (path.c_str (), &status);
		return a ? orva_assembly_get_image (a) : NULL;
	}();
	return image;
}

#define NEED_FIXTURE() \
	do { \
		if (!icall_tests::fixture ()) \
			GTEST_SKIP () << "core library or icall fixture not built"; \
	} while (0)

inline OrvaClass *
corlib_class (const char *ns, const char *name)
{
	OrvaClass *k = orva_class_from_name (corlib (), ns, name);
	if (k)
		orva_class_init (k);
	return k;
}

inline OrvaClass *
fixture_class (const char *ns, const char *name)
{
	OrvaClass *k = orva_class_from_name (fixture (), ns, name);
	if (k)
		orva_class_init (k);
	return k;
}

// A nested class of klass by name.
inline OrvaClass *
nested_class (OrvaClass *klass, const char *name)
{
	gpointer iter = NULL;
	OrvaClass *n;
	while ((n = orva_class_get_nested_types (klass, &iter)))
		if (!strcmp (n->name, name))
			return n;
	return NULL;
}

// The method of a class by name and parameter count (-1: any).
inline OrvaMethod *
method_of (OrvaClass *klass, const char *name, int params = -1)
{
	return klass ? orva_class_get_method_from_name (klass, name, params) : NULL;
}

// The type object of a class, as the class library holds it.
inline OrvaObject *
type_object (OrvaClass *klass)
{
	return orva_type_get_object (NULL, &klass->byval_arg);
}

} // namespace icall_tests
