/* What the runtime utilities use of the type system and object model: the current domain,
 * managed strings, class accessors and the standard exception constructors. */
#ifndef ORVA_METADATA_TYPE_SERVICES_H
#define ORVA_METADATA_TYPE_SERVICES_H

#include <orvaeg/orvaeg.h>
#include "metadata/method-info.h"
#include "metadata/object-internals.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaDomain OrvaDomain;
typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaType OrvaType;
typedef struct _OrvaMethod OrvaMethod;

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
/* Throws through the installed exception-handling callbacks; does not return. */
void orva_raise_exception (OrvaException *ex) ORVAEG_NORETURN;

ORVAEG_END_DECLS

#endif
