/* The member loader: methods and fields by token, constrained calls, and what is asked of a
 * method once it exists (signature, IL header, parameters, wrapper data, stack walks). */
#ifndef ORVA_METADATA_MEMBER_LOADER_H
#define ORVA_METADATA_MEMBER_LOADER_H

#include "utils/orva-error.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/method-info.h"

ORVAEG_BEGIN_DECLS

/* Wrapper kinds kept in a method's wrapper_type. */
typedef enum {
	ORVA_WRAPPER_NONE,
	ORVA_WRAPPER_DELEGATE_INVOKE,
	ORVA_WRAPPER_DELEGATE_BEGIN_INVOKE,
	ORVA_WRAPPER_DELEGATE_END_INVOKE,
	ORVA_WRAPPER_RUNTIME_INVOKE,
	ORVA_WRAPPER_NATIVE_TO_MANAGED,
	ORVA_WRAPPER_MANAGED_TO_NATIVE,
	ORVA_WRAPPER_MANAGED_TO_MANAGED,
	ORVA_WRAPPER_REMOTING_INVOKE,
	ORVA_WRAPPER_REMOTING_INVOKE_WITH_CHECK,
	ORVA_WRAPPER_XDOMAIN_INVOKE,
	ORVA_WRAPPER_XDOMAIN_DISPATCH,
	ORVA_WRAPPER_LDFLD,
	ORVA_WRAPPER_STFLD,
	ORVA_WRAPPER_LDFLD_REMOTE,
	ORVA_WRAPPER_STFLD_REMOTE,
	ORVA_WRAPPER_SYNCHRONIZED,
	ORVA_WRAPPER_DYNAMIC_METHOD,
	ORVA_WRAPPER_ISINST,
	ORVA_WRAPPER_CASTCLASS,
	ORVA_WRAPPER_PROXY_ISINST,
	ORVA_WRAPPER_STELEMREF,
	ORVA_WRAPPER_UNBOX,
	ORVA_WRAPPER_LDFLDA,
	ORVA_WRAPPER_WRITE_BARRIER,
	ORVA_WRAPPER_UNKNOWN,
	ORVA_WRAPPER_COMINTEROP_INVOKE,
	ORVA_WRAPPER_COMINTEROP,
	ORVA_WRAPPER_ALLOC,
	ORVA_WRAPPER_NUM
} OrvaWrapperType;

/* What a wrapper stands for (kept in wrapper data item 1); the numbers are stored in AOT
 * images. */
typedef enum {
	WRAPPER_SUBTYPE_NONE,
	WRAPPER_SUBTYPE_ARRAY_ELEMENT_ADDRESS,
	WRAPPER_SUBTYPE_STRING_CONSTRUCTOR,
	WRAPPER_SUBTYPE_VIRTUAL_STELEMREF,
	WRAPPER_SUBTYPE_MONITOR_ENTER_FAST,
	WRAPPER_SUBTYPE_MONITOR_ENTER_V4_FAST,
	WRAPPER_SUBTYPE_MONITOR_EXIT_FAST,
	WRAPPER_SUBTYPE_PTR_TO_STRUCTURE,
	WRAPPER_SUBTYPE_STRUCTURE_TO_PTR,
	WRAPPER_SUBTYPE_CASTCLASS_WITH_CACHE,
	WRAPPER_SUBTYPE_ISINST_WITH_CACHE,
	WRAPPER_SUBTYPE_RUNTIME_INVOKE_SHARED,
	WRAPPER_SUBTYPE_RUNTIME_INVOKE_DYNAMIC,
	WRAPPER_SUBTYPE_RUNTIME_INVOKE_DIRECT,
	WRAPPER_SUBTYPE_RUNTIME_INVOKE_VIRTUAL,
	WRAPPER_SUBTYPE_JIT_HELPER,
	WRAPPER_SUBTYPE_NATIVE_FUNC_AOT,
	WRAPPER_SUBTYPE_PINVOKE,
	WRAPPER_SUBTYPE_SYNCHRONIZED_INNER,
	WRAPPER_SUBTYPE_GSHAREDVT_IN,
	WRAPPER_SUBTYPE_GSHAREDVT_OUT,
	WRAPPER_SUBTYPE_ARRAY_ACCESSOR,
	WRAPPER_SUBTYPE_GENERIC_ARRAY_HELPER,
	WRAPPER_SUBTYPE_DELEGATE_INVOKE_VIRTUAL,
	WRAPPER_SUBTYPE_DELEGATE_INVOKE_BOUND
} OrvaWrapperSubtype;

/* The info record of a wrapper: the subtype and two words whose meaning depends on it. */
typedef struct {
	gint32 subtype; /* OrvaWrapperSubtype */
	union {
		OrvaMethod *method;
		gpointer func;
		gint32 rank;
		gint32 stelemref_kind;
	} d1;
	union {
		gpointer klass;
		OrvaMethodSignature *sig;
		gint32 elem_size;
	} d2;
} OrvaWrapperInfo;

/* Member loader. */
OrvaMethod *orva_get_method (OrvaImage *image, guint32 token, OrvaClass *klass);
OrvaMethod *orva_get_method_full (OrvaImage *image, guint32 token, OrvaClass *klass, OrvaGenericContext *context);
OrvaMethod *orva_get_method_constrained (OrvaImage *image, guint32 token, OrvaClass *constrained_class,
        OrvaGenericContext *context, OrvaMethod **cil_method);
OrvaMethod *orva_get_method_constrained_with_method (OrvaImage *image, OrvaMethod *method,
        OrvaClass *constrained_class, OrvaGenericContext *context);
OrvaMethod *orva_method_search_in_array_class (OrvaClass *klass, const char *name, OrvaMethodSignature *sig);
OrvaClassField *orva_field_from_token (OrvaImage *image, guint32 token, OrvaClass **retklass,
        OrvaGenericContext *context);
const char *orva_method_get_name (OrvaMethod *method);
guint32 orva_method_get_token (OrvaMethod *method);

/* Method information. */
OrvaMethodSignature *orva_method_signature_checked (OrvaMethod *m, OrvaError *error);
OrvaMethodSignature *orva_method_signature (OrvaMethod *m);
OrvaMethodSignature *orva_method_get_signature_full (OrvaMethod *method, OrvaImage *image, guint32 token,
        OrvaGenericContext *context);
OrvaMethodSignature *orva_method_get_signature (OrvaMethod *method, OrvaImage *image, guint32 token);
OrvaMethodSignature *orva_inflate_generic_signature (OrvaMethodSignature *sig, OrvaGenericContext *context,
        OrvaError *error);
OrvaMethodHeader *orva_method_get_header (OrvaMethod *method);
guint32 orva_method_get_index (OrvaMethod *method);
void orva_method_get_param_names (OrvaMethod *method, const char **names);
guint32 orva_method_get_param_token (OrvaMethod *method, int index);
void orva_method_get_marshal_info (OrvaMethod *method, OrvaMarshalSpec **mspecs);
gboolean orva_method_has_marshal_info (OrvaMethod *method);
gpointer orva_method_get_wrapper_data (OrvaMethod *method, guint32 id);

typedef gboolean (*OrvaStackWalk) (OrvaMethod *method, gint32 native_offset, gint32 il_offset,
        gboolean managed, gpointer data);
void orva_stack_walk (OrvaStackWalk func, gpointer user_data);
void orva_stack_walk_no_il (OrvaStackWalk func, gpointer user_data);
OrvaMethod *orva_method_get_last_managed (void);
void orva_free_method (OrvaMethod *method);
/* The higher layers' clean-up of a method made at run time, added at start-up: orva_free_method
 * runs each once, in the order added, before it frees the record (utils/cleanup-hooks.h). */
typedef void (*OrvaMethodCleanupFunc) (OrvaMethod *method);
void orva_method_add_cleanup_hook (OrvaMethodCleanupFunc func);

ORVAEG_END_DECLS

#endif
