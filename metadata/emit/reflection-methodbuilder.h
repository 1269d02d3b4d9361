/*
 * reflection-methodbuilder.h: method and constructor builders made runtime methods
 * (reflection-methodbuilder.cpp).
 */
#ifndef ORVA_METADATA_EMIT_REFLECTION_METHODBUILDER_H
#define ORVA_METADATA_EMIT_REFLECTION_METHODBUILDER_H

#include "metadata/emit/dynamic-image.h"
#include "metadata/types/custom-attrs.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/emit/reflection-dynamic.h"
#include "metadata/emit/reflection-tokens.h"

ORVAEG_BEGIN_DECLS

/* Flattening a builder into the one description both the runtime method and the saved row
 * are made from. */
void reflection_methodbuilder_from_method_builder (ReflectionMethodBuilder *rmb, OrvaReflectionMethodBuilder *mb);
void reflection_methodbuilder_from_ctor_builder (ReflectionMethodBuilder *rmb, OrvaReflectionCtorBuilder *cb);

/* A new runtime method of klass from the description; takes the loader lock. */
OrvaMethod *reflection_methodbuilder_to_orva_method (OrvaClass *klass, ReflectionMethodBuilder *rmb,
        OrvaMethodSignature *sig);
/* The runtime method of a builder, made once and kept as its mhandle. */
OrvaMethod *methodbuilder_to_orva_method (OrvaClass *klass, OrvaReflectionMethodBuilder *mb);
OrvaMethod *ctorbuilder_to_orva_method (OrvaClass *klass, OrvaReflectionCtorBuilder *cb);
/* The final body of a method converted before CreateType. */
void orva_reflection_methodbuilder_refresh_header (OrvaReflectionMethodBuilder *mb);
void orva_reflection_ctorbuilder_refresh_header (OrvaReflectionCtorBuilder *cb);

/* A heap copy of type carrying the modifier types as coded indexes of the image; the caller
 * frees it. */
OrvaType *add_custom_modifiers (OrvaDynamicImage *assembly, OrvaType *type, OrvaArray *modreq, OrvaArray *modopt);

/* Attaches the attribute list of the builders in cattrs to a runtime class, method, field,
 * property or event. */
void orva_save_custom_attrs (OrvaImage *image, gpointer obj, OrvaArray *cattrs);

/* A copy in the image of the whole #Blob entry at idx, its compressed length included (the form
 * the readers of default values take). */
guint8 *orva_dynamic_blob_entry_copy (OrvaDynamicImage *assembly, guint32 idx);

/* The constant of parameter pos (from 1) of a builder-made method: its whole blob entry and
 * element type, or NULL (the reader reflection is given). */
const char *orva_dynamic_method_param_default (OrvaMethod *method, guint32 pos, guint32 *def_type);

/* Refuses IL that cannot become a method header: an exception block without handlers.
 * Raises InvalidOperationException; call with no lock held. */
void orva_reflection_check_ilgen (OrvaReflectionILGen *ilgen);

ORVAEG_END_DECLS

#endif
