// The class loader's tests share one process-wide set-up: the metadata layer, the core library
// built with the tree, its well-known classes, and the fixtures beside it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"

namespace class_tests {

inline std::string
binary_dir ()
{
	const char *b = getenv ("ORVA_TEST_BINARY_DIR");
	return b ? b : ".";
}
inline std::string
fixtures_dir ()
{
	return binary_dir () + "/tests/managed/fixtures";
}
inline std::string
corlib_path ()
{
	return binary_dir () + "/lib/orva/2.0/mscorlib.dll";
}

// The core library, loaded and its well-known classes filled once; NULL when not built.
OrvaImage *core_image ();
// A fixture assembly loaded through the assembly loader (its references load beside it).
OrvaImage *fixture (const char *file);

// Skips the test when the core library was not built.
#define NEED_CORLIB() \
	do { \
		if (!class_tests::core_image ()) \
			GTEST_SKIP () << "core library not built under " << class_tests::binary_dir (); \
	} while (0)

inline OrvaClass *
by_name (OrvaImage *image, const char *ns, const char *name)
{
	return orva_class_from_name (image, ns, name);
}

// The exception data of a class as text (type-load messages).
inline std::string
failure_text (OrvaClass *klass)
{
	const char *d = (const char *) orva_class_get_exception_data (klass);
	return d ? d : "";
}

} // namespace class_tests
