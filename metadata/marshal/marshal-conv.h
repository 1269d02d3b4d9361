/*
 * marshal-conv.h: the conversion helpers that wrapper IL calls for strings, BSTRs,
 * StringBuilders, arrays, as-any parameters and structure deletion, and the emitters of
 * strings, arrays and structures shared between the marshalling files.
 */
#ifndef ORVA_METADATA_MARSHAL_CONV_H
#define ORVA_METADATA_MARSHAL_CONV_H

#include <stddef.h>

#include "metadata/marshal/marshal.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/loader/attributes.h"

/* System.Text.StringBuilder: str is the buffer, whose length is the capacity. */
typedef struct {
	OrvaObject object;
	gint32 length;
	OrvaString *str;
	OrvaString *cached_str;
	gint32 max_capacity;
} OrvaStringBuilder;

#if __has_include("corlib-layouts.h")
#include "corlib-layouts.h"
static_assert (offsetof (OrvaStringBuilder, length) == ORVA_LAYOUT_System_Text_StringBuilder__length, "builder length");
static_assert (offsetof (OrvaStringBuilder, str) == ORVA_LAYOUT_System_Text_StringBuilder__str, "builder buffer");
static_assert (offsetof (OrvaStringBuilder, cached_str) == ORVA_LAYOUT_System_Text_StringBuilder__cached_str,
        "builder cached string");
#endif

/* Native buffers up to this size live in the wrapper's frame; larger ones on the heap. */
#define ORVA_MARSHAL_STACK_LIMIT 1024

/* The emitters only take the helpers' addresses: weak references keep a program that builds
 * wrappers without calling them from linking the helpers and their start-up. */
#ifdef ORVA_MARSHAL_HELPERS_DEFINED
#define ORVA_MARSHAL_HELPER
#else
#define ORVA_MARSHAL_HELPER __attribute__ ((weak))
#endif

ORVAEG_BEGIN_DECLS

ORVA_MARSHAL_HELPER gunichar2 *orva_marshal_string_to_utf16 (OrvaString *s);
ORVA_MARSHAL_HELPER gunichar2 *orva_marshal_string_to_utf16_copy (OrvaString *s);
ORVA_MARSHAL_HELPER char *orva_string_to_lpstr (OrvaString *s);
ORVA_MARSHAL_HELPER OrvaString *orva_string_from_byvalstr (const char *data, int max_len);
ORVA_MARSHAL_HELPER OrvaString *orva_string_from_byvalwstr (gunichar2 *data, int max_len);
ORVA_MARSHAL_HELPER OrvaString *orva_string_new_len_wrapper (const char *text, guint length);
ORVA_MARSHAL_HELPER char *orva_string_to_ansibstr (OrvaString *s);
ORVA_MARSHAL_HELPER char *orva_string_builder_to_utf8 (OrvaStringBuilder *sb);
ORVA_MARSHAL_HELPER gunichar2 *orva_string_builder_to_utf16 (OrvaStringBuilder *sb);
ORVA_MARSHAL_HELPER void orva_string_utf8_to_builder (OrvaStringBuilder *sb, char *text);
ORVA_MARSHAL_HELPER OrvaStringBuilder *orva_string_utf8_to_builder2 (char *text);
ORVA_MARSHAL_HELPER void orva_string_utf16_to_builder (OrvaStringBuilder *sb, gunichar2 *text);
ORVA_MARSHAL_HELPER OrvaStringBuilder *orva_string_utf16_to_builder2 (gunichar2 *text);
ORVA_MARSHAL_HELPER void orva_string_to_byvalstr (gpointer dst, OrvaString *src, int size);
ORVA_MARSHAL_HELPER void orva_string_to_byvalwstr (gpointer dst, OrvaString *src, int size);
ORVA_MARSHAL_HELPER gunichar2 *orva_string_to_bstr (OrvaString *s);
ORVA_MARSHAL_HELPER OrvaString *orva_string_from_bstr (gunichar2 *bstr);
ORVA_MARSHAL_HELPER void orva_free_bstr (gpointer bstr);
ORVA_MARSHAL_HELPER gpointer orva_array_to_savearray (OrvaArray *array);
ORVA_MARSHAL_HELPER gpointer orva_array_to_lparray (OrvaArray *array);
ORVA_MARSHAL_HELPER void orva_free_lparray (OrvaArray *array, gpointer *nativeArray);
ORVA_MARSHAL_HELPER void orva_byvalarray_to_array (OrvaArray *arr, gpointer native_arr, OrvaClass *elclass, guint32 elnum);
ORVA_MARSHAL_HELPER void orva_byvalarray_to_byte_array (OrvaArray *arr, gpointer native_arr, guint32 elnum);
ORVA_MARSHAL_HELPER void orva_array_to_byvalarray (gpointer native_arr, OrvaArray *arr, OrvaClass *elclass, guint32 elnum);
ORVA_MARSHAL_HELPER void orva_array_to_byte_byvalarray (gpointer native_arr, OrvaArray *arr, guint32 elnum);
ORVA_MARSHAL_HELPER void orva_marshal_free_array (gpointer *ptr, int size);
ORVA_MARSHAL_HELPER gpointer orva_marshal_asany (OrvaObject *o, int string_encoding, int param_attrs);
ORVA_MARSHAL_HELPER void orva_marshal_free_asany (OrvaObject *o, gpointer ptr, int string_encoding, int param_attrs);
ORVA_MARSHAL_HELPER ORVA_MARSHAL_HELPER void orva_struct_delete_old (OrvaClass *klass, char *ptr);
ORVA_MARSHAL_HELPER OrvaObject *orva_marshal_xdomain_copy_value (OrvaObject *val);
ORVA_MARSHAL_HELPER void orva_marshal_xdomain_copy_out_value (OrvaObject *src, OrvaObject *dst);
ORVA_MARSHAL_HELPER gint32 orva_marshal_set_domain_by_id (gint32 id, gboolean push);
ORVA_MARSHAL_HELPER gboolean orva_marshal_check_domain_image (gint32 id, OrvaImage *image);
/* 0: copied as it is, 1: copied object by object, 3: does not cross domains. */
ORVA_MARSHAL_HELPER int orva_get_xdomain_marshal_type (OrvaType *t);
ORVA_MARSHAL_HELPER void *orva_marshal_alloc (gulong size);
ORVA_MARSHAL_HELPER void orva_marshal_free (gpointer ptr);
/* Raised by helpers reached with a conversion that no wrapper emits a call for. */
void orva_marshal_raise_directive (const char *msg) ORVAEG_NORETURN;

/* Field-by-field conversion of one structure between locals 0 and 1 of a wrapper. */
void emit_struct_conv_full (OrvaMethodBuilder *mb, OrvaClass *klass, gboolean to_object, int string_encoding);
void emit_struct_conv (OrvaMethodBuilder *mb, OrvaClass *klass, gboolean to_object);
void orva_mb_emit_auto_layout_exception (OrvaMethodBuilder *mb, OrvaClass *klass);
/* The structure deletion of the native buffer on the stack. */
void emit_struct_delete_old (OrvaMethodBuilder *mb, OrvaClass *klass);
int emit_marshal_string (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *spec, int conv_arg,
        OrvaType **conv_arg_type, MarshalAction action);
int emit_marshal_array (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *spec, int conv_arg,
        OrvaType **conv_arg_type, MarshalAction action);
int emit_marshal_stringbuilder (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *spec,
        int conv_arg, OrvaType **conv_arg_type, MarshalAction action);
int emit_marshal_object (OrvaEmitMarshalContext *m, int argnum, OrvaType *t, OrvaMarshalSpec *spec, int conv_arg,
        OrvaType **conv_arg_type, MarshalAction action);
/* The character set of the P/Invoke method as a native string type. */
int orva_marshal_get_string_encoding (OrvaMethodPInvoke *piinfo, OrvaMarshalSpec *spec);
/* Emits a native buffer of the size on the stack: from the frame up to the limit, else the
 * heap; the flag local (when not 0) is set when the heap was used. */
void emit_native_buffer (OrvaMethodBuilder *mb, int size_local, int flag_local);
/* Releases the native buffer held in the local (indirect: the pointer stored where the local
 * points) with the release function; with a guard local (-1 for none), only when the guard is non-zero. */
void emit_release_native (OrvaMethodBuilder *mb, int buf_local, gboolean indirect, int guard_local, gpointer release);
void emit_cpblk_op (OrvaMethodBuilder *mb);

ORVAEG_END_DECLS

#endif
