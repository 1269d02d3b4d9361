/* Reflection for loaded images: type names, custom attributes and the reflection objects. */
#ifndef ORVA_METADATA_REFLECTION_SERVICES_H
#define ORVA_METADATA_REFLECTION_SERVICES_H

#include "metadata/loader/assembly.h"
#include "metadata/loader/assembly-services.h"
#include "metadata/types/class-internals.h"
#include "metadata/runtime/object-internals.h"
#include "utils/orva-error.h"

/* Declares the calls that turn a type name into a type and that read custom attributes from loaded
   images. On the name side a text is parsed into an OrvaTypeNameParse, the lookup calls take that
   record together with an image, and orva_reflection_free_type_info takes the record when it is
   done with. On the attribute side the calls named for a class, method, field, property, event or
   parameter give an OrvaCustomAttrInfo, which the test, get and construct calls then take. The
   declarations sit between the C linkage macros so that C and C++ sources share them. */
ORVAEG_BEGIN_DECLS

/* A parsed type name. Every string points into the parsed buffer. */
typedef struct _OrvaTypeNameParse {
	/* These point into the text given to the parser, so that buffer must stay allocated and
	   unchanged for as long as the record is used. */
	char *name_space;
	char *name;
	OrvaAssemblyName assembly;
	/* The list holds plain integers, not pointers to records: an array of rank 2 is the entry 2, a
	   byref the entry 0. */
	OrvaegList *modifiers;        /* 0 byref, -1 pointer, -2 bound, n >= 1 array rank */
	/* Each argument is a whole record with its own assembly, modifiers and arguments, so a parsed
	   generic name is a tree. */
	OrvaegPtrArray *type_arguments; /* OrvaTypeNameParse records */
	OrvaegList *nested;
} OrvaTypeNameParse;

gboolean orva_reflection_parse_type (char *name, OrvaTypeNameParse *info);
gboolean _orva_reflection_parse_type (char *name, char **endptr, gboolean is_recursed, OrvaTypeNameParse *info);
void orva_reflection_free_type_info (OrvaTypeNameParse *info);
OrvaType *orva_reflection_get_type (OrvaImage *image, OrvaTypeNameParse *info, gboolean ignorecase,
                                    gboolean *type_resolve);
OrvaType *orva_reflection_get_type_with_rootimage (OrvaImage *rootimage, OrvaImage *image, OrvaTypeNameParse *info,
                                                   gboolean ignorecase, gboolean *type_resolve);
OrvaType *_orva_reflection_get_type_from_info (OrvaImage *image, OrvaTypeNameParse *info, gboolean ignorecase);
OrvaType *orva_reflection_type_from_name (char *name, OrvaImage *image);

/* Custom attributes. */
OrvaCustomAttrInfo *orva_custom_attrs_from_index (OrvaImage *image, guint32 idx);
OrvaCustomAttrInfo *orva_custom_attrs_from_class (OrvaClass *klass);
OrvaCustomAttrInfo *orva_custom_attrs_from_method (OrvaMethod *method);
OrvaCustomAttrInfo *orva_custom_attrs_from_field (OrvaClass *klass, OrvaClassField *field);
OrvaCustomAttrInfo *orva_custom_attrs_from_property (OrvaClass *klass, OrvaProperty *property);
OrvaCustomAttrInfo *orva_custom_attrs_from_event (OrvaClass *klass, OrvaEvent *event);
OrvaCustomAttrInfo *orva_custom_attrs_from_param (OrvaMethod *method, guint32 param);
gboolean orva_custom_attrs_has_attr (OrvaCustomAttrInfo *ainfo, OrvaClass *attr_klass);
/* Takes an OrvaError for reporting failure, which the plain orva_custom_attrs_get_attr below has
   no parameter for. */
OrvaObject *orva_custom_attrs_get_attr_checked (OrvaCustomAttrInfo *ainfo, OrvaClass *attr_klass, OrvaError *error);
OrvaObject *orva_custom_attrs_get_attr (OrvaCustomAttrInfo *ainfo, OrvaClass *attr_klass);
OrvaArray *orva_custom_attrs_construct (OrvaCustomAttrInfo *cinfo);
OrvaArray *orva_custom_attrs_construct_by_type (OrvaClass *attr_klass, OrvaCustomAttrInfo *cinfo, OrvaError *error);
OrvaCustomAttrInfo *orva_reflection_get_custom_attrs_info (OrvaObject *obj);
OrvaArray *orva_reflection_get_custom_attrs_by_type (OrvaObject *obj, OrvaClass *attr_klass, OrvaError *error);
OrvaArray *orva_reflection_get_custom_attrs (OrvaObject *obj);

/* Named arguments of a decoded blob: the member each value is for. */
typedef struct {
	OrvaType *type;
	OrvaClassField *field;
	OrvaProperty *prop;
} OrvaCustomAttrNamedArgInfo;

/* Results come back through three separate out parameters, with the error in a fourth; the data is
   given with an explicit length. */
void orva_reflection_create_custom_attr_data_args (OrvaImage *image, OrvaMethod *method, const guchar *data,
                                                   guint32 len, OrvaArray **typed_args, OrvaArray **named_args,
                                                   OrvaCustomAttrNamedArgInfo **named_arg_info, OrvaError *error);

ORVAEG_END_DECLS

#endif
