/*
 * marshal.h: wrappers between managed and native code (runtime invoke, managed-to-native for
 * P/Invoke, internal calls and JIT helpers), their per-image caches, native layouts of
 * marshalled types and the conversion helpers that wrapper IL calls.
 */
#ifndef ORVA_METADATA_MARSHAL_H
#define ORVA_METADATA_MARSHAL_H

#include "metadata/marshal/il-builder.h"
#include "metadata/types/type-info.h"
#include "utils/critical-sections.h"

ORVAEG_BEGIN_DECLS

/* One step of the conversion of a parameter. */
typedef enum {
	MARSHAL_ACTION_CONV_IN,
	MARSHAL_ACTION_PUSH,
	MARSHAL_ACTION_CONV_OUT,
	MARSHAL_ACTION_CONV_RESULT,
	MARSHAL_ACTION_MANAGED_CONV_IN,
	MARSHAL_ACTION_MANAGED_CONV_OUT,
	MARSHAL_ACTION_MANAGED_CONV_RESULT
} MarshalAction;

/* The local of a P/Invoke or delegate wrapper that holds the value it returns: the wrappers add
 * it after their first three locals, and the conversions of the result load and store it. */
#define ORVA_MARSHAL_RETURN_LOCAL 3

typedef struct {
	OrvaMethodBuilder *mb;
	OrvaMethodSignature *sig;
	OrvaMethodPInvoke *piinfo;
	int *orig_conv_args;
	int retobj_var;
	OrvaClass *retobj_class;
	OrvaMethodSignature *csig; /* the native call's signature */
	OrvaImage *image; /* where custom marshaler names are resolved */
} OrvaEmitMarshalContext;

typedef struct {
	OrvaClassField *field;
	guint32 offset;
	OrvaMarshalSpec *mspec;
} OrvaMarshalField;

typedef struct {
	guint32 native_size;
	guint32 min_align;
	guint32 num_fields;
	OrvaMethod *ptr_to_struct;
	OrvaMethod *struct_to_ptr;
	OrvaMarshalField fields [];
} OrvaMarshalType;

/* The wrapper tables of one image, each made on first use. */
typedef struct _OrvaWrapperCaches {
	OrvaegHashTable *begin_invoke_by_signature;
	OrvaegHashTable *end_invoke_by_signature;
	OrvaegHashTable *invoke_by_signature;
	OrvaegHashTable *invoke_bound_by_signature;
	OrvaegHashTable *invoke_callvirt_by_pair;
	OrvaegHashTable *begin_invoke_generic_by_class;
	OrvaegHashTable *end_invoke_generic_by_class;
	OrvaegHashTable *invoke_generic_by_class;
	OrvaegHashTable *runtime_invoke_by_signature;
	OrvaegHashTable *runtime_invoke_vtype_by_signature;
	OrvaegHashTable *runtime_invoke_by_method;
	OrvaegHashTable *runtime_invoke_virtual_by_method;
	OrvaegHashTable *managed_wrapper_by_method;
	OrvaegHashTable *native_wrapper_by_method;
	OrvaegHashTable *native_wrapper_aot_by_method;
	OrvaegHashTable *native_func_aot_by_invoke;
	OrvaegHashTable *synchronized_by_method;
	OrvaegHashTable *synchronized_generic_by_method;
	OrvaegHashTable *unbox_by_method;
	OrvaegHashTable *thunk_invoke_by_method;
	OrvaegHashTable *array_accessor_by_method;
	OrvaegHashTable *isinst_by_class;
	OrvaegHashTable *castclass_by_class;
} OrvaWrapperCaches;

typedef struct {
	OrvaMethodSignature *sig;
	OrvaMethod *method;
} SignatureMethodPair;

/* Start-up, the marshalling lock and the per-thread last error. */
extern WapiCriticalSection marshal_mutex;
extern gboolean marshal_mutex_initialized;
void orva_marshal_init_tls (void);
void orva_marshal_init (void);
void orva_marshal_cleanup (void);
void orva_marshal_lock (void);
void orva_marshal_unlock (void);
OrvaMethodSignature *orva_signature_no_pinvoke (OrvaMethod *method);
void orva_marshal_set_last_error (void);
void orva_marshal_set_last_error_windows (int error);
guint32 orva_marshal_get_last_error (void);
gint32 ves_icall_System_Runtime_InteropServices_Marshal_GetLastWin32Error (void);
void g_free (void *ptr);
OrvaObject *type_from_handle (OrvaType *handle);

/* Caches and wrapper info. */
OrvaWrapperCaches *orva_image_get_wrapper_caches (OrvaImage *image);
void orva_image_free_wrapper_caches (OrvaImage *image);
OrvaegHashTable *orva_marshal_get_cache (OrvaegHashTable **var, OrvaegHashFunc hash_func, OrvaegEqualFunc equal_func);
gpointer orva_marshal_find_in_cache (OrvaegHashTable *cache, gpointer key);
OrvaMethod *orva_mb_create_and_cache_full (OrvaegHashTable *cache, gpointer key, OrvaMethodBuilder *mb,
        OrvaMethodSignature *sig, int max_stack, OrvaWrapperInfo *info,
        gboolean *out_found);
OrvaMethod *orva_mb_create_and_cache (OrvaegHashTable *cache, gpointer key, OrvaMethodBuilder *mb,
        OrvaMethodSignature *sig, int max_stack);
OrvaMethod *check_generic_delegate_wrapper_cache (OrvaegHashTable *cache, OrvaMethod *orig_method,
        OrvaMethod *def_method, OrvaGenericContext *ctx);
OrvaMethod *cache_generic_delegate_wrapper (OrvaegHashTable *cache, OrvaMethod *orig_method,
        OrvaMethod *def, OrvaGenericContext *ctx);
OrvaWrapperInfo *orva_marshal_get_wrapper_info (OrvaMethod *wrapper);
void orva_marshal_set_wrapper_info (OrvaMethod *method, gpointer data);
OrvaMethod *orva_marshal_method_from_wrapper (OrvaMethod *wrapper);
OrvaClass *orva_marshal_wrapper_owner_class (OrvaImage *image);
void orva_marshal_free_dynamic_wrappers (OrvaMethod *method);
void orva_marshal_free_inflated_wrappers (OrvaMethod *method);

/* Native layout. */
OrvaMarshalType *orva_marshal_load_type_info (OrvaClass *klass);
gboolean orva_marshal_is_loading_type_info (OrvaClass *klass);
void orva_marshal_cleanup_tls (void);
gint32 orva_class_native_size (OrvaClass *klass, guint32 *align);
gint32 orva_marshal_type_size (OrvaType *type, OrvaMarshalSpec *mspec, guint32 *align, gboolean as_field,
        gboolean unicode);
gint32 orva_type_native_stack_size (OrvaType *type, guint32 *align);
/* Why the class's native layout failed (a FieldMarshal native type that is not implemented), or NULL. */
const char *orva_marshal_layout_failure (OrvaClass *klass);
int orva_type_to_ldind (OrvaType *type);
int orva_type_to_stind (OrvaType *type);
void orva_marshal_find_nonzero_bit_offset (guint8 *buf, int len, int *byte_offset, guint8 *bitmask);

/* Parameter marshalling. */
int emit_marshal (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *spec, int conv_arg,
        OrvaType **conv_arg_type, MarshalAction action);
int emit_marshal_vtype (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *spec, int conv_arg,
        OrvaType **conv_arg_type, MarshalAction action);
/* An emitted throw of MarshalDirectiveException with a message that lives as long as the wrapper. */
void orva_mb_emit_marshal_directive_exception (OrvaMethodBuilder *mb, const char *msg);

/* Managed-to-native wrappers. */
OrvaMethod *orva_marshal_get_native_wrapper (OrvaMethod *method, gboolean check_exceptions, gboolean aot);
void orva_marshal_emit_native_wrapper (OrvaImage *image, OrvaMethodBuilder *mb, OrvaMethodSignature *sig,
        OrvaMethodPInvoke *piinfo, OrvaMarshalSpec **mspecs, gpointer func,
        gboolean aot, gboolean check_exceptions, gboolean func_param);
OrvaMethod *orva_marshal_get_icall_wrapper (OrvaMethodSignature *sig, const char *name, gconstpointer func,
        gboolean check_exceptions);
void orva_marshal_emit_thread_interrupt_checkpoint (OrvaMethodBuilder *mb);
/* The poll of runtime-invoke wrappers, which ignores wrapper frames. */
void orva_marshal_emit_thread_force_interrupt_checkpoint (OrvaMethodBuilder *mb);
void emit_invoke_call (OrvaMethodBuilder *mb, OrvaMethod *method, OrvaMethodSignature *sig,
        OrvaMethodSignature *callsig, int loc_res, gboolean virtual_, gboolean need_direct_wrapper);

/* Helper wrappers: typed stores into vectors of references (one per element kind), element
 * addresses of arrays with bounds, and the structure copies of the Marshal class. */
OrvaMethod **orva_marshal_get_virtual_stelemref_wrappers (int *nwrappers);
void orva_mb_emit_object_vtable (OrvaMethodBuilder *mb, int arg);
OrvaMethod *orva_marshal_get_array_address (int rank, int elem_size);
OrvaMethod *orva_marshal_get_struct_to_ptr (OrvaClass *klass);
OrvaMethod *orva_marshal_get_ptr_to_struct (OrvaClass *klass);
OrvaMethod *orva_marshal_get_castclass_with_cache (void);
OrvaMethod *orva_marshal_get_isinst_with_cache (void);
OrvaMethod *orva_marshal_get_isinst (OrvaClass *klass);
OrvaMethod *orva_marshal_get_castclass (OrvaClass *klass);
OrvaMethod *orva_marshal_get_stelemref (void);
OrvaMethod *orva_marshal_get_unbox_wrapper (OrvaMethod *method);
OrvaMethod *orva_marshal_get_array_accessor_wrapper (OrvaMethod *method);
OrvaMethod *orva_marshal_get_gsharedvt_in_wrapper (void);
OrvaMethod *orva_marshal_get_gsharedvt_out_wrapper (void);
OrvaMethod *orva_marshal_get_synchronized_wrapper (OrvaMethod *method);
OrvaMethod *orva_marshal_get_synchronized_inner_wrapper (OrvaMethod *method);
OrvaMethod *orva_marshal_get_thunk_invoke_wrapper (OrvaMethod *method);

/* Runtime invoke. */
OrvaMethod *orva_marshal_get_runtime_invoke (OrvaMethod *method, gboolean is_virtual);
OrvaMethod *orva_marshal_get_runtime_invoke_dynamic (void);
OrvaMethodSignature *orva_marshal_get_string_ctor_signature (OrvaMethod *method);
char *orva_signature_to_name (OrvaMethodSignature *sig, const char *prefix);

/* Delegates and native function pointers (the delegate wrappers). */
gpointer orva_delegate_to_ftnptr (OrvaObject *delegate);
OrvaObject *orva_ftnptr_to_delegate (OrvaClass *klass, gpointer ftn);
/* Foreign function pointers become delegates over the shared wrapper (the AOT-only mode). */
void orva_marshal_use_aot_wrappers (gboolean use);
void orva_delegate_free_ftnptr (OrvaObject *delegate);
/* The helpers of the BeginInvoke and EndInvoke wrappers. */
OrvaObject *orva_delegate_begin_invoke (OrvaObject *delegate, gpointer *params);
OrvaObject *orva_delegate_end_invoke (OrvaObject *delegate, gpointer *params);
/* The wrappers of a delegate's Invoke, BeginInvoke and EndInvoke (wrapper-delegates.cpp). */
OrvaMethod *orva_marshal_get_delegate_invoke (OrvaMethod *method, OrvaDelegate *del);
/* The native-to-managed wrapper of method (a delegate's target when delegate_klass is given). */
OrvaMethod *orva_marshal_get_managed_wrapper (OrvaMethod *method, OrvaClass *delegate_klass, guint32 target_handle);
OrvaMethod *orva_marshal_get_delegate_begin_invoke (OrvaMethod *method);
OrvaMethod *orva_marshal_get_delegate_end_invoke (OrvaMethod *method);

ORVAEG_END_DECLS

#endif
