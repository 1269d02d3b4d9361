/*
 * verify.cpp: the verifier's policy. Two settings, written while the command line is parsed and
 * only read afterwards, decide which images, classes and methods are verified and which count as
 * trusted; the result records and lists every verifier hands out; and the context contract the
 * metadata checks share.
 */
#include "metadata/verifier/verify-internals.h"

#include <cstdarg>
#include <cstring>

#include "metadata/loader/loader-error.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/security-core-clr.h"
#include "metadata/runtime/security-manager.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"

namespace {

OrvaVerifierMode verifier_mode;
// Nothing in this file sets it back to FALSE, and while it is set the GAC and corlib exemptions of
// class_is_verified_by_mode no longer apply.
gboolean verify_all;

bool
in_gac (OrvaImage *image)
{
	return image && image->assembly && image->assembly->in_gac;
}

bool
is_corlib (OrvaImage *image)
{
	return image && image == orva_defaults.corlib;
}

/* The class rules that let verification through when verify_all is not set. */
bool
class_is_verified_by_mode (OrvaClass *klass)
{
	if (verifier_mode == 0)
		return false;
	return !in_gac (klass->image) && !is_corlib (klass->image);
}

bool
in_trusted_location (OrvaClass *klass)
{
	// In this mode the platform-image test replaces the GAC test, so a GAC image that is not a
	// platform image is not trusted by location.
	if (orva_security_get_mode () == ORVA_SECURITY_MODE_CORE_CLR)
		return orva_security_core_clr_is_platform_image (klass->image);
	return in_gac (klass->image);
}

} // namespace

extern "C" {

void
orva_verifier_set_mode (OrvaVerifierMode mode)
{
	verifier_mode = mode;
}

void
orva_verifier_enable_verify_all (void)
{
	verify_all = TRUE;
}

// The image is ignored, so this gate is wider than the class one: with mode 1 and a GAC image it
// answers TRUE, yet orva_verifier_is_enabled_for_class still refuses that image's classes.
gboolean
orva_verifier_is_enabled_for_image (OrvaImage *)
{
	return verify_all || verifier_mode != 0;
}

gboolean
orva_verifier_is_enabled_for_class (OrvaClass *klass)
{
	return verify_all || class_is_verified_by_mode (klass);
}

gboolean
orva_verifier_is_enabled_for_method (OrvaMethod *method)
{
	if (!verify_all && !class_is_verified_by_mode (method->klass))
		return FALSE;
	// Other wrapper kinds are skipped even when verify_all is set.
	return method->wrapper_type == ORVA_WRAPPER_NONE || method->wrapper_type == ORVA_WRAPPER_DYNAMIC_METHOD;
}

gboolean
orva_verifier_is_class_full_trust (OrvaClass *klass)
{
	bool trusted = in_trusted_location (klass);
	// With verify_all and no mode, only location or corlib gives trust. Otherwise a mode below 2
	// trusts every class: a class outside the GAC and corlib is trusted in mode 1 but not in mode
	// 2.
	if (verify_all && verifier_mode == 0)
		return trusted || is_corlib (klass->image);
	return verifier_mode < 2 || trusted || is_corlib (klass->image);
}

gboolean
orva_verifier_is_method_full_trust (OrvaMethod *method)
{
	return orva_verifier_is_class_full_trust (method->klass) && !method->dynamic;
}

/* Until the IL verifier exists a method has no findings; it replaces this definition. */
__attribute__ ((weak)) OrvaegSList *
orva_method_verify (OrvaMethod *, int)
{
	return NULL;
}

OrvaegSList *
orva_method_verify_with_current_settings (OrvaMethod *method, gboolean skip_visibility, gboolean is_fulltrust)
{
	int options = verifier_mode != 3 ? ORVA_VERIFY_NON_STRICT : 0;
	if (skip_visibility)
		options |= ORVA_VERIFY_SKIP_VISIBILITY;
	// The caller's is_fulltrust skips the policy check, so fail-fast is added only when both the
	// caller and the policy deny trust.
	if (!is_fulltrust && !orva_verifier_is_method_full_trust (method))
		options |= ORVA_VERIFY_FAIL_FAST;
	return orva_method_verify (method, options);
}

OrvaegSList *
orva_verify_corlib (void)
{
	return NULL;
}

void
orva_free_verify_list (OrvaegSList *list)
{
	// The nodes are freed after the loop, so l->next can still be read once the node's record is
	// gone.
	for (OrvaegSList *l = list; l; l = l->next) {
		OrvaVerifyInfo *info = (OrvaVerifyInfo *) l->data;
		orvaeg_g_free (info->message);
		orvaeg_g_free (info);
	}
	orvaeg_g_slist_free (list);
}

void
orva_verifier_context_init (OrvaMetaVerifyContext *ctx, OrvaImage *image, gboolean report_error, int stage)
{
	memset (ctx, 0, sizeof (*ctx));
	ctx->data = image->raw_data;
	ctx->size = image->raw_data_len;
	ctx->image = image;
	ctx->report_error = report_error;
	ctx->valid = 1;
	ctx->stage = stage;
}

gboolean
orva_verifier_context_finish (OrvaMetaVerifyContext *ctx, OrvaegSList **error_list)
{
	orvaeg_g_free (ctx->sections);
	ctx->sections = NULL;
	// With error_list the caller takes over the records and must release them with
	// orva_free_verify_list; without it they are freed here.
	if (error_list)
		*error_list = ctx->errors;
	else
		orva_free_verify_list (ctx->errors);
	// Cleared so the context keeps no pointer to a list it has given away or freed.
	ctx->errors = NULL;
	return ctx->valid;
}

void
orva_verifier_add_error (OrvaMetaVerifyContext *ctx, const char *format, ...)
{
	// Cleared before the report_error test, so a failure counts even when no message is wanted.
	ctx->valid = 0;
	if (!ctx->report_error)
		return;
	va_list args;
	va_start (args, format);
	OrvaVerifyInfo *info = (OrvaVerifyInfo *) orvaeg_malloc0 (sizeof (OrvaVerifyInfo));
	info->message = orvaeg_g_strdup_vprintf (format, args);
	va_end (args);
	info->status = ORVA_VERIFY_ERROR;
	info->exception_type = ORVA_EXCEPTION_INVALID_PROGRAM;
	// Prepending leaves the newest error at the head of the list.
	ctx->errors = orvaeg_g_slist_prepend (ctx->errors, info);
}

} // extern "C"
