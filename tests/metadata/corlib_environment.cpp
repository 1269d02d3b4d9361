// The classes of the fake images extend our core library's: it is loaded, with its well-known
// classes, before the first test. The tests hold it as a domain would, so that closing an image
// that referenced it does not unload it.
#include <gtest/gtest.h>

#include "tests/metadata/types/class-loader/class_fixture.h"

namespace {
struct CoreLibrary : ::testing::Environment {
	void SetUp () override
	{
		OrvaImage *core = class_tests::core_image ();
		if (!core)
			FAIL () << "core library not built under " << class_tests::binary_dir ();
		else
			orva_assembly_addref (core->assembly);
	}
};
const auto *environment = ::testing::AddGlobalTestEnvironment (new CoreLibrary);
} // namespace
