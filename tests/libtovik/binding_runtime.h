// The bridge tests that run managed code start a runtime with the binding and one fixture assembly
// and find members by name; this is that start, shared so that each test keeps only what it adds.
#ifndef TOVIK_TEST_BINDING_RUNTIME_H
#define TOVIK_TEST_BINDING_RUNTIME_H

#include <gtest/gtest.h>

#include "libtovik/bridge-init.h"
#include "metadata/loader/assembly.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/class-internals.h"
#include "mini/driver/jit-startup.h"

namespace tovik_test {

inline OrvaMethod *
method_of (OrvaImage *image, const char *name_space, const char *klass, const char *name, int params)
{
	OrvaClass *c = orva_class_from_name (image, name_space, klass);
	EXPECT_NE (c, nullptr) << klass;
	OrvaMethod *m = c ? orva_class_get_method_from_name (c, name, params) : nullptr;
	EXPECT_NE (m, nullptr) << name;
	return m;
}

// Starts the JIT as `domain_name`, opens the binding into tovik_image and the fixture assembly;
// false (with a failure recorded) when either cannot be opened.
inline bool
open_binding_runtime (const char *domain_name, const char *binding_path, const char *fixture_path,
        OrvaDomain **domain, OrvaAssembly **fixture)
{
	*domain = orva_jit_init_version (domain_name, "v2.0.50727");
	EXPECT_NE (*domain, nullptr);
	if (!*domain)
		return false;
	OrvaAssembly *binding = orva_domain_assembly_open (*domain, binding_path);
	EXPECT_NE (binding, nullptr) << binding_path;
	if (!binding)
		return false;
	tovik_image = orva_assembly_get_image (binding);
	*fixture = orva_domain_assembly_open (*domain, fixture_path);
	EXPECT_NE (*fixture, nullptr) << fixture_path;
	return *fixture != nullptr;
}

}

#endif
