/*
 * emit-internals.h: small readers shared by the emit floor's sources: elements of the builders'
 * managed arrays, recognising builder objects by their class's name, raising a failed error record
 * and naming a managed string in the #Strings heap.
 */
#ifndef ORVA_EMIT_INTERNALS_H
#define ORVA_EMIT_INTERNALS_H

#include <string.h>

#include "utils/orva-error.h"

#include "metadata/emit/dynamic-image.h"
#include "metadata/runtime/object.h"
#include "metadata/types/class-internals.h"

template <typename T>
static inline T
elem (OrvaArray *arr, guint32 i)
{
	return ((T *) arr->vector) [i];
}

/* A builder's array field may still be null: no elements. */
static inline guint32
len (OrvaArray *arr)
{
	return arr ? orva_array_length (arr) : 0;
}

static inline gboolean
class_is (OrvaClass *klass, const char *name)
{
	return !strcmp (klass->name, name);
}

static inline gboolean
is_sre_class (OrvaClass *klass, const char *name)
{
	return klass->image == orva_defaults.corlib && !strcmp (klass->name_space, "System.Reflection.Emit") &&
	       !strcmp (klass->name, name);
}

static inline void
raise_if_error (OrvaError *error)
{
	if (!orva_error_ok (error))
		orva_error_raise_exception (error);
}

/* The #Strings index of a managed name; 0 for none. */
static inline guint32
heap_name (OrvaDynamicImage *assembly, OrvaString *name)
{
	if (!name)
		return 0;
	OrvaError error;
	orva_error_init (&error);
	guint32 idx = string_heap_insert_mstring (&assembly->string_heap, name, &error);
	raise_if_error (&error);
	return idx;
}

#endif
