// The generic sharing mode: which classes' code may be shared, by ORVA_GENERIC_SHARING.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tramp_support.h"
#include "mini/exec/shared-generics.h"

// Checks which generic classes may share code for each value of ORVA_GENERIC_SHARING, with the
// support switch on and off. Four hand-made classes differ in image, namespace and nesting, and a
// table gives the expected answer for each. Every row sets the environment and the switch first
// and resets the cached mode afterwards, so that the next query sees the new setting.
extern "C" void orva_generic_sharing_reset_mode (void);
extern "C" void orva_set_generic_sharing_supported (gboolean supported);

namespace {

TEST (GenericSharingMode, ByOptionAndImage)
{
	OrvaImage corlib_image = {};
	OrvaImage other_image = {};
	OrvaImage *saved = orva_defaults.corlib;
	orva_defaults.corlib = &corlib_image;

	OrvaClass *list = tramp_test_class ("List`1", NULL);
	list->name_space = "System.Collections.Generic";
	list->image = &corlib_image;
	OrvaClass *enumerator = tramp_test_class ("Enumerator", NULL);
	enumerator->name_space = "";
	// The nesting class is what ties the enumerator to the collections namespace, so "collections"
	// shares it along with the list.
	enumerator->nesting_class = list;
	enumerator->image = &corlib_image;
	OrvaClass *nullable = tramp_test_class ("Nullable`1", NULL);
	nullable->name_space = "System";
	nullable->image = &corlib_image;
	// Same namespace as the list but another image, so both "corlib" and "collections" must refuse
	// it.
	OrvaClass *mine = tramp_test_class ("Box`1", NULL);
	mine->name_space = "System.Collections.Generic";
	mine->image = &other_image;

	struct {
		const char *option;
		bool supported;
		bool list, enumerator, nullable, mine;
	} cases [] = {
		{ NULL, true, true, true, true, true },
		{ "all", true, true, true, true, true },
		{ "none", true, false, false, false, false },
		{ "corlib", true, true, true, true, false },
		{ "collections", true, true, true, false, false },
		{ "bogus", true, true, true, true, true },
		{ "all", false, false, false, false, false },
	};
	for (auto &c : cases) {
		if (c.option)
			setenv ("ORVA_GENERIC_SHARING", c.option, 1);
		else
			unsetenv ("ORVA_GENERIC_SHARING");
		orva_set_generic_sharing_supported (c.supported);
		orva_generic_sharing_reset_mode ();
		SCOPED_TRACE (c.option ? c.option : "(unset)");
		EXPECT_EQ (!!orva_class_generic_sharing_enabled (list), c.list);
		EXPECT_EQ (!!orva_class_generic_sharing_enabled (enumerator), c.enumerator);
		EXPECT_EQ (!!orva_class_generic_sharing_enabled (nullable), c.nullable);
		EXPECT_EQ (!!orva_class_generic_sharing_enabled (mine), c.mine);
	}
	unsetenv ("ORVA_GENERIC_SHARING");
	orva_generic_sharing_reset_mode ();
	// The temporary corlib image lives on this stack frame, so the global must not keep pointing
	// at it. The checks are EXPECTs, so a failed one still gets here.
	orva_defaults.corlib = saved;
}

} // namespace
