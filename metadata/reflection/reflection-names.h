/*
 * reflection-names.h: parsing type names and finding the types they name.
 */
#ifndef ORVA_METADATA_REFLECTION_NAMES_H
#define ORVA_METADATA_REFLECTION_NAMES_H

#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"

ORVAEG_BEGIN_DECLS

/* A parsed type name. Every string points into the parsed buffer. */
typedef struct _OrvaTypeNameParse {
	char *name_space;
	char *name;
	OrvaAssemblyName assembly;
	OrvaegList *modifiers; /* 0 byref, -1 pointer, -2 bound, n >= 1 array rank */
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

ORVAEG_END_DECLS

#endif
