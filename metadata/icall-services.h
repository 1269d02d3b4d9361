/*
 * icall-services.h: what the internal calls use of the object model, vtables, reflection, the
 * runtime shutdown (the standard exceptions come with exception.h). Declared here until each owner's header carries the
 * declaration; the names and parameters are the owners'.
 */
#ifndef ORVA_METADATA_ICALL_SERVICES_H
#define ORVA_METADATA_ICALL_SERVICES_H

#include <stdint.h>

#include "orvaeg/orvaeg.h"
#include "metadata/exception.h"
#include "metadata/object-internals.h"
#include "metadata/type-records.h"

ORVAEG_BEGIN_DECLS

/* Object model: allocation, boxing, strings. */
OrvaString *orva_string_new_size (OrvaDomain *domain, gint32 len);
OrvaString *orva_string_new_utf16 (OrvaDomain *domain, const gunichar2 *text, gint32 len);
OrvaString *orva_string_intern (OrvaString *str);
OrvaString *orva_string_is_interned (OrvaString *str);
OrvaObject *orva_object_new (OrvaDomain *domain, OrvaClass *klass);
OrvaObject *orva_object_new_specific (OrvaVTable *vtable);
OrvaObject *orva_object_clone (OrvaObject *obj);
OrvaObject *orva_value_box (OrvaDomain *domain, OrvaClass *klass, gpointer val);
OrvaObject *orva_object_isinst (OrvaObject *obj, OrvaClass *klass);
void orva_nullable_init (guint8 *buf, OrvaObject *value, OrvaClass *klass);
OrvaArray *orva_array_new (OrvaDomain *domain, OrvaClass *eclass, uintptr_t n);
OrvaArray *orva_array_new_full (OrvaDomain *domain, OrvaClass *array_class, uintptr_t *lengths,
                                intptr_t *lower_bounds);

/* Vtables and type initialisation. */
OrvaVTable *orva_class_vtable_full (OrvaDomain *domain, OrvaClass *klass, gboolean raise_on_error);
void orva_runtime_class_init (OrvaVTable *vtable);
OrvaObject *orva_field_get_value_object (OrvaDomain *domain, OrvaClassField *field, OrvaObject *obj);

/* One System.OrvaType object per type and domain. */
OrvaObject *orva_type_get_object (OrvaDomain *domain, OrvaType *type);

/* Runtime shutdown. */
gboolean orva_runtime_try_shutdown (void);
void orva_runtime_quit (void);
void orva_thread_exit (void);
void orva_thread_suspend_all_other_threads (void);

ORVAEG_END_DECLS

#endif
