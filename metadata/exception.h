/* Constructors of the standard exceptions that loader errors turn into (type system). */
#ifndef ORVA_METADATA_EXCEPTION_H
#define ORVA_METADATA_EXCEPTION_H

#include "orvaeg/orvaeg.h"
#include "metadata/type-services.h"

/* Declares factory functions that each hand an exception object back to the caller, so raising it
   stays a separate step; some names arrive as C strings and others as managed OrvaString objects. */
ORVAEG_BEGIN_DECLS

OrvaException *orva_get_exception_missing_method(const char *class_name, const char *member_name);
OrvaException *orva_get_exception_missing_field(const char *class_name, const char *member_name);
OrvaException *orva_get_exception_type_load(OrvaString *class_name, char *assembly_name);
OrvaException *orva_get_exception_file_not_found2(const char *msg, OrvaString *fname);
OrvaException *orva_get_exception_bad_image_format(const char *msg);

ORVAEG_END_DECLS

#endif
