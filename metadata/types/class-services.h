/* What the member loader and the name printers ask of the class loader and the object model,
 * beyond the records of class-internals.h. The type system defines them. */
#ifndef ORVA_METADATA_CLASS_SERVICES_H
#define ORVA_METADATA_CLASS_SERVICES_H

#include "utils/orva-error.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/type-services.h"

/* Declares, for users of class records, the calls that set a class up, find its methods and
   fields, inflate generic types and methods, name types and read runtime objects. */
ORVAEG_BEGIN_DECLS

typedef struct _OrvaDomain OrvaDomain;
/* Opaque here, as is OrvaDomain: users of this header can pass the pointers on but cannot read
   their fields. */
typedef struct _OrvaVTable OrvaVTable;

/* The enclosing class of a nested class, NULL for a top-level one. */
OrvaClass *orva_class_get_nesting_type (OrvaClass *klass);
/* The vtable builder calls this on a parent class and on a generic definition before it asks for
   their vtables. It ignores the result and reads exception_type afterwards instead. */
gboolean orva_class_init (OrvaClass *klass);
/* Returns nothing, and klass->methods can still be NULL afterwards, so callers test that pointer
   or exception_type before they index the array. This declaration and the method and field lookups
   after it, down to orva_class_get_field_from_name_full, stand in class-setup.h too; a changed
   signature must change in both headers, or a source that includes both stops compiling. */
void orva_class_setup_methods (OrvaClass *klass);
OrvaMethod *orva_class_get_method_by_index (OrvaClass *klass, int index);
OrvaMethod *orva_class_get_methods (OrvaClass *klass, gpointer *iter);
OrvaClassField *orva_class_get_fields (OrvaClass *klass, gpointer *iter);
OrvaClassField *orva_class_get_field (OrvaClass *klass, guint32 field_token);
OrvaClassField *orva_class_get_field_from_name (OrvaClass *klass, const char *name);
OrvaClassField *orva_class_get_field_from_name_full (OrvaClass *klass, const char *name, OrvaType *type);
OrvaClass *orva_class_from_typeref (OrvaImage *image, guint32 type_token);
OrvaClass *orva_class_from_name (OrvaImage *image, const char *name_space, const char *name);
char *orva_class_name_from_token (OrvaImage *image, guint32 type_token);
OrvaType *orva_class_inflate_generic_type (OrvaType *type, OrvaGenericContext *context);
OrvaClass *orva_class_inflate_generic_class (OrvaClass *gklass, OrvaGenericContext *context);
OrvaMethod *orva_class_inflate_generic_method (OrvaMethod *method, OrvaGenericContext *context);
OrvaMethod *orva_class_inflate_generic_method_full (OrvaMethod *method, OrvaClass *klass_hint,
                                                    OrvaGenericContext *context);
OrvaGenericContext *orva_method_get_context (OrvaMethod *method);
OrvaGenericContainer *orva_method_get_generic_container (OrvaMethod *method);
void orva_method_set_generic_container (OrvaMethod *method, OrvaGenericContainer *container);
gpointer orva_lookup_dynamic_token_class (OrvaImage *image, guint32 token, gboolean check_token,
                                          OrvaClass **handle_class, OrvaGenericContext *context);
/* format 0: IL format. The caller frees the result. */
char *orva_type_get_name_full (OrvaType *type, int format);
OrvaVTable *orva_class_vtable_full (OrvaDomain *domain, OrvaClass *klass, gboolean raise_on_error);
gpointer orva_vtable_get_static_field_data (OrvaVTable *vt);
OrvaClass *orva_object_get_class (OrvaObject *obj);
char *orva_string_to_utf8 (OrvaString *s);
int orva_string_length (OrvaString *s);
guint32 orva_array_length (OrvaArray *array);

ORVAEG_END_DECLS

#endif
