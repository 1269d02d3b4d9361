/*
 * wrapper-helpers.cpp: helper wrappers the class loader and the JIT ask for by kind. The
 * generic array helpers let an array class implement IList<T> and its relatives by calling the
 * core library's generic Array methods.
 */
#include <pthread.h>

#include "metadata/class-internals.h"
#include "metadata/icall.h"
#include "metadata/il-builder.h"
#include "metadata/object.h"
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

/* The typed store of a vector of references, reached through the array class's vtable. Two
 * forms: a vector of Object takes any value; every other element class checks the value with
 * the runtime's isinst (exact for sealed classes, interfaces, variance and arrays alike). */
enum { STELEMREF_OBJECT, STELEMREF_CHECKED, STELEMREF_KINDS };
static OrvaMethod *stelemref_wrappers [STELEMREF_KINDS];
static pthread_mutex_t stelemref_mutex = PTHREAD_MUTEX_INITIALIZER;

static OrvaMethod *build_virtual_stelemref (int kind)
{
	OrvaMethodBuilder *mb = orva_mb_new (orva_defaults.object_class,
		kind == STELEMREF_OBJECT ? "virt_stelemref_object" : "virt_stelemref_complex", ORVA_WRAPPER_STELEMREF);
	OrvaMethodSignature *sig = orva_metadata_signature_alloc (orva_defaults.corlib, 2);
	sig->hasthis = TRUE;
	sig->ret = &orva_defaults.void_class->byval_arg;
	sig->params [0] = &orva_defaults.int_class->byval_arg;
	sig->params [1] = &orva_defaults.object_class->byval_arg;

	if (kind == STELEMREF_OBJECT) {
		orva_mb_emit_ldarg (mb, 0);
		orva_mb_emit_ldarg (mb, 1);
		orva_mb_emit_op (mb, ORVA_CEE_LDELEMA, orva_defaults.object_class);
		orva_mb_emit_ldarg (mb, 2);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
		orva_mb_emit_byte (mb, ORVA_CEE_RET);
	} else {
		int addr = orva_mb_add_local (mb, &orva_defaults.int_class->byval_arg);
		orva_mb_emit_ldarg (mb, 0);
		orva_mb_emit_ldarg (mb, 1);
		orva_mb_emit_op (mb, ORVA_CEE_LDELEMA, orva_defaults.object_class);
		orva_mb_emit_stloc (mb, addr);
		orva_mb_emit_ldarg (mb, 2);
		guint32 to_store = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		/* value isinst (array's vtable -> class -> element class): each is its record's first field */
		orva_mb_emit_ldarg (mb, 2);
		orva_mb_emit_ldarg (mb, 0);
		orva_mb_emit_byte (mb, ORVA_CUSTOM_PREFIX);
		orva_mb_emit_byte (mb, ORVA_SUBOP (ORVA_CEE_ORVA_OBJADDR));
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
		orva_mb_emit_byte (mb, ORVA_CEE_LDIND_I);
		orva_mb_emit_icall (mb, (gpointer) orva_object_isinst);
		guint32 to_fail = orva_mb_emit_branch (mb, ORVA_CEE_BRFALSE);
		orva_mb_patch_branch (mb, to_store);
		orva_mb_emit_ldloc (mb, addr);
		orva_mb_emit_ldarg (mb, 2);
		orva_mb_emit_byte (mb, ORVA_CEE_STIND_REF);
		orva_mb_emit_byte (mb, ORVA_CEE_RET);
		orva_mb_patch_branch (mb, to_fail);
		orva_mb_emit_exception (mb, "ArrayTypeMismatchException", NULL);
	}
	OrvaMethod *res = orva_mb_create_method (mb, sig, 8);
	res->flags |= 0x40; /* virtual */
	OrvaWrapperInfo *info = (OrvaWrapperInfo *) orva_image_alloc0 (orva_defaults.corlib, sizeof (OrvaWrapperInfo));
	info->subtype = WRAPPER_SUBTYPE_VIRTUAL_STELEMREF;
	info->d1.stelemref_kind = kind;
	orva_marshal_set_wrapper_info (res, info);
	orva_mb_free (mb);
	return res;
}

extern "C" OrvaMethod *
orva_marshal_get_virtual_stelemref (OrvaClass *array_class)
{
	orvaeg_assert (array_class->rank == 1);
	int kind = array_class->element_class == orva_defaults.object_class ? STELEMREF_OBJECT : STELEMREF_CHECKED;
	pthread_mutex_lock (&stelemref_mutex);
	if (!stelemref_wrappers [kind])
		stelemref_wrappers [kind] = build_virtual_stelemref (kind);
	OrvaMethod *res = stelemref_wrappers [kind];
	pthread_mutex_unlock (&stelemref_mutex);
	return res;
}
