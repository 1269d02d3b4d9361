// What the debug-information tests share: core-library methods by name and an image's module
// GUID as the bytes a symbol file records.
#ifndef ORVA_TESTS_DEBUG_TEST_SUPPORT_H
#define ORVA_TESTS_DEBUG_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "metadata/loader/metadata-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"

inline OrvaMethod *
object_method (const char *name, int params)
{
	OrvaMethod *m = orva_class_get_method_from_name (orva_defaults.object_class, name, params);
	EXPECT_NE (m, nullptr) << name;
	return m;
}

// The GUID bytes behind the image's GUID text, whose first three groups are byte-swapped.
inline std::vector<uint8_t>
guid_of (OrvaImage *image)
{
	std::string hex;
	for (const char *p = image->guid; *p; ++p)
		if (*p != '-')
			hex += *p;
	std::vector<uint8_t> b (16);
	for (int i = 0; i < 16; ++i)
		b [i] = (uint8_t) std::stoi (hex.substr (2 * i, 2), nullptr, 16);
	std::swap (b [0], b [3]);
	std::swap (b [1], b [2]);
	std::swap (b [4], b [5]);
	std::swap (b [6], b [7]);
	return b;
}

#endif
