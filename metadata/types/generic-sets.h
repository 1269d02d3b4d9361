/*
 * generic-sets.h: interned generic instantiations, generic class instances and instantiated
 * signatures, and the image sets that own them.
 *
 * Each interned record belongs to the set of exactly the images its types come from, so
 * that unloading an image drops everything built from it and nothing else.
 */
#ifndef ORVA_METADATA_GENERIC_SETS_H
#define ORVA_METADATA_GENERIC_SETS_H

#include "utils/critical-sections.h"
#include "metadata/types/type-records.h"
#include "utils/orva-error.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaMethodInflated OrvaMethodInflated;
typedef struct _OrvaClassField OrvaClassField;
typedef struct _OrvaEvent OrvaEvent;
typedef struct _OrvaProperty OrvaProperty;
typedef struct _OrvaImageSet OrvaImageSet;

typedef struct _OrvaGenericInst {
	guint32 id; /* unique for interned records; 0 in a lookup key */
	guint32 type_argc : 22;
	guint32 is_open : 1;
	OrvaType *type_argv [];
} OrvaGenericInst;

typedef struct _OrvaGenericContext {
	OrvaGenericInst *class_inst;
	OrvaGenericInst *method_inst;
} OrvaGenericContext;

struct _OrvaGenericClass {
	OrvaClass *container_class;
	OrvaGenericContext context;
	guint8 is_dynamic : 1;
	guint8 is_type_builder_open : 1;
	OrvaClass *cached_class;
	OrvaImageSet *owner_set;
};

/* The emitted-type variant that reflection extends; the room behind the base record is
 * reflection's. */
typedef struct {
	OrvaGenericClass generic_class;
	gpointer reflection_data [8];
} OrvaDynamicGenericClass;

typedef struct {
	OrvaMethodSignature *sig;
	OrvaGenericContext context;
} OrvaInflatedSignature;

struct _OrvaImageSet {
	int image_count;
	OrvaImage **images;
	OrvaegHashTable *generic_classes;
	OrvaegHashTable *generic_insts;
	OrvaegHashTable *inflated_methods;
	OrvaegHashTable *inflated_signatures;
	WapiCriticalSection lock;
	OrvaMemPool *pool;
};

OrvaGenericInst *orva_metadata_get_generic_inst (int type_argc, OrvaType **type_argv);
OrvaGenericInst *orva_metadata_parse_generic_inst (OrvaImage *image,
        OrvaGenericContainer *container, int count,
        const char *ptr, const char **rptr);
OrvaGenericInst *orva_metadata_inflate_generic_inst (OrvaGenericInst *ginst,
        OrvaGenericContext *context,
        OrvaError *error);
OrvaGenericInst *orva_get_shared_generic_inst (OrvaGenericContainer *container);
OrvaGenericClass *orva_metadata_lookup_generic_class (OrvaClass *container_class,
        OrvaGenericInst *inst,
        gboolean is_dynamic);
OrvaMethodSignature *orva_metadata_get_inflated_signature (OrvaMethodSignature *sig,
        OrvaGenericContext *context);
OrvaMethodInflated *orva_method_inflated_lookup (OrvaMethodInflated *method,
        gboolean cache);
gpointer orva_image_set_alloc (OrvaImageSet *set, guint size);
gpointer orva_image_set_alloc0 (OrvaImageSet *set, guint size);
char *orva_image_set_strdup (OrvaImageSet *set, const char *s);
void orva_metadata_clean_for_image (OrvaImage *image);
/* The higher layers' clean-up of the inflated methods and generic class instances that an image
 * set drops, added at start-up: each runs once per record, in the order added, before the
 * record goes (utils/cleanup-hooks.h). */
typedef void (*OrvaInflatedMethodCleanupFunc) (OrvaMethod *method);
typedef void (*OrvaGenericClassCleanupFunc) (OrvaGenericClass *gclass);
void orva_inflated_method_add_cleanup_hook (OrvaInflatedMethodCleanupFunc func);
void orva_generic_class_add_cleanup_hook (OrvaGenericClassCleanupFunc func);
gboolean orva_metadata_generic_class_is_valuetype (OrvaGenericClass *gclass);
gboolean orva_type_generic_inst_is_valuetype (OrvaType *type);
OrvaClassField *orva_metadata_get_corresponding_field_from_generic_type_definition (
        OrvaClassField *field);
OrvaEvent *orva_metadata_get_corresponding_event_from_generic_type_definition (OrvaEvent *event);
OrvaProperty *orva_metadata_get_corresponding_property_from_generic_type_definition (
        OrvaProperty *property);

guint orva_metadata_generic_inst_hash (gconstpointer data);
gboolean orva_metadata_generic_inst_equal (gconstpointer a, gconstpointer b);
guint orva_metadata_generic_context_hash (const OrvaGenericContext *context);
gboolean orva_metadata_generic_context_equal (const OrvaGenericContext *g1,
        const OrvaGenericContext *g2);
guint orva_generic_class_hash (const OrvaGenericClass *gclass);
gboolean orva_generic_class_equal (const OrvaGenericClass *g1, const OrvaGenericClass *g2);
guint orva_aligned_addr_hash (gconstpointer ptr);

ORVAEG_END_DECLS

#endif
