/*
 * wrapper-helpers.cpp: helper wrappers the class loader and the JIT ask for by kind. The
 * generic array helpers let an array class implement IList<T> and its relatives by calling the
 * core library's generic Array methods.
 */
#include "metadata/il-builder.h"
#include "metadata/marshal.h"
#include "metadata/member-loader.h"
#include "metadata/method-records.h"
#include "metadata/type-records.h"

extern "C" OrvaMethod *
orva_marshal_get_generic_array_helper (OrvaClass *klass, OrvaClass *iface, const char *name, OrvaMethod *method)
{
	(void) iface;
	OrvaMethodBuilder *mb = orva_mb_new_no_dup_name (klass, name, ORVA_WRAPPER_MANAGED_TO_MANAGED);
	mb->method->slot = -1;
	/* private, final, virtual, hide-by-sig, new slot: it only ever fills an interface slot */
	mb->method->flags = 0x1E1;

	OrvaMethodSignature *sig = orva_method_signature (method);
	OrvaMethodSignature *csig = orva_metadata_signature_dup_full (method->klass->image, sig);
	csig->generic_param_count = 0;

	orva_mb_emit_ldarg (mb, 0);
	for (int i = 0; i < csig->param_count; i++)
		orva_mb_emit_ldarg (mb, i + 1);
	orva_mb_emit_op (mb, ORVA_CEE_CALL, method);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	mb->skips_access_checks = TRUE;

	OrvaMethod *res = orva_mb_create_method (mb, csig, csig->param_count + 16);
	OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (klass->image, sizeof (OrvaWrapperInfo));
	info->subtype = WRAPPER_SUBTYPE_GENERIC_ARRAY_HELPER;
	info->d1.method = method;
	orva_marshal_set_wrapper_info (res, info);
	orva_mb_free (mb);
	return res;
}
