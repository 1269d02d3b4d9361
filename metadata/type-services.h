/* What the runtime utilities use of the type system and object model: the current domain,
 * managed strings, class accessors and the standard exception constructors. */
#ifndef ORVA_METADATA_TYPE_SERVICES_H
#define ORVA_METADATA_TYPE_SERVICES_H

#include <orvaeg/orvaeg.h>
#include "metadata/method-info.h"
#include "corlib-layouts.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaDomain OrvaDomain;
typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaType OrvaType;
typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaVTable OrvaVTable;
typedef struct _OrvaString OrvaString;

typedef struct _OrvaObject {
	OrvaVTable *vtable;
	gpointer synchronisation;
} OrvaObject;

typedef struct _OrvaArray OrvaArray;

/* System.Exception exactly as the class library lays it out (56 bytes on this target). */
typedef struct _OrvaException {
	OrvaObject object;
	OrvaArray *trace_ips;
	struct _OrvaException *inner_ex;
	OrvaString *message;
	OrvaString *help_link;
	OrvaString *class_name;
	OrvaString *stack_trace;
	OrvaString *remote_stack_trace;
	gint32 remote_stack_index;
	gint32 hresult;
	OrvaString *source;
	OrvaObject *_data;
	OrvaArray *native_trace_ips;
} OrvaException;

#if defined(__cplusplus) && defined(__i386__)
#define ORVA_EXCEPTION_AT(member, field) \
	static_assert (offsetof (OrvaException, member) == ORVA_LAYOUT_System_Exception_##field, \
	               "OrvaException." #member " follows System.Exception." #field " in corlib/LAYOUTS.md")
ORVA_EXCEPTION_AT (trace_ips, trace_ips);
ORVA_EXCEPTION_AT (inner_ex, inner_exception);
ORVA_EXCEPTION_AT (message, message);
ORVA_EXCEPTION_AT (help_link, help_link);
ORVA_EXCEPTION_AT (class_name, class_name);
ORVA_EXCEPTION_AT (stack_trace, stack_trace);
ORVA_EXCEPTION_AT (remote_stack_trace, remote_stack_trace);
ORVA_EXCEPTION_AT (remote_stack_index, remote_stack_index);
ORVA_EXCEPTION_AT (hresult, hresult);
ORVA_EXCEPTION_AT (source, source);
ORVA_EXCEPTION_AT (_data, _data);
ORVA_EXCEPTION_AT (native_trace_ips, native_trace_ips);
#undef ORVA_EXCEPTION_AT
static_assert (sizeof (OrvaException) == ORVA_LAYOUT_System_Exception_SIZE,
               "OrvaException is as large as System.Exception in corlib/LAYOUTS.md");
#endif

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
