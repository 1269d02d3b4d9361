/* The metadata verifier: the policy (which images, classes and methods are checked, which are
 * trusted), the passes that image opening runs before it trusts the bytes, and the checks the
 * readers make of single rows, signatures and headers. Each check answers true at once when
 * verification is not enabled for the image. */
#ifndef ORVA_METADATA_VERIFY_INTERNALS_H
#define ORVA_METADATA_VERIFY_INTERNALS_H

#include "orvaeg/orvaeg.h"
#include "utils/orva-error.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaMethodSignature OrvaMethodSignature;
typedef struct _OrvaType OrvaType;

/* 0 off, 1 valid IL, 2 verifiable, 3 strict; stored as given. */
typedef guint32 OrvaVerifierMode;

enum {
	ORVA_VERIFY_ERROR = 1,
	ORVA_VERIFY_WARNING = 2,
	ORVA_VERIFY_NOT_VERIFIABLE = 8,
};

/* Option bits of orva_method_verify. */
enum {
	ORVA_VERIFY_FAIL_FAST = 16,
	ORVA_VERIFY_NON_STRICT = 32,
	ORVA_VERIFY_SKIP_VISIBILITY = 64,
	ORVA_VERIFY_REPORT_ALL_ERRORS = 128,
};

/* One message of a verifier; a list of them is an OrvaegSList, newest first. */
typedef struct {
	char *message;
	int status;
	gint8 exception_type; /* OrvaExceptionKind */
} OrvaVerifyInfo;

/* How deep type constructors may nest inside one signature: a guard against blobs that would
 * recurse through the whole stack. */
#define ORVA_VERIFIER_MAX_NESTING 64

typedef struct {
	guint32 rva;
	guint32 size;
	guint32 translated_offset; /* all ones when the RVA maps to no file offset */
} OrvaVerifyDataDir;

typedef struct {
	guint32 virtual_address;
	guint32 raw_data_offset;
	guint32 virtual_size;
	guint32 relocations_offset;
	guint16 relocation_count;
} OrvaVerifySection;

typedef struct {
	guint32 offset;
	guint32 size;
} OrvaVerifyStream;

enum { ORVA_VERIFY_STREAM_STRINGS, ORVA_VERIFY_STREAM_US, ORVA_VERIFY_STREAM_BLOB, ORVA_VERIFY_STREAM_GUID,
       ORVA_VERIFY_STREAM_TABLES };
enum { ORVA_VERIFY_STAGE_PE, ORVA_VERIFY_STAGE_CLI, ORVA_VERIFY_STAGE_TABLES };

/* The working record of one metadata check, on the stack of its entry point. */
typedef struct {
	const char *data;
	guint32 size;
	guint32 token; /* the TypeSpec under test, else 0 */
	OrvaegSList *errors;
	int valid;
	OrvaImage *image;
	gboolean report_error;
	gboolean report_warning;
	int stage;
	OrvaVerifyDataDir data_dirs [16];
	guint32 section_count;
	OrvaVerifySection *sections;
	OrvaVerifyStream metadata_streams [5];
	int depth; /* type constructors entered by the parsers */
} OrvaMetaVerifyContext;

/* Settings and policy. */
void orva_verifier_set_mode (OrvaVerifierMode mode);
void orva_verifier_enable_verify_all (void);
gboolean orva_verifier_is_enabled_for_image (OrvaImage *image);
gboolean orva_verifier_is_enabled_for_class (OrvaClass *klass);
gboolean orva_verifier_is_enabled_for_method (OrvaMethod *method);
gboolean orva_verifier_is_class_full_trust (OrvaClass *klass);
gboolean orva_verifier_is_method_full_trust (OrvaMethod *method);
OrvaegSList *orva_method_verify (OrvaMethod *method, int options);
OrvaegSList *orva_method_verify_with_current_settings (OrvaMethod *method, gboolean skip_visibility,
        gboolean is_fulltrust);
OrvaegSList *orva_verify_corlib (void);
void orva_free_verify_list (OrvaegSList *list);

/* The shared contract of the metadata checks: a zeroed context (report_error when the caller
 * wants the list), and at the end the list handed out or freed and the valid flag returned. */
void orva_verifier_context_init (OrvaMetaVerifyContext *ctx, OrvaImage *image, gboolean report_error, int stage);
gboolean orva_verifier_context_finish (OrvaMetaVerifyContext *ctx, OrvaegSList **error_list);
/* Clears valid; prepends a message (status 1, kind 3) only when the context reports errors. */
void orva_verifier_add_error (OrvaMetaVerifyContext *ctx, const char *format, ...) ORVAEG_PRINTF (2, 3);

/* The compressed unsigned integer: FALSE when its form does not end at or before `end`. */
gboolean orva_verifier_decode_value (const char *ptr, const char *end, guint32 *value, const char **rptr);
/* The #Blob entry at an offset: its content [*start, *end); FALSE (no message) when it does not fit. */
gboolean orva_verifier_blob_entry (OrvaMetaVerifyContext *ctx, guint32 offset, const char **start, const char **end);
/* A coded TypeDefOrRef of a signature: tag not 3, row between 1 and the table's row count. */
gboolean orva_verifier_is_valid_typedef_or_ref (OrvaMetaVerifyContext *ctx, guint32 coded);

/* Signature parsers: on success the cursor moves past what they accepted. */
gboolean orva_verifier_parse_custom_mods (OrvaMetaVerifyContext *ctx, const char **ptr, const char *end);
gboolean orva_verifier_parse_type (OrvaMetaVerifyContext *ctx, const char **ptr, const char *end);
gboolean orva_verifier_parse_field (OrvaMetaVerifyContext *ctx, const char **ptr, const char *end);
gboolean orva_verifier_parse_method_signature (OrvaMetaVerifyContext *ctx, const char **ptr, const char *end,
        gboolean allow_sentinel, gboolean allow_unmanaged);

/* Workers over a context the caller owns. */
gboolean orva_verifier_is_valid_field_signature (OrvaMetaVerifyContext *ctx, guint32 offset);
gboolean orva_verifier_is_valid_method_signature (OrvaMetaVerifyContext *ctx, guint32 offset);
gboolean orva_verifier_is_valid_standalonesig_blob (OrvaMetaVerifyContext *ctx, guint32 offset);
gboolean orva_verifier_is_valid_typespec_blob (OrvaMetaVerifyContext *ctx, guint32 offset);
gboolean orva_verifier_is_valid_methodspec_blob (OrvaMetaVerifyContext *ctx, guint32 offset);
gboolean orva_verifier_is_valid_method_header (OrvaMetaVerifyContext *ctx, guint32 rva, guint32 *locals_row);

/* The passes image opening runs. */
gboolean orva_verifier_verify_pe_data (OrvaImage *image, OrvaegSList **error_list);
gboolean orva_verifier_verify_cli_data (OrvaImage *image, OrvaegSList **error_list);
gboolean orva_verifier_verify_table_data (OrvaImage *image, OrvaegSList **error_list);

/* The checks readers make before they first decode an item. */
gboolean orva_verifier_verify_field_signature (OrvaImage *image, guint32 offset, OrvaegSList **error_list);
gboolean orva_verifier_verify_memberref_field_signature (OrvaImage *image, guint32 offset, OrvaegSList **error_list);
gboolean orva_verifier_verify_method_signature (OrvaImage *image, guint32 offset, OrvaError *error);
gboolean orva_verifier_verify_memberref_method_signature (OrvaImage *image, guint32 offset, OrvaegSList **error_list);
gboolean orva_verifier_verify_standalone_signature (OrvaImage *image, guint32 offset, OrvaegSList **error_list);
gboolean orva_verifier_verify_typespec_signature (OrvaImage *image, guint32 offset, guint32 token,
        OrvaegSList **error_list);
gboolean orva_verifier_verify_methodspec_signature (OrvaImage *image, guint32 offset, OrvaegSList **error_list);
gboolean orva_verifier_verify_string_signature (OrvaImage *image, guint32 offset, OrvaegSList **error_list);
gboolean orva_verifier_verify_method_header (OrvaImage *image, guint32 offset, OrvaegSList **error_list);
gboolean orva_verifier_is_sig_compatible (OrvaImage *image, OrvaMethod *method, OrvaMethodSignature *signature);
gboolean orva_verifier_verify_typeref_row (OrvaImage *image, guint32 row, OrvaError *error);
gboolean orva_verifier_verify_methodimpl_row (OrvaImage *image, guint32 row, OrvaError *error);

/* Signature compatibility of a MethodImpl body with its declaration (completed by the IL verifier). */
gboolean verifier_class_is_assignable_from (OrvaClass *target, OrvaClass *candidate);
gboolean orva_delegate_type_equal (OrvaType *target, OrvaType *candidate);
gboolean orva_delegate_signature_equal (OrvaMethodSignature *delegate_sig, OrvaMethodSignature *method_sig,
        gboolean is_static_ldftn);
gboolean orva_verifier_is_signature_compatible (OrvaMethodSignature *target, OrvaMethodSignature *candidate);

ORVAEG_END_DECLS

#endif
