/*
 * vtable.h: run-time vtables (one per class and domain), static data, type initialisation,
 * field values, constants, and the minimal reflection services vtable creation needs.
 *
 * Lock order: the loader lock before a domain's lock; type_initialization_section is taken
 * alone and never held while a class constructor runs; ldstr_section before appdomains_mutex.
 */
#ifndef ORVA_METADATA_VTABLE_H
#define ORVA_METADATA_VTABLE_H

#include "metadata/types/class-internals.h"
#include "metadata/loader/loader.h"
#include "metadata/runtime/invoke.h"
#include "utils/critical-sections.h"

ORVAEG_BEGIN_DECLS

/* ---- vtables ---- */

/* The class's vtable in the domain, made on first use; NULL when the class failed (with
 * raise_on_error the class's failure exception is thrown instead). */
OrvaVTable *orva_class_vtable_full (OrvaDomain *domain, OrvaClass *klass, gboolean raise_on_error);
OrvaVTable *orva_class_vtable (OrvaDomain *domain, OrvaClass *klass);
/* The existing vtable or NULL; never makes one. */
OrvaVTable *orva_class_try_get_vtable (OrvaDomain *domain, OrvaClass *klass);
/* The static-data address (the word after the last method slot), NULL without statics. */
gpointer orva_vtable_get_static_field_data (OrvaVTable *vt);
guint8 orva_vtable_get_gc_bits (OrvaVTable *vtable);
/* An object of the class through its vtable in the domain; NULL when there is no vtable. */
OrvaObject *orva_object_new (OrvaDomain *domain, OrvaClass *klass);

/* ---- special statics ---- */

/* 0 none, 1 thread static, 2 context static (SPECIAL_STATIC_*). */
guint32 field_is_special_static (OrvaClass *fklass, OrvaClassField *field);
gboolean orva_class_field_is_special_static (OrvaClassField *field);
guint32 orva_class_field_get_special_static_type (OrvaClassField *field);
gboolean orva_class_has_special_static_fields (OrvaClass *klass);

/* ---- type initialisation ---- */

void orva_type_initialization_init (void);
void orva_type_initialization_cleanup (void);
/* NULL, or the exception object when raise is FALSE; with raise the exception is thrown. */
OrvaException *orva_runtime_class_init_full (OrvaVTable *vtable, gboolean raise_exception);
void orva_runtime_class_init (OrvaVTable *vtable);
/* A thread ends: the initialisers it was running fail and their waiters are released. */
void orva_release_type_locks (OrvaInternalThread *thread);

/* Throws through the raise hook of the installed exception-handling callbacks. */
void orva_raise_exception (OrvaException *ex) ORVAEG_NORETURN;

/* ---- field values ---- */

void orva_field_set_value (OrvaObject *obj, OrvaClassField *field, void *value);
void orva_field_get_value (OrvaObject *obj, OrvaClassField *field, void *value);
void orva_field_static_set_value (OrvaVTable *vt, OrvaClassField *field, void *value);
void orva_field_static_get_value (OrvaVTable *vt, OrvaClassField *field, void *value);
void orva_field_static_get_value_for_thread (OrvaInternalThread *thread, OrvaVTable *vt, OrvaClassField *field,
        void *value);
OrvaObject *orva_field_get_value_object (OrvaDomain *domain, OrvaClassField *field, OrvaObject *obj);
/* Boxes a Nullable value lying at buf in object layout: NULL without a value. */
OrvaObject *orva_nullable_box (guint8 *buf, OrvaClass *klass);

OrvaObject *orva_property_get_value (OrvaProperty *prop, void *obj, void **params, OrvaObject **exc);
void orva_property_set_value (OrvaProperty *prop, void *obj, void **params, OrvaObject **exc);

/* ---- constants ---- */

/* 0 with the value written; -1 (nothing written) for a type code that has no constants or a
 * blob too short for its value. */
int orva_get_constant_value_from_blob (OrvaDomain *domain, OrvaTypeEnum type, const char *blob, void *value);

/* ---- minimal reflection ---- */

/* One System.OrvaType object per type and domain. */
ORVAEG_END_DECLS

#endif
