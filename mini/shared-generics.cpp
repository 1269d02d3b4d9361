/*
 * shared-generics.cpp: generic code sharing. Code is not shared yet (the "gshared"
 * optimisation is not built), so only the sharing mode, the layout of runtime generic contexts,
 * which the rgctx fetch trampolines are generated from, and the rgctx of a method live here.
 */
#include "mini/trampolines.h"
#include "metadata/class-internals.h"
#include "metadata/class-services.h"
#include "metadata/domain.h"

#include <stdlib.h>
#include <string.h>

/* Slots of chunk n of a class (4 << n) or method (6 << n) context; word 0 links the next. */
extern "C" int
orva_class_rgctx_get_array_size (int n, gboolean mrgctx)
{
	orvaeg_assert (n >= 0 && n < 30);
	return mrgctx ? 6 << n : 4 << n;
}

/* The context a call of the method passes in the rgctx register: its class's vtable. Method
 * contexts exist only for shared generic methods, which are not compiled yet. */
extern "C" gpointer
mini_method_get_rgctx (OrvaMethod *m)
{
	orvaeg_assert (!(m->is_inflated && orva_method_get_context (m)->method_inst));
	return orva_class_vtable_full (orva_domain_get (), m->klass, TRUE);
}

/* ---- sharing mode ---- */

enum { SHARING_NONE = 0, SHARING_COLLECTIONS = 1, SHARING_CORLIB = 2, SHARING_ALL = 3 };

static gboolean gshared_supported;
static int sharing_mode = -1;

extern "C" void
orva_set_generic_sharing_supported (gboolean supported)
{
	gshared_supported = supported;
}

/* Value-type sharing stays off: the switch is accepted and changes nothing. */
extern "C" void
orva_set_generic_sharing_vt_supported (gboolean supported)
{
	(void) supported;
}

static int
generic_sharing_mode (void)
{
	int mode = __atomic_load_n (&sharing_mode, __ATOMIC_ACQUIRE);
	if (mode >= 0)
		return mode;
	mode = gshared_supported ? SHARING_ALL : SHARING_NONE;
	const char *option = getenv ("ORVA_GENERIC_SHARING");
	if (option) {
		int chosen = -1;
		if (!strcmp (option, "corlib"))
			chosen = SHARING_CORLIB;
		else if (!strcmp (option, "collections"))
			chosen = SHARING_COLLECTIONS;
		else if (!strcmp (option, "all"))
			chosen = SHARING_ALL;
		else if (!strcmp (option, "none"))
			chosen = SHARING_NONE;
		else
			orvaeg_warning ("Unknown generic sharing option `%s'.", option);
		if (chosen >= 0 && gshared_supported)
			mode = chosen;
	}
	__atomic_store_n (&sharing_mode, mode, __ATOMIC_RELEASE);
	return mode;
}

/* Forgets the decided mode (tests decide it again under another environment). */
extern "C" void
orva_generic_sharing_reset_mode (void)
{
	__atomic_store_n (&sharing_mode, -1, __ATOMIC_RELEASE);
}

extern "C" gboolean
orva_class_generic_sharing_enabled (OrvaClass *klass)
{
	switch (generic_sharing_mode ()) {
	case SHARING_NONE:
		return FALSE;
	case SHARING_ALL:
		return TRUE;
	case SHARING_CORLIB:
		return orva_is_corlib_image (klass->image);
	case SHARING_COLLECTIONS: {
		if (!orva_is_corlib_image (klass->image))
			return FALSE;
		OrvaClass *outer = klass;
		while (outer->nesting_class)
			outer = outer->nesting_class;
		return strncmp (outer->name_space, "System.Collections.Generic", 26) == 0;
	}
	default:
		orvaeg_assert_not_reached ();
	}
}
