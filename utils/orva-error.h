/* OrvaError: the runtime's error record, filled by a failing function for a caller that passes
 * it on, turns it into a managed exception or into the thread's pending loader error. */
#ifndef ORVA_UTILS_ERROR_H
#define ORVA_UTILS_ERROR_H

#include <stdarg.h>

#include <orvaeg/orvaeg.h>

ORVAEG_BEGIN_DECLS

typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaException OrvaException;

typedef enum {
	ORVA_ERROR_NONE = 0,
	ORVA_ERROR_MISSING_METHOD = 1,
	ORVA_ERROR_MISSING_FIELD = 2,
	ORVA_ERROR_TYPE_LOAD = 3,
	ORVA_ERROR_FILE_NOT_FOUND = 4,
	ORVA_ERROR_BAD_IMAGE = 5,
	ORVA_ERROR_OUT_OF_MEMORY = 6,
	ORVA_ERROR_ARGUMENT = 7,
	ORVA_ERROR_NOT_VERIFIABLE = 8,
	ORVA_ERROR_GENERIC = 9,
} OrvaErrorCode;

enum {
	/* The record owns its five name strings and frees them at cleanup. */
	ORVA_ERROR_FREE_STRINGS = 1,
	/* An allocation made while filling the record failed: a name or the long message is missing. */
	ORVA_ERROR_INCOMPLETE = 2,
};

#define ORVA_ERROR_MESSAGE_SIZE 128

typedef struct {
	guint16 error_code;
	guint16 flags;
	const char *type_name;
	const char *assembly_name;
	const char *member_name;
	const char *exception_name_space;
	const char *exception_name;
	OrvaClass *klass;
	char *full_message;
	char message [ORVA_ERROR_MESSAGE_SIZE];
} OrvaError;

void orva_error_init (OrvaError *error);
void orva_error_init_flags (OrvaError *error, guint16 flags);
gboolean orva_error_ok (OrvaError *error);
guint16 orva_error_get_error_code (OrvaError *error);
const char *orva_error_get_message (OrvaError *error);
void orva_error_cleanup (OrvaError *error);
void orva_error_dup_strings (OrvaError *error, gboolean dup_strings);

void orva_error_set_error (OrvaError *error, int error_code, const char *msg_format, ...) ORVAEG_PRINTF (3, 4);
/* The code and the message only: a setter of another layer fills its own fields after it. */
void orva_error_set_errorv (OrvaError *error, int error_code, const char *msg_format, va_list args);
void orva_error_set_assembly_load (OrvaError *error, const char *assembly_name, const char *msg_format, ...)
        ORVAEG_PRINTF (3, 4);
void orva_error_set_type_load_class (OrvaError *error, OrvaClass *klass, const char *msg_format, ...)
        ORVAEG_PRINTF (3, 4);
/* Takes ownership of both names, which must be heap strings (or NULL). */
void orva_error_set_type_load_name (OrvaError *error, char *type_name, char *assembly_name,
        const char *msg_format, ...) ORVAEG_PRINTF (4, 5);
void orva_error_set_method_load (OrvaError *error, OrvaClass *klass, const char *method_name,
        const char *msg_format, ...) ORVAEG_PRINTF (4, 5);
void orva_error_set_field_load (OrvaError *error, OrvaClass *klass, const char *field_name,
        const char *msg_format, ...) ORVAEG_PRINTF (4, 5);
void orva_error_set_bad_image_name (OrvaError *error, const char *file_name, const char *msg_format, ...)
        ORVAEG_PRINTF (3, 4);

/* Defined by the type system (types/error-records.cpp), which names images and methods. */
void orva_error_set_bad_image (OrvaError *error, OrvaImage *image, const char *msg_format, ...)
        ORVAEG_PRINTF (3, 4);
void orva_error_set_not_verifiable (OrvaError *error, OrvaMethod *method, const char *msg_format, ...)
        ORVAEG_PRINTF (3, 4);

void orva_error_set_generic_error (OrvaError *error, const char *name_space, const char *name,
        const char *msg_format, ...) ORVAEG_PRINTF (4, 5);
void orva_error_set_argument (OrvaError *error, const char *argument, const char *msg_format, ...)
        ORVAEG_PRINTF (3, 4);
/* Formats into the inline buffer only: never allocates. */
void orva_error_set_out_of_memory (OrvaError *error, const char *msg_format, ...) ORVAEG_PRINTF (2, 3);

/* The thread's loader error and the record, each into the other (types/error-records.cpp). */
void orva_error_set_from_loader_error (OrvaError *error);
void orva_loader_set_error_from_orva_error (OrvaError *error);

/* The managed exception the record describes, or NULL with the reason in error_out; made by the
 * object model (runtime/error-exceptions.cpp). */
OrvaException *orva_error_prepare_exception (OrvaError *error, OrvaError *error_out);
/* Returns when the record holds no error; otherwise cleans it up and throws. */
void orva_error_raise_exception (OrvaError *error);

ORVAEG_END_DECLS

#endif
