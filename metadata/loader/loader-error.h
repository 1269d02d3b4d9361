/* The per-thread pending loader error: the first load failure since it was last cleared. */
#ifndef ORVA_METADATA_LOADER_ERROR_H
#define ORVA_METADATA_LOADER_ERROR_H

#include <orvaeg/orvaeg.h>

ORVAEG_BEGIN_DECLS

typedef struct _OrvaClass OrvaClass;

typedef enum {
	ORVA_EXCEPTION_NONE = 0,
	ORVA_EXCEPTION_SECURITY_LINKDEMAND = 1,
	ORVA_EXCEPTION_SECURITY_INHERITANCEDEMAND = 2,
	ORVA_EXCEPTION_INVALID_PROGRAM = 3,
	ORVA_EXCEPTION_UNVERIFIABLE_IL = 4,
	ORVA_EXCEPTION_MISSING_METHOD = 5,
	ORVA_EXCEPTION_MISSING_FIELD = 6,
	ORVA_EXCEPTION_TYPE_LOAD = 7,
	ORVA_EXCEPTION_FILE_NOT_FOUND = 8,
	ORVA_EXCEPTION_METHOD_ACCESS = 9,
	ORVA_EXCEPTION_FIELD_ACCESS = 10,
	ORVA_EXCEPTION_GENERIC_SHARING_FAILED = 11,
	ORVA_EXCEPTION_BAD_IMAGE = 12,
	ORVA_EXCEPTION_OBJECT_SUPPLIED = 13,
	ORVA_EXCEPTION_OUT_OF_MEMORY = 14,
} OrvaExceptionKind;

typedef struct {
	guint8 exception_type; /* an OrvaExceptionKind */
	char *class_name; /* owned */
	char *assembly_name; /* owned */
	OrvaClass *klass;
	const char *member_name;
	gboolean ref_only;
	char *msg; /* owned */
} OrvaLoaderError;

void orva_loader_set_error_assembly_load (const char *assembly_name, gboolean ref_only);
void orva_loader_set_error_type_load (const char *class_name, const char *assembly_name);
void orva_loader_set_error_method_load (const char *class_name, const char *member_name);
void orva_loader_set_error_field_load (OrvaClass *klass, const char *member_name);
/* Takes ownership of msg (a heap string). */
void orva_loader_set_error_bad_image (char *msg);
OrvaLoaderError *orva_loader_get_last_error (void);
void orva_loader_clear_error (void);
/* Managed code that the loader runs (an AssemblyResolve handler) compiles with no error pending:
 * take the pending record aside and put it back after (a record set meanwhile is dropped). */
OrvaLoaderError *orva_loader_take_error (void);
void orva_loader_restore_error (OrvaLoaderError *error);

ORVAEG_END_DECLS

#endif
