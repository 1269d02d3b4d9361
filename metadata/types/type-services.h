/* What the runtime utilities use of the type system and object model: the current domain,
 * managed strings, class accessors and the standard exception constructors. */
#ifndef ORVA_METADATA_TYPE_SERVICES_H
#define ORVA_METADATA_TYPE_SERVICES_H

#include <orvaeg/orvaeg.h>
#include "metadata/types/method-info.h"
#include "metadata/runtime/object-internals.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaDomain OrvaDomain;
typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaType OrvaType;
typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaVTable OrvaVTable;
typedef struct _OrvaArray OrvaArray;
typedef struct _OrvaClassField OrvaClassField;
typedef struct _OrvaAppContext OrvaAppContext;

OrvaDomain *orva_domain_get (void);
OrvaImage *orva_get_corlib (void);
/* NULL when the text is not valid UTF-8 or allocation fails. */
OrvaString *orva_string_new (OrvaDomain *domain, const char *text);

const char *orva_class_get_name (OrvaClass *klass);
OrvaImage *orva_class_get_image (OrvaClass *klass);
OrvaType *orva_class_get_type (OrvaClass *klass);
/* Heap string, the caller frees it; NULL on allocation failure. */
char *orva_type_get_full_name (OrvaClass *klass);

OrvaException *orva_exception_from_name_msg (OrvaImage *image, const char *name_space, const char *name,
                                             const char *msg);
OrvaException *orva_exception_from_name_two_strings (OrvaImage *image, const char *name_space,
                                                     const char *name, OrvaString *a1, OrvaString *a2);
OrvaException *orva_get_exception_argument (const char *arg, const char *msg);
OrvaException *orva_get_exception_out_of_memory (void);
/* Object-model accessors that the collector interface and its containers read. */
OrvaDomain *orva_get_root_domain (void);
OrvaDomain *orva_object_get_domain (OrvaObject *obj);
OrvaObject *orva_object_new_fast (OrvaVTable *vtable);
/* The vtable's four-bit GC bits (what orva_gc_get_vtable_bits returned at its creation). */
guint8 orva_vtable_get_gc_bits (OrvaVTable *vtable);
OrvaVTable *orva_class_vtable (OrvaDomain *domain, OrvaClass *klass);
guint32 orva_class_get_flags (OrvaClass *klass);
int orva_class_get_rank (OrvaClass *klass);
gint32 orva_class_instance_size (OrvaClass *klass);
OrvaClassField *orva_class_get_field_from_name (OrvaClass *klass, const char *name);
guint32 orva_field_get_offset (OrvaClassField *field);
OrvaType *orva_field_get_type (OrvaClassField *field);
gunichar2 *orva_string_chars (OrvaString *s);
char *orva_array_addr_with_size (OrvaArray *array, int size, uintptr_t idx);
OrvaAppContext *orva_context_get (void);
OrvaException *orva_get_exception_argument_out_of_range (const char *arg);

/* Throws through the installed exception-handling callbacks; does not return. */
void orva_raise_exception (OrvaException *ex) ORVAEG_NORETURN;

ORVAEG_END_DECLS

#endif
