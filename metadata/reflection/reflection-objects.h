/* The reflection objects as the class library lays them out (corlib/LAYOUTS.md), and the
 * per-domain caches they are kept in. */
#ifndef ORVA_METADATA_REFLECTION_OBJECTS_H
#define ORVA_METADATA_REFLECTION_OBJECTS_H

#include <stddef.h>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/reflection-cache.h"

ORVAEG_BEGIN_DECLS

/* System.Reflection.OrvaMethod, OrvaCMethod and their generic forms. */
typedef struct {
	OrvaObject object;
	OrvaMethod *method;
	OrvaString *name;
	OrvaObject *reftype;
} OrvaReflectionMethod;

typedef struct {
	OrvaObject object;
	OrvaClass *klass; /* the reflected class */
	OrvaClassField *field;
	OrvaString *name;
	OrvaObject *type;
	guint32 attrs;
} OrvaReflectionField;

typedef struct {
	OrvaObject object;
	OrvaClass *klass;
	OrvaProperty *property;
} OrvaReflectionProperty;

typedef struct {
	OrvaObject object;
	OrvaObject *cached_add_event;
	OrvaClass *klass;
	OrvaEvent *event;
} OrvaReflectionEvent;

typedef struct {
	OrvaObject object;
	OrvaObject *ClassImpl;
	OrvaObject *DefaultValueImpl;
	OrvaObject *MemberImpl;
	OrvaString *NameImpl;
	gint32 PositionImpl;
	guint32 AttrsImpl;
	OrvaObject *marshalAs;
} OrvaReflectionParameter;

/* System.Reflection.OrvaPropertyInfo (a structure filled by get_property_info). */
typedef struct {
	OrvaObject *parent;
	OrvaObject *declaring_type;
	OrvaString *name;
	OrvaObject *get;
	OrvaObject *set;
	guint32 attrs;
} OrvaPropertyInfoRecord;

/* System.Reflection.OrvaEventInfo. */
typedef struct {
	OrvaObject *declaring_type;
	OrvaObject *reflected_type;
	OrvaString *name;
	OrvaObject *add_method;
	OrvaObject *remove_method;
	OrvaObject *raise_method;
	guint32 attrs;
	OrvaArray *other_methods;
} OrvaEventInfoRecord;

/* System.Reflection.OrvaMethodInfo. */
typedef struct {
	OrvaObject *parent;
	OrvaObject *ret;
	guint32 attrs;
	guint32 implattrs;
	guint32 callconv;
} OrvaMethodInfoRecord;

#if defined(__cplusplus) && defined(__i386__)
static_assert (offsetof (OrvaReflectionMethod, reftype) == 16,
        "System.Reflection.OrvaMethod layout");
static_assert (offsetof (OrvaReflectionField, attrs) == 24 && sizeof (OrvaReflectionField) == 28,
        "System.Reflection.OrvaField layout");
static_assert (offsetof (OrvaReflectionProperty, property) == 12,
        "System.Reflection.OrvaProperty layout");
static_assert (offsetof (OrvaReflectionEvent, event) == 16 && sizeof (OrvaReflectionEvent) == 20,
        "System.Reflection.OrvaEvent layout");
static_assert (offsetof (OrvaReflectionParameter, marshalAs) == 32 && sizeof (OrvaReflectionParameter) == 36,
        "System.Reflection.ParameterInfo layout");
static_assert (offsetof (OrvaPropertyInfoRecord, attrs) == 20 && sizeof (OrvaPropertyInfoRecord) == 24,
        "System.Reflection.OrvaPropertyInfo layout");
static_assert (offsetof (OrvaEventInfoRecord, other_methods) == 28 && sizeof (OrvaEventInfoRecord) == 32,
        "System.Reflection.OrvaEventInfo layout");
static_assert (offsetof (OrvaMethodInfoRecord, callconv) == 16 && sizeof (OrvaMethodInfoRecord) == 20,
        "System.Reflection.OrvaMethodInfo layout");
#endif


OrvaObject *orva_field_get_object (OrvaDomain *domain, OrvaClass *klass, OrvaClassField *field);
OrvaObject *orva_property_get_object (OrvaDomain *domain, OrvaClass *klass, OrvaProperty *property);
OrvaObject *orva_event_get_object (OrvaDomain *domain, OrvaClass *klass, OrvaEvent *event);

OrvaObject *orva_module_get_object (OrvaDomain *domain, OrvaImage *image);
OrvaArray *orva_param_get_objects_internal (OrvaDomain *domain, OrvaMethod *method, OrvaObject *member);
/* The constant of parameter pos (from 1) of a method built at run time: its whole blob entry and
 * element type, or NULL. Emit keeps them and installs the reader. */
typedef const char *(*OrvaDynamicParamDefault) (OrvaMethod *method, guint32 pos, guint32 *def_type);
void orva_reflection_install_dynamic_param_default (OrvaDynamicParamDefault func);
/* MethodBuilder.MakeGenericMethod: emit turns the builder into its runtime method and binds it. */
typedef OrvaObject *(*OrvaMethodBuilderBinder) (OrvaObject *method_builder, OrvaArray *types);
void orva_reflection_install_method_builder_binder (OrvaMethodBuilderBinder func);
/* The methods of the class (and its bases unless DeclaredOnly) named name (NULL: any) that pass
 * the binding flags; NULL with *ex set when the class fails. */
OrvaegPtrArray *orva_class_get_methods_by_name (OrvaClass *klass, const char *name, guint32 bflags, gboolean ignore_case,
        gboolean allow_ctors, OrvaException **ex);

ORVAEG_END_DECLS

#endif
