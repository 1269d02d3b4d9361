/*
 * aot-collect.cpp: which methods an image holds. The MethodDef rows keep their row order as
 * indexes; everything found afterwards (instances, wrappers, instances that compiled code refers
 * to) takes the next index from the context's counter and is an extra method. Generic closure
 * stops at a nesting of 8 instances and at a depth of 32 added methods, so recursive generic code
 * cannot grow the set without end.
 */
#include "mini/aot/aot-collect.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "metadata/loader/attributes.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/image-name.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/loader/loader-error.h"
#include "metadata/loader/mempool.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/metadata.h"
#include "metadata/marshal/marshal.h"
#include "metadata/reflection/reflection-names.h"
#include "metadata/runtime/icall.h"
#include "metadata/threads/monitor.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/custom-attrs.h"
#include "metadata/types/generic-sets.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-header.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-info.h"
#include "mini/aot/aot-compile-method.h"
#include "mini/aot/aot-services.h"
#include "mini/aot/dwarf-writer.h"
#include "mini/aot/image-writer.h"
#include "mini/driver/compile-driver.h"
#include "mini/exec/shared-generics.h"
#include "mini/ir/compile-context.h"
#include "mini/ir/jump-info.h"
#include "mini/x86/x86-call-conv.h"

/* The gsharedvt optimisation bit; the driver refuses it, but the closure still honours it. */
#define AOT_OPT_GSHAREDVT 0x1000000

/* Where the restriction message sends the reader. */
#define AOT_CALLBACK_DOC "mini/aot/README.md (native callbacks)"

namespace {

OrvaegHashTable *
lazy_map (OrvaegHashTable **map)
{
	if (!*map)
		*map = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, orvaeg_g_direct_equal);
	return *map;
}

int
method_depth (OrvaAotCompile *acfg, OrvaMethod *method)
{
	if (!acfg->method_depth)
		return 0;
	return GPOINTER_TO_INT (orvaeg_g_hash_table_lookup (acfg->method_depth, method));
}

void
log_method (OrvaAotCompile *acfg, OrvaMethod *method, int depth)
{
	if (!acfg->aot_opts.log_generics)
		return;
	char *name = orva_method_full_name (method, TRUE);
	printf ("%*sAdding method %s.\n", depth, "", name);
	orvaeg_g_free (name);
}

OrvaGenericInst *
class_inst_of (OrvaClass *klass)
{
	return klass->generic_class ? klass->generic_class->context.class_inst : NULL;
}

OrvaClass *
inflate_class_1 (OrvaClass *gklass, OrvaType *arg)
{
	OrvaGenericContext ctx;
	memset (&ctx, 0, sizeof ctx);
	ctx.class_inst = orva_metadata_get_generic_inst (1, &arg);
	return orva_class_inflate_generic_class (gklass, &ctx);
}

OrvaMethod *
inflate_method_object (OrvaMethod *method)
{
	OrvaType *arg = &orva_defaults.object_class->byval_arg;
	OrvaGenericContext ctx;
	memset (&ctx, 0, sizeof ctx);
	ctx.method_inst = orva_metadata_get_generic_inst (1, &arg);
	return orva_class_inflate_generic_method (method, &ctx);
}

gboolean
is_pinvoke_or_icall (OrvaMethod *method)
{
	return (method->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL) || (method->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL);
}

/* The instance of an open method instantiation with every reference or type-variable argument
 * replaced by object; NULL when some other argument is open. */
OrvaGenericInst *
close_inst (OrvaGenericInst *inst)
{
	if (!inst)
		return NULL;
	OrvaType **args = (OrvaType **) orvaeg_malloc0 (sizeof (OrvaType *) * (inst->type_argc ? inst->type_argc : 1));
	for (guint32 i = 0; i < inst->type_argc; ++i) {
		OrvaType *t = inst->type_argv [i];
		if (t->type == ORVA_TYPE_VAR || t->type == ORVA_TYPE_MVAR || orva_type_is_reference (t)) {
			if (t->type != ORVA_TYPE_VAR && t->type != ORVA_TYPE_MVAR && orva_class_is_open_constructed_type (t)) {
				orvaeg_g_free (args);
				return NULL;
			}
			args [i] = &orva_defaults.object_class->byval_arg;
		} else if (orva_class_is_open_constructed_type (t)) {
			orvaeg_g_free (args);
			return NULL;
		} else {
			args [i] = t;
		}
	}
	OrvaGenericInst *res = orva_metadata_get_generic_inst ((int) inst->type_argc, args);
	orvaeg_g_free (args);
	return res;
}

void add_generic_instances (OrvaAotCompile *acfg);
void add_wrappers (OrvaAotCompile *acfg);

} // namespace

void
acfg_lock (OrvaAotCompile *acfg)
{
	EnterCriticalSection (&acfg->mutex);
}

void
acfg_unlock (OrvaAotCompile *acfg)
{
	LeaveCriticalSection (&acfg->mutex);
}

guint32
get_method_index (OrvaAotCompile *acfg, OrvaMethod *method)
{
	return GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (acfg->method_indexes, method));
}

/* ------------------------------------------------------------------------------------------
 * Adding methods.
 * ---------------------------------------------------------------------------------------- */

void
add_method_with_index (OrvaAotCompile *acfg, OrvaMethod *method, int index, gboolean extra)
{
	orvaeg_assert (method);
	if (!orvaeg_g_hash_table_lookup (acfg->method_indexes, method)) {
		orvaeg_g_ptr_array_add (acfg->methods, method);
		orvaeg_g_hash_table_insert (acfg->method_indexes, method, GINT_TO_POINTER (index + 1));
		acfg->nmethods = acfg->methods->len + 1;
	}
	if (method->wrapper_type || extra)
		orvaeg_g_ptr_array_add (acfg->extra_methods, method);
}

void
add_method_full (OrvaAotCompile *acfg, OrvaMethod *method, gboolean extra, int depth)
{
	if (orvaeg_g_hash_table_lookup (acfg->method_indexes, method))
		return;
	int index = (int) acfg->method_index;
	add_method_with_index (acfg, method, index, extra);
	orvaeg_g_ptr_array_add (acfg->method_order, GUINT_TO_POINTER (index));
	orvaeg_g_hash_table_insert (lazy_map (&acfg->method_depth), method, GINT_TO_POINTER (depth));
	acfg->method_index++;
}

void
add_extra_method_with_depth (OrvaAotCompile *acfg, OrvaMethod *method, int depth)
{
	if (orva_method_is_generic_sharable_full (method, FALSE, TRUE))
		method = mini_get_shared_method (method);
	log_method (acfg, method, depth);
	add_method_full (acfg, method, TRUE, depth);
}

/* ------------------------------------------------------------------------------------------
 * Predicates and helpers of the closure.
 * ---------------------------------------------------------------------------------------- */

gboolean
has_type_vars (OrvaClass *klass)
{
	int t = klass->byval_arg.type;
	if (t == ORVA_TYPE_VAR || t == ORVA_TYPE_MVAR)
		return TRUE;
	if (klass->rank)
		return has_type_vars (klass->element_class);
	OrvaGenericInst *inst = class_inst_of (klass);
	if (inst) {
		for (guint32 i = 0; i < inst->type_argc; ++i)
			if (has_type_vars (orva_class_from_orva_type (inst->type_argv [i])))
				return TRUE;
		return FALSE;
	}
	return klass->generic_container != NULL;
}

gboolean
check_type_depth (OrvaType *t, int depth)
{
	if (depth > 8)
		return TRUE;
	if (t->type == ORVA_TYPE_GENERICINST) {
		OrvaGenericInst *inst = t->data.generic_class->context.class_inst;
		for (guint32 i = 0; i < inst->type_argc; ++i)
			if (check_type_depth (inst->type_argv [i], depth + 1))
				return TRUE;
	}
	return FALSE;
}

void
add_types_from_method_header (OrvaAotCompile *acfg, OrvaMethod *method)
{
	int depth = method_depth (acfg, method);
	OrvaMethodSignature *sig = orva_method_signature (method);
	if (sig) {
		for (int i = 0; i < sig->param_count; ++i) {
			OrvaType *t = sig->params [i];
			if (t->type == ORVA_TYPE_GENERICINST)
				add_generic_class_with_depth (acfg, orva_class_from_orva_type (t), depth + 1, "arg");
		}
	} else {
		orva_loader_clear_error ();
	}
	OrvaMethodHeader *header = orva_method_get_header (method);
	if (!header) {
		orva_loader_clear_error ();
		return;
	}
	for (int i = 0; i < header->num_locals; ++i) {
		OrvaType *t = header->locals [i];
		if (t && t->type == ORVA_TYPE_GENERICINST)
			add_generic_class_with_depth (acfg, orva_class_from_orva_type (t), depth + 1, "local");
	}
	orva_metadata_free_mh (header);
}

OrvaMethod *
create_gsharedvt_inst (OrvaMethod *method, OrvaGenericContext *ctx)
{
	memset (ctx, 0, sizeof *ctx);
	OrvaType *intptr = &orva_defaults.int_class->byval_arg;
	OrvaClass *klass = method->klass;
	if (klass->generic_container) {
		int n = klass->generic_container->type_argc;
		OrvaType **args = (OrvaType **) orvaeg_malloc0 (sizeof (OrvaType *) * (n ? n : 1));
		for (int i = 0; i < n; ++i)
			args [i] = intptr;
		ctx->class_inst = orva_metadata_get_generic_inst (n, args);
		orvaeg_g_free (args);
	}
	if (method->is_generic) {
		OrvaGenericContainer *container = orva_method_get_generic_container (method);
		int n = container->type_argc;
		OrvaType **args = (OrvaType **) orvaeg_malloc0 (sizeof (OrvaType *) * (n ? n : 1));
		for (int i = 0; i < n; ++i) {
			OrvaGenericParam *param = &container->type_params [i];
			gboolean ref = FALSE;
			for (OrvaClass **c = param->constraints; c && *c; ++c) {
				if (*c == orva_defaults.object_class)
					continue;
				if ((*c)->image == orva_defaults.corlib && strcmp ((*c)->name, "ValueType") == 0)
					continue;
				ref = TRUE;
			}
			args [i] = ref ? &orva_defaults.object_class->byval_arg : intptr;
		}
		ctx->method_inst = orva_metadata_get_generic_inst (n, args);
		orvaeg_g_free (args);
	}
	return orva_class_inflate_generic_method (method, ctx);
}

gboolean
can_marshal_struct (OrvaClass *klass)
{
	if ((klass->flags & TYPE_ATTRIBUTE_LAYOUT_MASK) == TYPE_ATTRIBUTE_AUTO_LAYOUT)
		return FALSE;
	if (klass->name_space && strcmp (klass->name_space, "System.Net.NetworkInformation.MacOsStructs") == 0 &&
	        strcmp (klass->name, "sockaddr_dl") != 0)
		return TRUE;
	OrvaMarshalType *info = NULL;
	gpointer iter = NULL;
	while (OrvaClassField *field = orva_class_get_fields (klass, &iter)) {
		if (field->type->attrs & FIELD_ATTRIBUTE_STATIC)
			continue;
		int t = field->type->type;
		if (t >= ORVA_TYPE_BOOLEAN && t <= ORVA_TYPE_PTR)
			continue;
		if (t == ORVA_TYPE_I || t == ORVA_TYPE_U)
			continue;
		if (t == ORVA_TYPE_VALUETYPE) {
			OrvaClass *fk = orva_class_from_orva_type (field->type);
			if (fk->enumtype || can_marshal_struct (fk))
				continue;
			return FALSE;
		}
		if (t == ORVA_TYPE_SZARRAY) {
			if (!info)
				info = orva_marshal_load_type_info (klass);
			gboolean has_spec = FALSE;
			for (guint32 i = 0; info && i < info->num_fields; ++i)
				if (info->fields [i].field == field)
					has_spec = info->fields [i].mspec != NULL;
			if (has_spec)
				continue;
		}
		return FALSE;
	}
	return TRUE;
}

/* ------------------------------------------------------------------------------------------
 * Generic instances.
 * ---------------------------------------------------------------------------------------- */

void
add_generic_class_with_depth (OrvaAotCompile *acfg, OrvaClass *klass, int depth, const char *reason)
{
	orva_class_init (klass);
	OrvaGenericInst *cinst = class_inst_of (klass);
	if (cinst && cinst->is_open)
		return;
	if (has_type_vars (klass))
		return;
	if (!klass->generic_class && !klass->rank)
		return;
	if (klass->exception_type)
		return;
	OrvaegHashTable *set = lazy_map (&acfg->generic_class_set);
	if (orvaeg_g_hash_table_lookup (set, klass))
		return;
	if (check_type_depth (&klass->byval_arg, 0))
		return;

	if (acfg->aot_opts.log_generics) {
		char *name = orva_type_full_name (&klass->byval_arg);
		printf ("%*sAdding generic instance %s [%s].\n", depth, "", name, reason);
		orvaeg_g_free (name);
	}
	orvaeg_g_hash_table_insert (set, klass, klass);

	gpointer iter = NULL;
	while (OrvaMethod *method = orva_class_get_methods (klass, &iter)) {
		if ((acfg->opts & AOT_OPT_GSHAREDVT) && method->is_inflated && orva_method_get_context (method)->method_inst)
			continue;
		if (orva_method_is_generic_sharable_full (method, FALSE, FALSE)) {
			add_types_from_method_header (acfg, method);
			continue;
		}
		if (method->is_generic)
			continue;
		add_extra_method_with_depth (acfg, method, depth + 1);
	}

	iter = NULL;
	while (OrvaClassField *field = orva_class_get_fields (klass, &iter)) {
		if (field->type->type == ORVA_TYPE_GENERICINST)
			add_generic_class_with_depth (acfg, orva_class_from_orva_type (field->type), depth + 1, "field");
	}

	if (klass->delegate) {
		OrvaMethod *invoke = orva_class_get_method_from_name (klass, "Invoke", -1);
		if (invoke) {
			OrvaMethod *wrapper = orva_marshal_get_delegate_invoke (invoke, NULL);
			log_method (acfg, wrapper, depth);
			add_method_full (acfg, wrapper, FALSE, 0);
		}
	}

	if (klass->parent)
		add_generic_class_with_depth (acfg, klass->parent, depth, "parent");

	if (klass->image != orva_defaults.corlib || !cinst || !klass->name_space ||
	        strcmp (klass->name_space, "System.Collections.Generic") != 0)
		return;
	const char *name = klass->name;
	OrvaType *targ = cinst->type_argv [0];
	if (!strcmp (name, "ICollection`1") || !strcmp (name, "IEnumerable`1") || !strcmp (name, "IList`1") ||
	        !strcmp (name, "IEnumerator`1") || !strcmp (name, "IReadOnlyList`1")) {
		OrvaClass *array_class = orva_array_class_get (orva_class_from_orva_type (targ), 1);
		gboolean enumerator = !strcmp (name, "IEnumerator`1");
		if (enumerator || !strcmp (name, "IEnumerable`1")) {
			OrvaClass *nclass = NULL;
			gpointer niter = NULL;
			while ((nclass = orva_class_get_nested_types (array_class->parent, &niter)))
				if (!strcmp (nclass->name, "InternalEnumerator`1"))
					break;
			orvaeg_assert (nclass);
			OrvaGenericContext ctx;
			memset (&ctx, 0, sizeof ctx);
			ctx.class_inst = cinst;
			nclass = orva_class_inflate_generic_class (nclass, &ctx);
			if (acfg->aot_opts.full_aot)
				add_generic_class_with_depth (acfg, nclass, 0, "ICollection<T>");
		}
		char *prefix = orvaeg_g_strdup_printf ("%s.%s", klass->name_space, enumerator ? "IEnumerable`1" : name);
		iter = NULL;
		while (OrvaMethod *method = orva_class_get_methods (array_class, &iter)) {
			if (strstr (method->name, prefix))
				add_extra_method_with_depth (acfg, orva_aot_get_array_helper_from_wrapper (method), depth);
		}
		orvaeg_g_free (prefix);
	} else if (!strcmp (name, "Comparer`1") || !strcmp (name, "EqualityComparer`1")) {
		gboolean eq = name [0] == 'E';
		OrvaClass *tclass = orva_class_from_orva_type (targ);
		OrvaClass *iface = orva_class_from_name (orva_defaults.corlib, "System", eq ? "IEquatable`1" : "IComparable`1");
		if (eq)
			orvaeg_assert (iface);
		else
			orvaeg_assert (iface);
		OrvaClass *iface_inst = inflate_class_1 (iface, targ);
		orva_class_init (tclass);
		if (orva_class_is_assignable_from (iface_inst, tclass)) {
			OrvaClass *gcomparer = orva_class_from_name (orva_defaults.corlib, "System.Collections.Generic",
			        eq ? "GenericEqualityComparer`1" : "GenericComparer`1");
			orvaeg_assert (gcomparer);
			OrvaClass *inst = inflate_class_1 (gcomparer, targ);
			if (acfg->aot_opts.full_aot)
				add_generic_class_with_depth (acfg, inst, 0, eq ? "EqualityComparer<T>" : "Comparer<T>");
		}
	}
}

/* ------------------------------------------------------------------------------------------
 * Instances referenced by compiled code.
 * ---------------------------------------------------------------------------------------- */

void
add_referenced_patches (OrvaAotCompile *acfg, OrvaCompile *cfg, int depth)
{
	if (acfg->aot_opts.no_instances || depth >= 32)
		return;
	for (OrvaJumpInfo *ji = cfg->patch_info; ji; ji = ji->next) {
		switch (ji->type) {
		case ORVA_PATCH_INFO_METHOD: {
			OrvaMethod *m = ji->data.method;
			if (m->is_inflated) {
				OrvaGenericContext *ctx = orva_method_get_context (m);
				gboolean tvars = has_type_vars (m->klass);
				if (ctx && ctx->method_inst)
					for (guint32 i = 0; i < ctx->method_inst->type_argc && !tvars; ++i)
						tvars = has_type_vars (orva_class_from_orva_type (ctx->method_inst->type_argv [i]));
				if ((!orva_class_generic_sharing_enabled (m->klass) ||
				            !orva_method_is_generic_sharable_full (m, FALSE, FALSE)) && !tvars) {
					if (m->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL) {
						if (acfg->aot_opts.full_aot)
							add_extra_method_with_depth (acfg, orva_marshal_get_native_wrapper (m, TRUE, TRUE), depth + 1);
					} else {
						add_extra_method_with_depth (acfg, m, depth + 1);
						add_types_from_method_header (acfg, m);
					}
				}
				add_generic_class_with_depth (acfg, m->klass, depth + 5, "method");
			}
			if (m->wrapper_type == ORVA_WRAPPER_MANAGED_TO_MANAGED && !strcmp (m->name, "ElementAddr"))
				add_extra_method_with_depth (acfg, m, depth + 1);
			break;
		}
		case ORVA_PATCH_INFO_VTABLE: {
			OrvaClass *klass = ji->data.klass;
			if (klass->generic_class && !mini_class_is_generic_sharable (klass))
				add_generic_class_with_depth (acfg, klass, depth + 5, "vtable");
			break;
		}
		case ORVA_PATCH_INFO_SFLDA: {
			OrvaClass *klass = ji->data.field->parent;
			if (klass->generic_class && !orva_generic_context_is_sharable (&klass->generic_class->context, FALSE)) {
				OrvaMethod *cctor = orva_class_get_method_from_name (klass, ".cctor", 0);
				if (cctor)
					add_extra_method_with_depth (acfg, cctor, depth + 1);
			}
			break;
		}
		default:
			break;
		}
	}
}

/* ------------------------------------------------------------------------------------------
 * Collection.
 * ---------------------------------------------------------------------------------------- */

namespace {

int
table_rows (OrvaImage *image, int table)
{
	return orva_image_get_table_rows (image, table);
}

void
add_generic_instances (OrvaAotCompile *acfg)
{
	OrvaImage *image = acfg->image;

	int rows = table_rows (image, ORVA_TABLE_METHODSPEC);
	for (int i = 0; i < rows; ++i) {
		guint32 token = ORVA_TOKEN_METHOD_SPEC | (guint32) (i + 1);
		OrvaMethod *method = orva_get_method (image, token, NULL);
		if (!method) {
			orva_loader_clear_error ();
			continue;
		}
		if (method->klass->image != image)
			continue;
		OrvaGenericContext *ctx = method->is_inflated ? orva_method_get_context (method) : NULL;
		if (ctx) {
			if (ctx->class_inst && ctx->class_inst->is_open)
				continue;
			if (ctx->method_inst && ctx->method_inst->is_open) {
				OrvaGenericContext closed;
				memset (&closed, 0, sizeof closed);
				if (ctx->class_inst && !(closed.class_inst = close_inst (ctx->class_inst)))
					continue;
				if (!(closed.method_inst = close_inst (ctx->method_inst)))
					continue;
				OrvaMethod *def = (method->is_generic || method->klass->generic_container)
				        ? method : orva_method_get_declaring_generic_method (method);
				method = orva_class_inflate_generic_method (def, &closed);
				if (!method)
					continue;
			}
		}
		if (!orva_method_is_generic_sharable_full (method, FALSE, FALSE))
			add_extra_method_with_depth (acfg, method, 0);
	}

	rows = table_rows (image, ORVA_TABLE_TYPESPEC);
	for (int i = 0; i < rows; ++i) {
		OrvaClass *klass = orva_class_get (image, ORVA_TOKEN_TYPE_SPEC | (guint32) (i + 1));
		if (!klass || klass->rank) {
			orva_loader_clear_error ();
			continue;
		}
		if (acfg->aot_opts.full_aot)
			add_generic_class_with_depth (acfg, klass, 0, "typespec");
	}

	for (guint32 i = 0; i < acfg->methods->len; ++i)
		add_types_from_method_header (acfg, (OrvaMethod *) orvaeg_g_ptr_array_index (acfg->methods, i));

	if (image != orva_defaults.corlib)
		return;
	OrvaClass *prims [] = {orva_defaults.byte_class, orva_defaults.sbyte_class, orva_defaults.int16_class,
	        orva_defaults.uint16_class, orva_defaults.int32_class, orva_defaults.uint32_class,
	        orva_defaults.int64_class, orva_defaults.uint64_class, orva_defaults.single_class,
	        orva_defaults.double_class, orva_defaults.char_class, orva_defaults.boolean_class};
	static const char *const generics [] = {"GenericComparer`1", "GenericEqualityComparer`1", "ICollection`1",
	        "IList`1", "IEnumerable`1"};
	for (const char *gname : generics) {
		OrvaClass *gklass = orva_class_from_name (image, "System.Collections.Generic", gname);
		if (!gklass)
			continue;
		for (OrvaClass *prim : prims)
			add_generic_class_with_depth (acfg, inflate_class_1 (gklass, &prim->byval_arg), 0, "");
	}
	OrvaMethod *ggv = orva_class_get_method_from_name (orva_defaults.array_class, "GetGenericValueImpl", 2);
	if (ggv)
		add_extra_method_with_depth (acfg, orva_marshal_get_native_wrapper (inflate_method_object (ggv), TRUE, TRUE), 0);
	static const struct {
		const char *klass;
		const char *names [2];
	} helpers [] = {{"Interlocked", {"CompareExchange", "Exchange"}}, {"Volatile", {"Read", "Write"}}};
	for (const auto &h : helpers) {
		OrvaClass *klass = orva_class_from_name (image, "System.Threading", h.klass);
		if (!klass)
			continue;
		gpointer iter = NULL;
		while (OrvaMethod *m = orva_class_get_methods (klass, &iter)) {
			if (!m->is_generic || (strcmp (m->name, h.names [0]) && strcmp (m->name, h.names [1])))
				continue;
			/* Only an internal call has a native wrapper; a managed body is compiled as any
			 * other generic method. */
			if (!is_pinvoke_or_icall (m))
				continue;
			add_extra_method_with_depth (acfg, orva_marshal_get_native_wrapper (inflate_method_object (m), TRUE, TRUE), 0);
		}
	}
}

gboolean
has_attr_named (OrvaCustomAttrInfo *cattr, const char *name, OrvaCustomAttrEntry **entry)
{
	for (int i = 0; cattr && i < cattr->num_attrs; ++i) {
		OrvaMethod *ctor = cattr->attrs [i].ctor;
		if (ctor && !strcmp (ctor->klass->name, name)) {
			if (entry)
				*entry = &cattr->attrs [i];
			return TRUE;
		}
	}
	return FALSE;
}

gboolean
runtime_invoke_allowed (OrvaMethod *method)
{
	if (method->flags & (METHOD_ATTRIBUTE_PINVOKE_IMPL | METHOD_ATTRIBUTE_ABSTRACT))
		return FALSE;
	if ((method->iflags & METHOD_IMPL_ATTRIBUTE_CODE_TYPE_MASK) != METHOD_IMPL_ATTRIBUTE_IL)
		return FALSE;
	OrvaMethodSignature *sig = orva_method_signature (method);
	if (!sig) {
		orva_loader_clear_error ();
		return FALSE;
	}
	OrvaType *ret = sig->ret;
	if (ret->type == ORVA_TYPE_PTR || ret->type == ORVA_TYPE_TYPEDBYREF || orva_class_is_open_constructed_type (ret))
		return FALSE;
	for (int i = 0; i < sig->param_count; ++i) {
		OrvaType *t = sig->params [i];
		if (t->type == ORVA_TYPE_TYPEDBYREF || orva_class_is_open_constructed_type (t))
			return FALSE;
	}
	return TRUE;
}

/* Reads a packed length and the UTF-8 bytes that follow; NULL when the blob is too short. */
char *
read_ser_string (const guint8 **pp, const guint8 *end)
{
	const guint8 *p = *pp;
	if (p >= end)
		return NULL;
	if (*p == 0xFF) {
		*pp = p + 1;
		return NULL;
	}
	guint32 len;
	if (!(*p & 0x80)) {
		len = *p++;
	} else if ((*p & 0xC0) == 0x80 && p + 1 < end) {
		len = ((p [0] & 0x3F) << 8) | p [1];
		p += 2;
	} else if (p + 3 < end) {
		len = ((guint32) (p [0] & 0x1F) << 24) | ((guint32) p [1] << 16) | ((guint32) p [2] << 8) | p [3];
		p += 4;
	} else {
		return NULL;
	}
	if ((guint32) (end - p) < len)
		return NULL;
	char *s = orvaeg_g_strndup ((const char *) p, len);
	*pp = p + len;
	return s;
}

void
add_native_to_managed (OrvaAotCompile *acfg, OrvaMethod *method, OrvaCustomAttrEntry *e)
{
	if (!(method->flags & METHOD_ATTRIBUTE_STATIC)) {
		char *name = orva_method_full_name (method, TRUE);
		fprintf (stderr, "AOT restriction: Method '%s' must be static since it is decorated with [OrvaPInvokeCallback]. "
		        "See %s\n", name, AOT_CALLBACK_DOC);
		orvaeg_g_free (name);
		exit (1);
	}
	OrvaMethodSignature *sig = orva_method_signature (e->ctor);
	orvaeg_assert (sig->param_count == 1);
	orvaeg_assert (sig->params [0]->type == ORVA_TYPE_CLASS &&
	        !strcmp (orva_class_from_orva_type (sig->params [0])->name, "Type"));

	const guint8 *p = e->data + 2, *end = e->data + e->data_size;
	char *tname = read_ser_string (&p, end);
	orvaeg_assert (tname);
	OrvaType *t = orva_reflection_type_from_name (tname, acfg->image);
	orvaeg_assert (t);
	orvaeg_g_free (tname);
	OrvaClass *klass = orva_class_from_orva_type (t);
	orvaeg_assert (klass->parent == orva_defaults.multicastdelegate_class);

	char *export_name = NULL;
	orvaeg_assert (p + 2 <= end);
	int num_named = p [0] | (p [1] << 8);
	p += 2;
	orvaeg_assert (num_named < 2);
	if (num_named == 1) {
		/* PROPERTY, STRING, "ExportSymbol", value */
		orvaeg_assert (p + 2 <= end);
		orvaeg_assert (p [0] == 0x54);
		orvaeg_assert (p [1] == ORVA_TYPE_STRING);
		p += 2;
		char *pname = read_ser_string (&p, end);
		orvaeg_assert (pname && !strcmp (pname, "ExportSymbol"));
		orvaeg_g_free (pname);
		export_name = read_ser_string (&p, end);
		orvaeg_assert (export_name);
		/* The name becomes a global symbol of the assembler text: a newline or quote in it would
		 * write lines of its own. */
		if (!orva_aot_is_symbol_name (export_name)) {
			char *mname = orva_method_full_name (method, TRUE);
			fprintf (stderr, "AOT: the export name of method '%s' is not a symbol name.\n", mname);
			orvaeg_g_free (mname);
			exit (1);
		}
	}

	OrvaMethod *wrapper = orva_marshal_get_managed_wrapper (method, klass, 0);
	add_method_full (acfg, wrapper, FALSE, 0);
	if (export_name)
		orvaeg_g_hash_table_insert (acfg->export_names, wrapper, export_name);
}

void
add_wrappers (OrvaAotCompile *acfg)
{
	OrvaImage *image = acfg->image;
	int nmethods = table_rows (image, ORVA_TABLE_METHOD);
	int ntypes = table_rows (image, ORVA_TABLE_TYPEDEF);

	/* 1. Runtime invoke of every method with IL. */
	for (int i = 0; i < nmethods; ++i) {
		OrvaMethod *method = orva_get_method (image, ORVA_TOKEN_METHOD_DEF | (guint32) (i + 1), NULL);
		if (!method || !runtime_invoke_allowed (method))
			continue;
		add_method_full (acfg, orva_marshal_get_runtime_invoke (method, FALSE), FALSE, 0);
	}

	/* 2. The core library's shared wrappers. */
	if (image->assembly && !strcmp (image->assembly->aname.name, "mscorlib")) {
		OrvaMethod *finalize = orva_class_get_method_from_name (orva_defaults.object_class, "Finalize", 0);
		if (finalize)
			add_method_full (acfg, orva_marshal_get_runtime_invoke (finalize, TRUE), FALSE, 0);
		add_method_full (acfg, orva_marshal_get_stelemref (), FALSE, 0);
		if (orva_x86_have_tls_get ()) {
			guint32 ntypes_alloc = orva_gc_get_managed_allocator_types ();
			for (guint32 a = 0; a < ntypes_alloc; ++a) {
				OrvaMethod *m = orva_gc_get_managed_allocator_by_type ((int) a);
				if (m)
					add_method_full (acfg, m, FALSE, 0);
			}
			OrvaMethod *enter = orva_class_get_method_from_name (orva_defaults.monitor_class, "Enter", 2);
			OrvaMethod *fp = enter ? orva_monitor_get_fast_path (enter) : NULL;
			if (fp)
				add_method_full (acfg, fp, FALSE, 0);
			OrvaMethod *orig_method = orva_class_get_method_from_name (orva_defaults.monitor_class, "Exit", 1);
			orvaeg_assert (orig_method);
			fp = orva_monitor_get_fast_path (orig_method);
			if (fp)
				add_method_full (acfg, fp, FALSE, 0);
		}
		int nwrappers = 0;
		OrvaMethod **stelemrefs = orva_marshal_get_virtual_stelemref_wrappers (&nwrappers);
		for (int i = 0; i < nwrappers; ++i)
			add_method_full (acfg, stelemrefs [i], FALSE, 0);
		orvaeg_g_free (stelemrefs);
		add_method_full (acfg, orva_marshal_get_castclass_with_cache (), FALSE, 0);
		add_method_full (acfg, orva_marshal_get_isinst_with_cache (), FALSE, 0);
		OrvaegHashTable *icalls = orva_get_jit_icall_info ();
		OrvaegPtrArray *infos = orvaeg_g_ptr_array_new ();
		orvaeg_g_hash_table_foreach (icalls, [] (gpointer, gpointer value, gpointer data) {
			orvaeg_g_ptr_array_add ((OrvaegPtrArray *) data, value);
		}, infos);
		/* The registry is a hash table: sort by name so the image does not depend on its order. */
		qsort (infos->pdata, infos->len, sizeof (gpointer), [] (const void *a, const void *b) {
			return strcmp ((*(OrvaJitICallInfo *const *) a)->name, (*(OrvaJitICallInfo *const *) b)->name);
		});
		for (guint32 i = 0; i < infos->len; ++i) {
			OrvaJitICallInfo *info = (OrvaJitICallInfo *) orvaeg_g_ptr_array_index (infos, i);
			if (!info->sig)
				continue;
			char *name = orvaeg_g_strdup_printf ("__icall_wrapper_%s", info->name);
			add_method_full (acfg, orva_marshal_get_icall_wrapper (info->sig, name, info->func, TRUE), FALSE, 0);
			orvaeg_g_free (name);
		}
		orvaeg_g_ptr_array_free (infos, TRUE);
	}

	/* 3. Delegates. */
	for (int i = 0; i < ntypes; ++i) {
		OrvaClass *klass = orva_class_get (image, ORVA_TOKEN_TYPE_DEF | (guint32) (i + 1));
		if (!klass) {
			orva_loader_clear_error ();
			continue;
		}
		if (!klass->delegate || klass == orva_defaults.delegate_class || klass == orva_defaults.multicastdelegate_class)
			continue;
		if (klass->generic_container)
			continue;
		OrvaMethod *invoke = orva_class_get_method_from_name (klass, "Invoke", -1);
		if (invoke)
			add_method_full (acfg, orva_marshal_get_delegate_invoke (invoke, NULL), FALSE, 0);
		OrvaMethod *m = orva_class_get_method_from_name (klass, "BeginInvoke", -1);
		if (m)
			add_method_full (acfg, orva_marshal_get_delegate_begin_invoke (m), FALSE, 0);
		m = orva_class_get_method_from_name (klass, "EndInvoke", -1);
		if (m)
			add_method_full (acfg, orva_marshal_get_delegate_end_invoke (m), FALSE, 0);
	}

	/* 4. Accessors of arrays of primitive elements. */
	int nspecs = table_rows (image, ORVA_TABLE_TYPESPEC);
	for (int i = 0; i < nspecs; ++i) {
		OrvaClass *klass = orva_class_get (image, ORVA_TOKEN_TYPE_SPEC | (guint32) (i + 1));
		if (!klass) {
			orva_loader_clear_error ();
			continue;
		}
		if (!klass->rank)
			continue;
		OrvaType *et = &klass->element_class->byval_arg;
		if (et->byref || !((et->type >= ORVA_TYPE_BOOLEAN && et->type <= ORVA_TYPE_R8) || et->type == ORVA_TYPE_I ||
		                           et->type == ORVA_TYPE_U))
			continue;
		orva_class_init (klass);
		for (const char *name : {"Get", "Set"}) {
			OrvaMethod *m = orva_class_get_method_from_name (klass, name, -1);
			orvaeg_assert (m);
			OrvaMethod *w = orva_marshal_get_array_accessor_wrapper (m);
			add_extra_method_with_depth (acfg, w, 0);
			add_extra_method_with_depth (acfg, orva_marshal_get_runtime_invoke (w, FALSE), 0);
		}
	}

	/* 5-7. Synchronized, managed-to-native and native-to-managed wrappers. */
	for (int i = 0; i < nmethods; ++i) {
		OrvaMethod *method = orva_get_method (image, ORVA_TOKEN_METHOD_DEF | (guint32) (i + 1), NULL);
		if (!method)
			continue;
		if ((method->iflags & METHOD_IMPL_ATTRIBUTE_SYNCHRONIZED) && !method->is_generic && !method->klass->generic_container)
			add_method_full (acfg, orva_marshal_get_synchronized_wrapper (method), FALSE, 0);
	}
	for (int i = 0; i < nmethods; ++i) {
		OrvaMethod *method = orva_get_method (image, ORVA_TOKEN_METHOD_DEF | (guint32) (i + 1), NULL);
		if (method && is_pinvoke_or_icall (method))
			add_method_full (acfg, orva_marshal_get_native_wrapper (method, TRUE, TRUE), FALSE, 0);
	}
	for (int i = 0; i < nmethods; ++i) {
		OrvaMethod *method = orva_get_method (image, ORVA_TOKEN_METHOD_DEF | (guint32) (i + 1), NULL);
		if (!method)
			continue;
		OrvaCustomAttrInfo *cattr = orva_custom_attrs_from_method (method);
		OrvaCustomAttrEntry *e = NULL;
		if (has_attr_named (cattr, "OrvaPInvokeCallbackAttribute", &e))
			add_native_to_managed (acfg, method, e);
		if (cattr && !cattr->cached)
			orva_custom_attrs_free (cattr);
	}

	/* 8. Structure marshalling. */
	for (int i = 0; i < ntypes; ++i) {
		OrvaClass *klass = orva_class_get (image, ORVA_TOKEN_TYPE_DEF | (guint32) (i + 1));
		if (!klass) {
			orva_loader_clear_error ();
			continue;
		}
		if (!klass->valuetype || klass->generic_container || !can_marshal_struct (klass))
			continue;
		if (klass->nesting_class && !strncmp (klass->nesting_class->name, "<PrivateImplementationDetails>", 30))
			continue;
		add_method_full (acfg, orva_marshal_get_struct_to_ptr (klass), FALSE, 0);
		add_method_full (acfg, orva_marshal_get_ptr_to_struct (klass), FALSE, 0);
	}
}

} // namespace

void
collect_methods (OrvaAotCompile *acfg)
{
	OrvaImage *image = acfg->image;
	int rows = table_rows (image, ORVA_TABLE_METHOD);
	for (int i = 0; i < rows; ++i) {
		guint32 token = ORVA_TOKEN_METHOD_DEF | (guint32) (i + 1);
		OrvaMethod *method = orva_get_method (image, token, NULL);
		if (!method) {
			fprintf (stderr, "Failed to load method 0x%x from '%s'.\n", token, image->name);
			fprintf (stderr, "Run with ORVA_LOG_LEVEL=debug for more information.\n");
			exit (1);
		}
		orva_class_setup_methods (method->klass);
		if (acfg->aot_opts.full_aot && (method->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL))
			method = orva_marshal_get_native_wrapper (method, TRUE, TRUE);
		add_method_with_index (acfg, method, i, FALSE);
		acfg->method_index++;
	}

	if (acfg->opts & AOT_OPT_GSHAREDVT) {
		for (int i = 0; i < rows; ++i) {
			OrvaMethod *method = orva_get_method (image, ORVA_TOKEN_METHOD_DEF | (guint32) (i + 1), NULL);
			if (method && (method->is_generic || method->klass->generic_container))
				add_extra_method_with_depth (acfg, mini_get_shared_method_full (method, TRUE, TRUE), 0);
		}
	}

	if (!acfg->aot_opts.no_instances)
		add_generic_instances (acfg);

	if (acfg->aot_opts.full_aot)
		add_wrappers (acfg);
}

/* ------------------------------------------------------------------------------------------
 * Release.
 * ---------------------------------------------------------------------------------------- */

void
acfg_free (OrvaAotCompile *acfg)
{
	if (acfg->dwarf)
		orva_dwarf_writer_destroy (acfg->dwarf);
	if (acfg->w)
		img_writer_destroy (acfg->w);
	if (acfg->cfgs) {
		for (int i = 0; i < acfg->cfgs_size; ++i) {
			OrvaCompile *cfg = (OrvaCompile *) acfg->cfgs [i];
			if (!cfg)
				continue;
			orvaeg_g_free (cfg->encoded_unwind_ops);
			orvaeg_g_free (cfg->asm_symbol);
			orvaeg_g_slist_free (cfg->unwind_ops);
			/* Moved out of the JIT's compile and never registered (the GC map is domain memory). */
			if (OrvaSeqPointInfo *info = (OrvaSeqPointInfo *) cfg->seq_point_info) {
				for (int k = 0; k < info->len; ++k)
					orvaeg_g_free (info->seq_points [k].next);
				orvaeg_g_free (info);
			}
			orvaeg_g_free (cfg);
		}
		orvaeg_g_free (acfg->cfgs);
	}
	OrvaegPtrArray *arrays [] = {acfg->methods, acfg->extra_methods, acfg->method_order, acfg->got_patches,
	        acfg->plt_entry_patch_offsets, acfg->image_table, acfg->unwind_ops, acfg->objc_selectors, acfg->globals,
	        acfg->deferred_instances};
	for (OrvaegPtrArray *a : arrays)
		if (a)
			orvaeg_g_ptr_array_free (a, TRUE);
	if (acfg->export_names) {
		orvaeg_g_hash_table_foreach (acfg->export_names, [] (gpointer, gpointer value, gpointer) {
			orvaeg_g_free (value);
		}, NULL);
	}
	if (acfg->direct_pinvoke_syms) {
		orvaeg_g_hash_table_foreach (acfg->direct_pinvoke_syms, [] (gpointer, gpointer value, gpointer) {
			orvaeg_g_free (value);
		}, NULL);
	}
	OrvaegHashTable *maps [] = {acfg->method_indexes, acfg->method_to_cfg, acfg->token_info_hash, acfg->export_names,
	        acfg->method_depth, acfg->generic_class_set, acfg->direct_pinvoke_syms, acfg->patch_to_got_offset,
	        acfg->plt_offset_to_entry, acfg->image_hash, acfg->klass_blob_hash, acfg->method_blob_hash,
	        acfg->unwind_info_offsets, acfg->objc_selector_to_index, acfg->method_label_hash,
	        acfg->plt_entry_debug_sym_cache};
	for (OrvaegHashTable *h : maps)
		if (h)
			orvaeg_g_hash_table_destroy (h);
	for (int i = 0; i < ORVA_AOT_PATCH_TYPES; ++i) {
		if (acfg->patch_to_got_offset_by_type [i])
			orvaeg_g_hash_table_destroy (acfg->patch_to_got_offset_by_type [i]);
		if (acfg->patch_to_plt_entry [i])
			orvaeg_g_hash_table_destroy (acfg->patch_to_plt_entry [i]);
	}
	orvaeg_g_free (acfg->typespec_classes);
	orvaeg_g_free (acfg->blob);
	if (acfg->mempool)
		orva_mempool_destroy (acfg->mempool);
	DeleteCriticalSection (&acfg->mutex);
	orvaeg_g_free (acfg);
}
