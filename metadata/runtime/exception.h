/* The standard exceptions, created in the current domain with the class library's constructors,
 * and an exception's recorded trace as text. */
#ifndef ORVA_METADATA_EXCEPTION_H
#define ORVA_METADATA_EXCEPTION_H

#include "orvaeg/orvaeg.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/types/method-info.h"
#include "metadata/loader/loader-error.h"

/* The definitions are extern "C", so these declarations need the same linkage for C and C++
   callers to agree with them. */
ORVAEG_BEGIN_DECLS

/* The exception of a load failure: of the thread's loader error (which this clears), and of a
 * class whose loading failed (NULL when it did not). The loaders only record failures. */
OrvaException *orva_loader_error_prepare_exception (OrvaLoaderError *error);
OrvaException *orva_class_get_exception_for_failure (OrvaClass *klass);

/* Both names become managed strings and go to the two-string constructor, class name first. */
OrvaException *orva_get_exception_missing_method (const char *class_name, const char *member_name);
OrvaException *orva_get_exception_missing_field (const char *class_name, const char *member_name);
/* The one function of this group that mixes a managed and a C string. A NULL assembly_name is
   treated as empty. */
OrvaException *orva_get_exception_type_load (OrvaString *class_name, char *assembly_name);
/* Either argument may be NULL; a NULL fname selects the constructor that takes one string. */
OrvaException *orva_get_exception_file_not_found2 (const char *msg, OrvaString *fname);
OrvaException *orva_get_exception_bad_image_format (const char *msg);

/* Switches to the given domain while the constructor runs and restores the caller's before it
   returns. It does not return when the class cannot be found or allocated. */
OrvaException *orva_exception_from_name_domain (OrvaDomain *domain, OrvaImage *image, const char *name_space,
        const char *name);
OrvaException *orva_exception_from_name (OrvaImage *image, const char *name_space, const char *name);
/* A NULL msg keeps the message the constructor set. */
OrvaException *orva_exception_from_name_msg (OrvaImage *image, const char *name_space, const char *name,
        const char *msg);
/* The token is resolved within the given image, so the two must belong together. */
OrvaException *orva_exception_from_token (OrvaImage *image, guint32 token);
/* A NULL a2 selects the (string) constructor, otherwise (string, string); the class must have the
   one selected. */
OrvaException *orva_exception_from_name_two_strings (OrvaImage *image, const char *name_space, const char *name,
        OrvaString *a1, OrvaString *a2);
OrvaException *orva_exception_from_token_two_strings (OrvaImage *image, guint32 token, OrvaString *a1,
        OrvaString *a2);

/* The functions below return a new object per call and do not raise it; that is left to the
   caller. */
OrvaException *orva_get_exception_divide_by_zero (void);
OrvaException *orva_get_exception_security (void);
OrvaException *orva_get_exception_thread_abort (void);
OrvaException *orva_get_exception_thread_interrupted (void);
OrvaException *orva_get_exception_arithmetic (void);
OrvaException *orva_get_exception_overflow (void);
OrvaException *orva_get_exception_null_reference (void);
/* In the functions that take msg, the text is copied into a managed string, so the caller keeps
   its buffer. */
OrvaException *orva_get_exception_execution_engine (const char *msg);
OrvaException *orva_get_exception_serialization (const char *msg);
OrvaException *orva_get_exception_invalid_cast (void);
OrvaException *orva_get_exception_invalid_operation (const char *msg);
OrvaException *orva_get_exception_index_out_of_range (void);
OrvaException *orva_get_exception_array_type_mismatch (void);
OrvaException *orva_get_exception_not_implemented (const char *msg);
OrvaException *orva_get_exception_not_supported (const char *msg);
/* arg is the parameter's name and may be NULL, which leaves that field as the constructor set it. */
OrvaException *orva_get_exception_argument_null (const char *arg);
/* Note the order: the parameter name comes first and the message second; either may be NULL. */
OrvaException *orva_get_exception_argument (const char *arg, const char *msg);
OrvaException *orva_get_exception_argument_out_of_range (const char *arg);
OrvaException *orva_get_exception_thread_state (const char *msg);
OrvaException *orva_get_exception_io (const char *msg);
OrvaException *orva_get_exception_file_not_found (OrvaString *fname);
/* type_name must be a valid C string; inner becomes the constructor's second argument. */
OrvaException *orva_get_exception_type_initialization (const gchar *type_name, OrvaException *inner);
OrvaException *orva_get_exception_synchronization_lock (const char *msg);
OrvaException *orva_get_exception_cannot_unload_appdomain (const char *msg);
OrvaException *orva_get_exception_appdomain_unloaded (void);
/* Differs from orva_get_exception_bad_image_format in passing the file name to the constructor as
   well. */
OrvaException *orva_get_exception_bad_image_format2 (const char *msg, OrvaString *fname);
OrvaException *orva_get_exception_stack_overflow (void);
OrvaException *orva_get_exception_out_of_memory (void);
OrvaException *orva_get_exception_field_access (void);
OrvaException *orva_get_exception_field_access_msg (const char *msg);
OrvaException *orva_get_exception_method_access (void);
OrvaException *orva_get_exception_method_access_msg (const char *msg);
/* Both arguments must be one-dimensional, zero-based arrays, types before exceptions. */
OrvaException *orva_get_exception_reflection_type_load (OrvaArray *types, OrvaArray *exceptions);
/* Carries a thrown object that is not an Exception. */
OrvaException *orva_get_exception_runtime_wrapped (OrvaObject *wrapped);

/* Newly allocated texts: the managed frames through the exception callbacks, the native frames
 * through the symbolizer and the compiled-code table. */
char *orva_exception_get_managed_backtrace (OrvaException *exc);
/* Returns an empty string when no native addresses were recorded. exc must not be NULL. */
char *orva_exception_get_native_backtrace (OrvaException *exc);
/* The managed entry to the native trace: it raises an argument-null exception for a null exc. */
OrvaString *ves_icall_Orva_Runtime_GetNativeStackTrace (OrvaException *exc);

ORVAEG_END_DECLS

#endif
