/*
 * shared-generics.cpp: generic code sharing. Decides what may be shared, which part of a generic
 * context a piece of code uses, keeps the slot templates of generic classes, numbers the slots
 * shared code asks for, and fills runtime generic contexts on demand.
 */
#include "mini/exec/shared-generics.h"

#include "mini/exec/trampolines.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/ir/compile-context.h"
#include "mini/driver/compile-driver.h"
#include "metadata/runtime/vtable.h"
#include "mini/driver/jit-startup.h"
#include "mini/driver/jit-options.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/method-records.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/loader/table-lookups.h"
#include "utils/orva-counters.h"
#include "metadata/runtime/exception.h"
#include "metadata/loader/attributes.h"

#include <stdlib.h>
#include <string.h>
#include "metadata/runtime/object.h"
#include "metadata/runtime/invoke.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/marshal/marshal.h"
#include "metadata/types/type-info.h"
#include "mini/ir/native-types.h"
#include <alloca.h>

// Instance field offsets count from the start of the object, header included. An unboxed value has
// no header, so instantiate_info subtracts this size for fields of value types.
enum {
	OBJECT_HEADER_SIZE = (int) sizeof (OrvaObject),
};

/* Slots of chunk n of a class (4 << n) or method (6 << n) context; word 0 links the next. */
extern "C" int
orva_class_rgctx_get_array_size (int n, gboolean mrgctx)
{
	// Chunks double in size: 4, 8, 16 words for a class context and 6, 12, 24 for a method
	// context. After the link word a class chunk holds 3, 7, 15 slots. The first method chunk also
	// gives two words to its key, so it holds 3, and the next ones hold 11 and 23. slot_address
	// depends on exactly these sizes.
	orvaeg_assert (n >= 0 && n < 30);
	return mrgctx ? 6 << n : 4 << n;
}

// Indexed directly by info type, so the order must follow the ORVA_RGCTX_INFO_ constants, and a
// new kind needs its name at the same position.
static const char *const info_type_names [] = {
	"STATIC_DATA",
	"KLASS",
	"VTABLE",
	"TYPE",
	"REFLECTION_TYPE",
	"METHOD",
	"GENERIC_METHOD_CODE",
	"CLASS_FIELD",
	"METHOD_RGCTX",
	"METHOD_CONTEXT",
	"REMOTING_INVOKE_WITH_CHECK",
	"METHOD_DELEGATE_CODE",
	"CAST_CACHE",
	"ARRAY_ELEMENT_SIZE",
	"VALUE_SIZE",
	"FIELD_OFFSET",
	"METHOD_GSHAREDVT_OUT_TRAMPOLINE",
	"METHOD_GSHAREDVT_OUT_TRAMPOLINE_VIRT",
	"SIG_GSHAREDVT_OUT_TRAMPOLINE_CALLI",
	"CLASS_BOX_TYPE",
	"GSHAREDVT_INFO",
	"LOCAL_OFFSET",
	"MEMCPY",
	"BZERO",
	"NULLABLE_CLASS_BOX",
	"NULLABLE_CLASS_UNBOX",
};

extern "C" const char *
orva_rgctx_info_type_to_str (int type)
{
	// NULLABLE_CLASS_UNBOX is taken as the highest kind. A kind added after it would print as
	// unknown until this bound moves too.
	if (type < 0 || type > ORVA_RGCTX_INFO_NULLABLE_CLASS_UNBOX)
		return "<UNKNOWN RGCTX INFO TYPE>";
	return info_type_names [type];
}

/* ---- sharing mode ---- */

enum {
	SHARING_NONE = 0,
	// The values widen step by step: collections is a part of corlib, and corlib a part of all.
	SHARING_COLLECTIONS = 1,
	SHARING_CORLIB = 2,
	SHARING_ALL = 3
};

// Read when the mode is first decided; changing it later has no effect until
// orva_generic_sharing_reset_mode runs.
static gboolean gshared_supported;
static gboolean partial_supported;
// The decided mode, or -1 while it is still undecided. It is accessed atomically because compiling
// threads may decide it at the same time.
static int sharing_mode = -1;

extern "C" void
orva_set_generic_sharing_supported (gboolean supported)
{
	gshared_supported = supported;
}

extern "C" void
orva_set_partial_sharing_supported (gboolean supported)
{
	partial_supported = supported;
}

/* Value-type sharing stays off: the switch is accepted and changes nothing. */
extern "C" void
orva_set_generic_sharing_vt_supported (gboolean supported)
{
	(void) supported;
}

/* With value-type sharing off, no class is shared across value instantiations. Weak: the
 * object-model tests answer for themselves. */
extern "C" __attribute__ ((weak)) gboolean
mini_is_gsharedvt_klass (OrvaClass *)
{
	return FALSE;
}

// Decides the mode on first use and caches it. Threads that race here each work out the mode from
// the same flag and environment, so it does not matter whose store comes last.
static int
generic_sharing_mode (void)
{
	int mode = __atomic_load_n (&sharing_mode, __ATOMIC_ACQUIRE);
	if (mode >= 0)
		return mode;
	mode = gshared_supported ? SHARING_ALL : SHARING_NONE;
	const char *option = getenv ("ORVA_GENERIC_SHARING");
	// The variable can only narrow or confirm sharing. Without platform support the choice is
	// parsed but ignored and the mode stays SHARING_NONE; an unknown word gives a warning and
	// leaves the default.
	if (option) {
		int chosen = -1;
		if (!strcmp (option, "corlib"))
			chosen = SHARING_CORLIB;
		else if (!strcmp (option, "collections"))
			chosen = SHARING_COLLECTIONS;
		else if (!strcmp (option, "all"))
			chosen = SHARING_ALL;
		else if (!strcmp (option, "none"))
			chosen = SHARING_NONE;
		else
			orvaeg_warning ("Unknown generic sharing option `%s'.", option);
		// A chosen value of -1 means the option was not recognised, so the default worked out
		// above is kept.
		if (chosen >= 0 && gshared_supported)
			mode = chosen;
	}
	__atomic_store_n (&sharing_mode, mode, __ATOMIC_RELEASE);
	return mode;
}

/* Forgets the decided mode (tests decide it again under another environment). */
extern "C" void
orva_generic_sharing_reset_mode (void)
{
	__atomic_store_n (&sharing_mode, -1, __ATOMIC_RELEASE);
}

// Answers for the class's image and namespace only. Whether a given instantiation can be shared is
// a separate question, answered by the sharable checks below.
extern "C" gboolean
orva_class_generic_sharing_enabled (OrvaClass *klass)
{
	switch (generic_sharing_mode ()) {
	case SHARING_NONE:
		return FALSE;
	case SHARING_ALL:
		return TRUE;
	case SHARING_CORLIB:
		return orva_is_corlib_image (klass->image);
	case SHARING_COLLECTIONS: {
		if (!orva_is_corlib_image (klass->image))
			return FALSE;
		// The namespace is tested on the outermost class, so that a nested class, such as an
		// enumerator inside a collection, follows the class that encloses it.
		OrvaClass *outer = klass;
		while (outer->nesting_class)
			outer = outer->nesting_class;
		// 26 is the length of the literal, so this is a prefix test: a longer namespace that
		// begins with these characters is accepted as well.
		return strncmp (outer->name_space, "System.Collections.Generic", 26) == 0;
	}
	default:
		orvaeg_assert_not_reached ();
	}
}

/* ---- what may be shared ---- */

static gboolean
type_is_reference (OrvaType *t)
{
	// A byref is a managed pointer, not an object reference, whatever it points to, so it must not
	// be treated as one.
	if (t->byref)
		return FALSE;
	switch (t->type) {
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_SZARRAY:
	case ORVA_TYPE_ARRAY:
		return TRUE;
	case ORVA_TYPE_GENERICINST:
		// A generic instance follows its definition: List<int> counts as a reference although its
		// argument is a value type, while an instance of a generic struct does not.
		return !t->data.generic_class->container_class->valuetype;
	default:
		return FALSE;
	}
}

// Checks one argument list. References pass, as do type variables if allowed; with partial
// sharing, primitives from boolean to R8 and the native integers pass too. So <string, int> is
// accepted only with allow_partial, and <string, SomeStruct> is refused either way.
static gboolean
generic_inst_is_sharable (OrvaGenericInst *inst, gboolean allow_type_vars, gboolean allow_partial)
{
	gboolean has_ref = FALSE;
	for (guint32 i = 0; i < inst->type_argc; ++i) {
		OrvaType *t = inst->type_argv [i];
		if (type_is_reference (t) ||
		        (allow_type_vars && !t->byref && (t->type == ORVA_TYPE_VAR || t->type == ORVA_TYPE_MVAR))) {
			has_ref = TRUE;
			continue;
		}
		if (allow_partial && !t->byref &&
		        ((t->type >= ORVA_TYPE_BOOLEAN && t->type <= ORVA_TYPE_R8) || t->type == ORVA_TYPE_I || t->type == ORVA_TYPE_U))
			continue;
		return FALSE;
	}
	// Partial sharing needs at least one reference or type variable: <int, int> would have nothing
	// to share and is refused here. Without partial sharing, reaching this point means that no
	// argument was refused.
	return allow_partial ? has_ref : TRUE;
}

// A caller's wish for partial sharing counts only when running ahead-of-time code alone or when
// the platform has switched it on.
static gboolean
partial_allowed (gboolean asked)
{
	return asked && (orva_aot_only || partial_supported);
}

// Judges the class and method argument lists separately, and both must pass. With partial sharing
// <string> on the class and <int> on the method is refused, because the method list holds no
// reference of its own. At least one list must be present.
extern "C" gboolean
orva_generic_context_is_sharable_full (OrvaGenericContext *context, gboolean allow_type_vars, gboolean allow_partial)
{
	orvaeg_assert (context->class_inst || context->method_inst);
	if (context->class_inst && !generic_inst_is_sharable (context->class_inst, allow_type_vars, allow_partial))
		return FALSE;
	if (context->method_inst && !generic_inst_is_sharable (context->method_inst, allow_type_vars, allow_partial))
		return FALSE;
	return TRUE;
}

extern "C" gboolean
orva_generic_context_is_sharable (OrvaGenericContext *context, gboolean allow_type_vars)
{
	return orva_generic_context_is_sharable_full (context, allow_type_vars, partial_allowed (TRUE));
}

// Tests the method's own context and then that of its class. A method that is not inflated
// qualifies only as a member of a generic definition, and then only when type variables are
// allowed.
extern "C" gboolean
orva_method_is_generic_sharable_full (OrvaMethod *method, gboolean allow_type_vars, gboolean allow_partial)
{
	allow_partial = partial_allowed (allow_partial);
	if (method->is_inflated) {
		OrvaMethodInflated *inflated = (OrvaMethodInflated *) method;
		OrvaGenericContext *context = &inflated->context;
		if (!orva_generic_context_is_sharable_full (context, allow_type_vars, allow_partial))
			return FALSE;
		orvaeg_assert (inflated->declaring);
	} else if (method->wrapper_type || !method->klass->generic_container) {
		// A wrapper, or a method that is not inflated and whose class is not a generic definition,
		// has no class parameters to share over.
		return FALSE;
	}
	if (method->klass->generic_class) {
		if (!orva_generic_context_is_sharable_full (&method->klass->generic_class->context, allow_type_vars, allow_partial))
			return FALSE;
		orvaeg_assert (method->klass->generic_class->container_class &&
		        method->klass->generic_class->container_class->generic_container);
	}
	// A method whose class is still the open definition mentions type variables by nature, so it
	// passes only for callers that accept them.
	return allow_type_vars || !method->klass->generic_container;
}

extern "C" gboolean
orva_method_is_generic_sharable (OrvaMethod *method, gboolean allow_type_vars)
{
	return orva_method_is_generic_sharable_full (method, allow_type_vars, TRUE);
}

// Unlike the sharable checks this looks only at the form of the method. An instance over value
// types answers TRUE here even if it can't be shared.
extern "C" gboolean
orva_method_is_generic_impl (OrvaMethod *method)
{
	if (method->is_inflated)
		return TRUE;
	return !method->wrapper_type && method->klass->generic_container;
}

// An inflated method may owe its inflation to its class alone; only a method_inst shows that the
// method has type arguments of its own.
static gboolean
has_method_inst (OrvaMethod *method)
{
	return method->is_inflated && ((OrvaMethodInflated *) method)->context.method_inst;
}

// Tells whether shared code for the method must be handed its context explicitly because it cannot
// be reached through `this'.
extern "C" gboolean
orva_method_needs_static_rgctx_invoke (OrvaMethod *method, gboolean allow_type_vars)
{
	if (!orva_class_generic_sharing_enabled (method->klass))
		return FALSE;
	if (!orva_method_is_generic_sharable (method, allow_type_vars))
		return FALSE;
	// The object behind `this' identifies the class instance at most, not the method's type
	// arguments, so a generic method needs its context even when it is an instance method.
	if (has_method_inst (method))
		return TRUE;
	// Static methods have no `this', and `this' of a value type method points at unboxed data
	// without a vtable. Other instance methods of generic classes find the context through the
	// object.
	return ((method->flags & METHOD_ATTRIBUTE_STATIC) || method->klass->valuetype) &&
	        (method->klass->generic_class || method->klass->generic_container);
}

/* ---- which part of a context code uses ---- */

static int type_check_context_used (OrvaType *type, gboolean recursive);

// Returns the union of the bits of the arguments. A missing list uses nothing.
static int
inst_check_context_used (OrvaGenericInst *inst)
{
	int used = 0;
	if (!inst)
		return 0;
	for (guint32 i = 0; i < inst->type_argc; ++i)
		used |= type_check_context_used (inst->type_argv [i], TRUE);
	return used;
}

extern "C" int
orva_generic_context_check_used (OrvaGenericContext *context)
{
	return inst_check_context_used (context->class_inst) | inst_check_context_used (context->method_inst);
}

// Returns a mask of USED_CLASS and USED_METHOD. With recursive FALSE it stops at class and generic
// instance types, which orva_class_check_context_used relies on when it passes a class's own
// types: descending there would lead back to the same class without end.
static int
type_check_context_used (OrvaType *type, gboolean recursive)
{
	switch (type->type) {
	case ORVA_TYPE_VAR:
		return ORVA_GENERIC_CONTEXT_USED_CLASS;
	case ORVA_TYPE_MVAR:
		return ORVA_GENERIC_CONTEXT_USED_METHOD;
	case ORVA_TYPE_SZARRAY:
		// Array elements are followed even when recursive is FALSE, since an array class has no
		// generic arguments of its own and the parameter shows only in its element, as in T[].
		return orva_class_check_context_used (type->data.klass);
	case ORVA_TYPE_ARRAY:
		return orva_class_check_context_used (type->data.array->element_class);
	case ORVA_TYPE_CLASS:
		return recursive ? orva_class_check_context_used (type->data.klass) : 0;
	case ORVA_TYPE_GENERICINST:
		return recursive ? orva_generic_context_check_used (&type->data.generic_class->context) : 0;
	default:
		return 0;
	}
}

// For List<T> inside shared code the arguments contain a variable, so the class bit is set;
// List<string> gives 0. An open definition is checked through its container's own variables and
// therefore reports them as used.
extern "C" int
orva_class_check_context_used (OrvaClass *klass)
{
	int used = type_check_context_used (&klass->this_arg, FALSE) | type_check_context_used (&klass->byval_arg, FALSE);
	if (klass->generic_class)
		used |= orva_generic_context_check_used (&klass->generic_class->context);
	else if (klass->generic_container)
		used |= orva_generic_context_check_used (&klass->generic_container->context);
	return used;
}

// The method's context and its class are both consulted, so a result may carry both bits. A
// generic method that is not inflated is checked with its own parameters.
extern "C" int
orva_method_check_context_used (OrvaMethod *method)
{
	OrvaGenericContext *context = NULL;
	if (method->is_inflated)
		context = &((OrvaMethodInflated *) method)->context;
	else if (method->is_generic)
		context = &orva_method_get_generic_container (method)->context;
	/* A method of a generic definition (or of an array of a type parameter) uses its class's
	 * parameters even when it is not inflated itself. */
	return (context ? orva_generic_context_check_used (context) : 0) | orva_class_check_context_used (method->klass);
}

extern "C" OrvaMethod *
orva_method_get_declaring_generic_method (OrvaMethod *method)
{
	orvaeg_assert (method->is_inflated);
	return ((OrvaMethodInflated *) method)->declaring;
}

extern "C" OrvaGenericContext *
mini_method_get_context (OrvaMethod *method)
{
	return orva_method_get_context (method);
}

extern "C" OrvaMethod *
mini_get_shared_method (OrvaMethod *method)
{
	return mini_get_shared_method_full (method, FALSE, FALSE);
}

/* One argument list of the shared instantiation: references and type variables become the open
 * parameter, value types (shared only partially) stay. */
static OrvaGenericInst *
get_shared_inst (OrvaGenericInst *inst, OrvaGenericInst *open)
{
	// Both lists belong to the same definition, so position i in one corresponds to position i in
	// the other. With open <TKey, TValue>, the arguments <string, int> become <TKey, int>.
	OrvaType **argv = (OrvaType **) alloca (sizeof (OrvaType *) * inst->type_argc);
	for (guint32 i = 0; i < inst->type_argc; ++i) {
		OrvaType *t = inst->type_argv [i];
		if (type_is_reference (t) || (!t->byref && (t->type == ORVA_TYPE_VAR || t->type == ORVA_TYPE_MVAR)))
			argv [i] = open->type_argv [i];
		else
			argv [i] = t;
	}
	return orva_metadata_get_generic_inst ((int) inst->type_argc, argv);
}

// Maps a method to the one instance that stands for its sharing group. Fully sharable methods map
// to the open instantiation, so calls on List<string> and List<object> end at the same method;
// partly sharable ones keep their value type arguments.
extern "C" OrvaMethod *
mini_get_shared_method_full (OrvaMethod *method, gboolean all_vt, gboolean is_gsharedvt)
{
	if (all_vt || is_gsharedvt)
		orvaeg_error ("value-type generic sharing is not available on this target");
	OrvaMethod *declaring;
	// The definition is the method itself if it is generic or sits uninflated in a generic class.
	// Anything else has to be inflated, because the lookup of the declaring method asserts that.
	if (method->is_generic || (method->klass->generic_container && !method->is_inflated))
		declaring = method;
	else
		declaring = orva_method_get_declaring_generic_method (method);
	OrvaGenericContext open;
	memset (&open, 0, sizeof (open));
	if (declaring->is_generic)
		open = orva_method_get_generic_container (declaring)->context;
	// The class variables are taken from the class's own container, so they are present for plain
	// methods of a generic class as well as for generic ones.
	if (declaring->klass->generic_container)
		open.class_inst = declaring->klass->generic_container->context.class_inst;

	OrvaGenericContext shared = open;
	// The test is made without type variables or partial sharing, so a method with open arguments
	// also takes this branch. get_shared_inst maps those variables to the definition's own
	// parameters.
	if (method != declaring && method->is_inflated && !orva_method_is_generic_sharable_full (method, FALSE, FALSE)) {
		/* partial sharing: only the reference arguments are replaced by their parameters */
		OrvaGenericContext *context = orva_method_get_context (method);
		if (context->class_inst && open.class_inst)
			shared.class_inst = get_shared_inst (context->class_inst, open.class_inst);
		if (context->method_inst && open.method_inst)
			shared.method_inst = get_shared_inst (context->method_inst, open.method_inst);
	}
	OrvaMethod *res = orva_class_inflate_generic_method (declaring, &shared);
	// Inflating a definition with its own parameters has to lead back to the definition's class.
	// Otherwise one sharing group would be represented by two different methods.
	if (shared.class_inst == open.class_inst && shared.method_inst == open.method_inst)
		orvaeg_assert (!res->klass->is_inflated);
	return res;
}

/* Marks the parameters the context instantiates with a value-type-sharing variable (serial 1). */
static int *
vt_flags (OrvaDomain *domain, OrvaMemPool *mp, OrvaGenericInst *inst)
{
	// NULL means that no parameter is marked, and mini_type_var_is_vt reads it that way, so no
	// empty array is needed.
	if (!inst || !inst->type_argc)
		return NULL;
	size_t size = sizeof (int) * inst->type_argc;
	// The flags are allocated from the domain if one is given, else from the memory pool, else
	// from the heap; their lifetime follows from that choice.
	int *flags = (int *) (domain ? orva_domain_alloc0 (domain, size) : mp ? orva_mempool_alloc0 (mp, size) : orvaeg_malloc0 (size));
	for (guint32 i = 0; i < inst->type_argc; ++i) {
		OrvaType *t = inst->type_argv [i];
		if ((t->type == ORVA_TYPE_VAR || t->type == ORVA_TYPE_MVAR) && t->data.generic_param->serial == 1)
			flags [i] = 1;
	}
	return flags;
}

extern "C" void
mini_init_gsctx (OrvaDomain *domain, OrvaMemPool *mp, OrvaGenericContext *context, OrvaGenericSharingContext *gsctx)
{
	gsctx->var_is_vt = NULL;
	gsctx->mvar_is_vt = NULL;
	gsctx->var_is_vt = vt_flags (domain, mp, context->class_inst);
	gsctx->mvar_is_vt = vt_flags (domain, mp, context->method_inst);
}

extern "C" gboolean
mini_class_is_generic_sharable (OrvaClass *klass)
{
	return klass->generic_class && orva_generic_context_is_sharable (&klass->generic_class->context, FALSE);
}

// Only asks for a mix of reference-like and other arguments. It is wider than the partial sharing
// test: <string, SomeStruct> is TRUE here, although generic_inst_is_sharable refuses it.
extern "C" gboolean
orva_is_partially_sharable_inst (OrvaGenericInst *inst)
{
	gboolean has_refs = FALSE, has_others = FALSE;
	for (guint32 i = 0; i < inst->type_argc; ++i) {
		OrvaType *t = inst->type_argv [i];
		if (type_is_reference (t) || (!t->byref && (t->type == ORVA_TYPE_VAR || t->type == ORVA_TYPE_MVAR)))
			has_refs = TRUE;
		else
			has_others = TRUE;
	}
	return has_refs && has_others;
}

// Finds the method of klass that has the same definition as the given one, then applies the given
// method's own type arguments again. Returns NULL if the class fails to set up or has no such
// method.
extern "C" OrvaMethod *
orva_class_get_method_generic (OrvaClass *klass, OrvaMethod *method)
{
	OrvaMethod *declaring = method->is_inflated ? orva_method_get_declaring_generic_method (method) : method;
	OrvaMethod *m = NULL;
	if (klass->generic_class)
		m = orva_class_get_inflated_method (klass, declaring);
	if (!m) {
		orva_class_setup_methods (klass);
		if (klass->exception_type)
			return NULL;
		for (guint32 i = 0; i < klass->method.count && klass->methods; ++i) {
			OrvaMethod *cand = klass->methods [i];
			// In an instance the entries are inflated copies, so they are compared by their
			// declaring method; in a definition the entry is the declaring method itself.
			if (cand == declaring ||
			        (cand->is_inflated && orva_method_get_declaring_generic_method (cand) == declaring)) {
				m = cand;
				break;
			}
		}
		if (!m)
			return NULL;
	}
	if (method != declaring) {
		OrvaGenericContext context;
		// m already belongs to klass, so only the method's arguments still have to be filled in.
		context.class_inst = NULL;
		context.method_inst = orva_method_get_context (method)->method_inst;
		m = orva_class_inflate_generic_method (m, &context);
	}
	return m;
}

// The address must lie in code known to the current domain's table; any other address fails the
// assertion rather than returning NULL.
extern "C" OrvaGenericSharingContext *
orva_get_generic_context_from_code (guint8 *code)
{
	OrvaJitInfo *jit_info = orva_jit_info_table_find (orva_domain_get (), (char *) code);
	orvaeg_assert (jit_info);
	return orva_jit_info_get_generic_sharing_context (jit_info);
}

// Accepts an instance or a definition and gives the definition. A class that is not generic fails
// the assertion.
extern "C" OrvaClass *
mini_class_get_container_class (OrvaClass *klass)
{
	if (klass->generic_class)
		return klass->generic_class->container_class;
	orvaeg_assert (klass->generic_container);
	return klass;
}

// Compares the argument types by structure instead of list pointers. Both lists must be present or
// both absent: a mismatch is an assertion failure, not FALSE.
static gboolean
inst_equal_deep (OrvaGenericInst *a, OrvaGenericInst *b)
{
	if (!a) {
		orvaeg_assert (!b);
		return TRUE;
	}
	orvaeg_assert (b);
	if (a->type_argc != b->type_argc)
		return FALSE;
	for (guint32 i = 0; i < a->type_argc; ++i)
		if (!orva_metadata_type_equal (a->type_argv [i], b->type_argv [i]))
			return FALSE;
	return TRUE;
}

extern "C" gboolean
orva_generic_context_equal_deep (OrvaGenericContext *c1, OrvaGenericContext *c2)
{
	return inst_equal_deep (c1->class_inst, c2->class_inst) && inst_equal_deep (c1->method_inst, c2->method_inst);
}

static OrvaGenericInst *
object_inst (int argc)
{
	OrvaType **argv = (OrvaType **) alloca (sizeof (OrvaType *) * argc);
	for (int i = 0; i < argc; ++i)
		argv [i] = &orva_defaults.object_class->byval_arg;
	return orva_metadata_get_generic_inst (argc, argv);
}

// Builds a context with object for each parameter of the class and of the method: a method M<U> of
// a class with two parameters gets <object, object> and <object>. The class must not be an
// instance already, and at least one of the two must be generic.
extern "C" OrvaGenericContext
orva_method_construct_object_context (OrvaMethod *method)
{
	orvaeg_assert (!method->klass->generic_class);
	OrvaGenericContext object_context;
	memset (&object_context, 0, sizeof (object_context));
	if (method->klass->generic_container)
		object_context.class_inst = object_inst ((int) method->klass->generic_container->type_argc);
	if (method->is_generic)
		object_context.method_inst = object_inst ((int) orva_method_get_generic_container (method)->type_argc);
	orvaeg_assert (object_context.class_inst || object_context.method_inst);
	return object_context;
}

// Returns the shared method to compile in place of the given one, or NULL when the method has to
// be compiled as it stands.
extern "C" OrvaMethod *
mini_method_shared_form (OrvaMethod *method, guint32 opt)
{
	if (!(opt & ORVA_OPT_GSHARED) || method->wrapper_type || !orva_class_generic_sharing_enabled (method->klass))
		return NULL;
	/* Shared code calls the open methods of its own class and generic methods: those run only
	 * as shared code, whose context the call site passes or `this' carries. */
	if (method->is_inflated) {
		// Type variables are allowed because code that is itself shared calls instances over its
		// own variables.
		if (!orva_method_is_generic_sharable (method, TRUE))
			return NULL;
	} else if (!method->is_generic && !method->klass->generic_container) {
		return NULL;
	}
	return mini_get_shared_method (method);
}

/* ---- slot templates ---- */

typedef OrvaRuntimeGenericContextInfoTemplate Oti;

// The slots of one generic definition. A slot's number is its position in a linked list, so nodes
// are never removed or reordered: compiled code and filled contexts refer to the numbers.
struct _OrvaRuntimeGenericContextTemplate {
	OrvaClass *klass;
	// Links templates of classes with the same parent. The head of each chain is in
	// generic_subclass_hash, and the chain is how a slot added to the parent reaches them.
	OrvaClass *next_subclass;
	Oti *class_slots;
	int method_lists_len;
	Oti **method_lists; /* by method argument count - 1 */
};

static OrvaegHashTable *template_table; /* class -> template, under the loader lock */
static OrvaegHashTable *generic_subclass_hash; /* class -> first registered subclass */

static gint32 stat_max_slot, stat_templates, stat_otis, stat_markers, stat_data;
static gint32 stat_rgctx_alloced, stat_rgctx_arrays, stat_rgctx_bytes, stat_mrgctx_arrays, stat_mrgctx_bytes;

static void
register_counters (void)
{
	static gboolean done;
	if (done)
		return;
	done = TRUE;
	const int kind = ORVA_COUNTER_GENERICS | ORVA_COUNTER_INT;
	orva_counters_register ("RGCTX max slot number", kind, &stat_max_slot);
	orva_counters_register ("RGCTX num alloced", kind, &stat_rgctx_alloced);
	orva_counters_register ("RGCTX num arrays alloced", kind, &stat_rgctx_arrays);
	orva_counters_register ("RGCTX bytes alloced", kind, &stat_rgctx_bytes);
	orva_counters_register ("MRGCTX num arrays alloced", kind, &stat_mrgctx_arrays);
	orva_counters_register ("MRGCTX bytes alloced", kind, &stat_mrgctx_bytes);
	orva_counters_register ("RGCTX template num allocted", kind, &stat_templates);
	orva_counters_register ("RGCTX oti num allocted", kind, &stat_otis);
	orva_counters_register ("RGCTX oti num markers", kind, &stat_markers);
	orva_counters_register ("RGCTX oti num data", kind, &stat_data);
}

// Templates are kept per definition, so an instance is brought to its container class before a
// lookup; other classes stand for themselves.
static OrvaClass *
definition_of (OrvaClass *klass)
{
	return klass->generic_class ? klass->generic_class->container_class : klass;
}

// A fixed address stored as slot data to say that the number is taken by some subclass. It is
// recognised by pointer comparison and carries no information to instantiate.
static gpointer
used_marker (void)
{
	return &orva_defaults.object_class->byval_arg;
}

// Returns the head of a list: class slots for type_argc 0, otherwise the list of the methods with
// that many type arguments. Generic methods of one class with equal argument counts thus share one
// numbering. Without create, a count not seen before gives NULL.
static Oti **
template_list (OrvaClass *klass, OrvaRuntimeGenericContextTemplate *tmpl, int type_argc, gboolean create)
{
	if (type_argc == 0)
		return &tmpl->class_slots;
	if (tmpl->method_lists_len < type_argc) {
		if (!create)
			return NULL;
		// The array grows to the requested count and the old heads are copied. A head address
		// obtained earlier still points into the old array, so it must be fetched again after a
		// call that can grow it.
		Oti **lists = (Oti **) orva_image_alloc0 (klass->image, sizeof (Oti *) * type_argc);
		if (tmpl->method_lists_len)
			memcpy (lists, tmpl->method_lists, sizeof (Oti *) * tmpl->method_lists_len);
		tmpl->method_lists = lists;
		tmpl->method_lists_len = type_argc;
	}
	return &tmpl->method_lists [type_argc - 1];
}

// Walks to the slot and returns NULL if the list is shorter. A returned node may still have no
// data, which marks a gap.
static Oti *
template_get_slot (OrvaClass *klass, OrvaRuntimeGenericContextTemplate *tmpl, int type_argc, int slot)
{
	Oti **list = template_list (klass, tmpl, type_argc, FALSE);
	Oti *oti = list ? *list : NULL;
	for (int i = 0; oti && i < slot; ++i)
		oti = oti->next;
	return oti;
}

// Writes a slot, adding empty nodes up to it: setting slot 3 in an empty list creates four nodes,
// and the first three stay free for later registrations. The change is made under the loader lock.
static void
template_set_slot (OrvaClass *klass, OrvaRuntimeGenericContextTemplate *tmpl, int type_argc, int slot, gpointer data, int info_type)
{
	orvaeg_assert (slot >= 0);
	orvaeg_assert (data);
	Oti **oti = template_list (klass, tmpl, type_argc, TRUE);
	for (int i = 0; i <= slot; ++i) {
		if (!*oti) {
			*oti = (Oti *) orva_image_alloc0 (klass->image, sizeof (Oti));
			stat_otis++;
		}
		if (i < slot)
			oti = &(*oti)->next;
	}
	// A slot is written once. Its number may already be built into code, so giving it a second
	// meaning would break that code.
	orvaeg_assert (!(*oti)->data);
	(*oti)->info_type = info_type;
	(*oti)->data = data;
	if (data == used_marker ())
		stat_markers++;
	else
		stat_data++;
}

// Says how to read a slot's data pointer: TRUE means an OrvaType, which is inflated as a type and
// compared by class. For the other kinds handled here the data is a method or a field.
static gboolean
info_is_type_based (int info_type)
{
	switch (info_type) {
	case ORVA_RGCTX_INFO_STATIC_DATA:
	case ORVA_RGCTX_INFO_KLASS:
	case ORVA_RGCTX_INFO_VTABLE:
	case ORVA_RGCTX_INFO_TYPE:
	case ORVA_RGCTX_INFO_REFLECTION_TYPE:
	case ORVA_RGCTX_INFO_CAST_CACHE:
	case ORVA_RGCTX_INFO_ARRAY_ELEMENT_SIZE:
	case ORVA_RGCTX_INFO_VALUE_SIZE:
	case ORVA_RGCTX_INFO_CLASS_BOX_TYPE:
	case ORVA_RGCTX_INFO_LOCAL_OFFSET:
	case ORVA_RGCTX_INFO_MEMCPY:
	case ORVA_RGCTX_INFO_BZERO:
	case ORVA_RGCTX_INFO_NULLABLE_CLASS_BOX:
	case ORVA_RGCTX_INFO_NULLABLE_CLASS_UNBOX:
		return TRUE;
	default:
		return FALSE;
	}
}

static gboolean
context_is_empty (OrvaGenericContext *context)
{
	return !context || (!context->class_inst && !context->method_inst);
}

/* The field of the same index in another instance of the field's class. */
static OrvaClassField *
field_in_class (OrvaClassField *field, OrvaClass *inflated)
{
	OrvaClass *owner = field->parent;
	// The index is a pointer difference within the fields array, so the fields of both classes
	// must be set up before it is computed and used.
	orva_class_setup_fields (owner);
	orva_class_setup_fields (inflated);
	orvaeg_assert (inflated->fields);
	int index = (int) (field - owner->fields);
	return &inflated->fields [index];
}

/* Slot data inflated with a context; NULL context or a marker leaves it as it is. */
static gpointer
inflate_info (int info_type, gpointer data, OrvaGenericContext *context)
{
	orvaeg_assert (data);
	// The marker has to pass through untouched because its address is its whole meaning.
	if (data == used_marker () || context_is_empty (context))
		return data;
	if (info_is_type_based (info_type))
		return orva_class_inflate_generic_type ((OrvaType *) data, context);
	switch (info_type) {
	case ORVA_RGCTX_INFO_METHOD:
	case ORVA_RGCTX_INFO_GENERIC_METHOD_CODE:
	case ORVA_RGCTX_INFO_METHOD_RGCTX:
	case ORVA_RGCTX_INFO_METHOD_CONTEXT:
	case ORVA_RGCTX_INFO_REMOTING_INVOKE_WITH_CHECK:
	case ORVA_RGCTX_INFO_METHOD_DELEGATE_CODE: {
		OrvaMethod *method = (OrvaMethod *) data;
		orvaeg_assert (!method->wrapper_type);
		// The class is inflated on its own first. It shows whether this is an array class and
		// later serves as a check on the inflated method.
		OrvaClass *inflated_class = orva_class_from_orva_type (orva_class_inflate_generic_type (&method->klass->byval_arg, context));
		orva_class_init (inflated_class);
		if (inflated_class->rank) {
			/* array methods are found by name and signature in the inflated array class */
			OrvaMethodSignature *sig = orva_method_signature (method);
			orva_class_setup_methods (inflated_class);
			for (guint32 i = 0; i < inflated_class->method.count; ++i) {
				OrvaMethod *m = inflated_class->methods [i];
				// Name and parameter count together tell apart the methods of an array class, for
				// example constructors with different numbers of arguments.
				if (!strcmp (m->name, method->name) && orva_method_signature (m)->param_count == sig->param_count)
					return m;
			}
			orvaeg_assert_not_reached ();
		}
		OrvaMethod *inflated = orva_class_inflate_generic_method (method, context);
		orva_class_init (inflated->klass);
		orvaeg_assert (inflated->klass == inflated_class);
		return inflated;
	}
	case ORVA_RGCTX_INFO_CLASS_FIELD:
	case ORVA_RGCTX_INFO_FIELD_OFFSET: {
		OrvaClassField *field = (OrvaClassField *) data;
		OrvaClass *inflated_class = orva_class_from_orva_type (orva_class_inflate_generic_type (&field->parent->byval_arg, context));
		return field_in_class (field, inflated_class);
	}
	default:
		orvaeg_assert_not_reached ();
	}
}


/* Slot `slot' as seen from a class: a generic instance sees its definition's slot inflated
 * with its own arguments. */
static gboolean
class_get_slot_info (OrvaClass *klass, int type_argc, int slot, Oti *out)
{
	// The slot is read from the definition's template, then inflated for an instance: if the
	// definition's slot holds T, List<string> sees string. An empty or missing slot gives FALSE.
	OrvaClass *def = definition_of (klass);
	OrvaRuntimeGenericContextTemplate *tmpl = orva_class_get_runtime_generic_context_template (def);
	Oti *oti = template_get_slot (def, tmpl, type_argc, slot);
	if (!oti || !oti->data)
		return FALSE;
	*out = *oti;
	if (klass->generic_class)
		out->data = inflate_info (oti->info_type, oti->data, &klass->generic_class->context);
	return TRUE;
}

static OrvaRuntimeGenericContextTemplate *
class_lookup_template (OrvaClass *klass)
{
	return template_table ? (OrvaRuntimeGenericContextTemplate *) orvaeg_g_hash_table_lookup (template_table, klass) : NULL;
}

// Returns the template of the class's definition, building it on first use. A new one inherits the
// parent's slots under the same numbers, so code of the parent class also works with a subclass's
// context.
extern "C" OrvaRuntimeGenericContextTemplate *
orva_class_get_runtime_generic_context_template (OrvaClass *klass)
{
	klass = definition_of (klass);
	orva_loader_lock ();
	OrvaRuntimeGenericContextTemplate *tmpl = class_lookup_template (klass);
	if (tmpl) {
		orva_loader_unlock ();
		return tmpl;
	}
	register_counters ();
	tmpl = (OrvaRuntimeGenericContextTemplate *) orva_image_alloc0 (klass->image, sizeof (OrvaRuntimeGenericContextTemplate));
	tmpl->klass = klass;
	stat_templates++;
	if (klass->parent) {
		OrvaClass *parent_def = definition_of (klass->parent);
		// The recursion builds the ancestors first and takes the loader lock again on the same
		// thread, so that lock has to be recursive.
		OrvaRuntimeGenericContextTemplate *ptmpl = orva_class_get_runtime_generic_context_template (parent_def);
		for (int argc = 0; argc <= ptmpl->method_lists_len; ++argc) {
			Oti **list = template_list (parent_def, ptmpl, argc, FALSE);
			int slot = 0;
			for (Oti *oti = list ? *list : NULL; oti; oti = oti->next, ++slot) {
				Oti info;
				// Markers are not inherited. They only say that some subclass uses the number, so
				// this class may use it for something else.
				if (!oti->data || oti->data == used_marker ())
					continue;
				// The slot is seen through klass->parent, the instance, not through its
				// definition. If the parent is Base<List<T>> and the slot holds Base's parameter,
				// this class stores List<T>.
				if (class_get_slot_info (klass->parent, argc, slot, &info))
					template_set_slot (klass, tmpl, argc, slot, info.data, info.info_type);
			}
		}
	}
	// Only one template per class may become visible. If one has been registered while the slots
	// were being copied, it wins and the one built here is dropped.
	OrvaRuntimeGenericContextTemplate *other = class_lookup_template (klass);
	if (other) {
		orva_loader_unlock ();
		return other;
	}
	if (!template_table)
		template_table = orvaeg_g_hash_table_new (NULL, NULL);
	orvaeg_g_hash_table_insert (template_table, klass, tmpl);
	if (klass->parent) {
		OrvaClass *parent_def = definition_of (klass->parent);
		if (!generic_subclass_hash)
			generic_subclass_hash = orvaeg_g_hash_table_new (NULL, NULL);
		// The class becomes the new head of its parent's chain. This happens in the same locked
		// step as the table insert, so a slot added to the parent later cannot miss it.
		tmpl->next_subclass = (OrvaClass *) orvaeg_g_hash_table_lookup (generic_subclass_hash, parent_def);
		orvaeg_g_hash_table_insert (generic_subclass_hash, parent_def, klass);
	}
	orva_loader_unlock ();
	return tmpl;
}

/* Sets a slot in a class's template and, seen through each subclass's parent, in theirs. */
static void
fill_in_class_and_subclasses (OrvaClass *klass, int type_argc, int slot, gpointer data, int info_type)
{
	// The caller must hold the loader lock, since both the templates and the subclass chains are
	// read and changed on the way down.
	OrvaRuntimeGenericContextTemplate *tmpl = orva_class_get_runtime_generic_context_template (klass);
	template_set_slot (klass, tmpl, type_argc, slot, data, info_type);
	OrvaClass *sub = generic_subclass_hash ? (OrvaClass *) orvaeg_g_hash_table_lookup (generic_subclass_hash, klass) : NULL;
	while (sub) {
		OrvaRuntimeGenericContextTemplate *sub_tmpl = class_lookup_template (sub);
		orvaeg_assert (sub_tmpl);
		Oti info;
		// Each subclass reads the slot just set through its own parent instance, so the arguments
		// are substituted level by level. The slot is free in the subclasses because a number used
		// by one of them is marked in its ancestors.
		gboolean found = class_get_slot_info (sub->parent, type_argc, slot, &info);
		orvaeg_assert (found && info.data);
		fill_in_class_and_subclasses (sub, type_argc, slot, info.data, info.info_type);
		sub = sub_tmpl->next_subclass;
	}
}

static gboolean
info_equal (int info_type, gpointer a, gpointer b)
{
	// Two different OrvaType objects can describe the same class, so types are compared through
	// their classes. Methods and fields are compared by address.
	if (info_is_type_based (info_type))
		return orva_class_from_orva_type ((OrvaType *) a) == orva_class_from_orva_type ((OrvaType *) b);
	return a == b;
}

// Returns the number of a slot holding the given information, reusing an equal one or registering
// a new one. For a method context the number is tagged with ORVA_RGCTX_SLOT_MAKE_MRGCTX, so the
// fetch can tell the two kinds apart.
extern "C" guint32
orva_method_lookup_or_register_info (OrvaMethod *method, gboolean in_mrgctx, gpointer data, int info_type,
        OrvaGenericContext *context)
{
	int type_argc = 0;
	if (in_mrgctx) {
		OrvaGenericInst *method_inst = has_method_inst (method) ? ((OrvaMethodInflated *) method)->context.method_inst : NULL;
		orvaeg_assert (method->is_inflated && method_inst);
		// The argument count selects the list, so a method context needs a method that really has
		// type arguments.
		type_argc = (int) method_inst->type_argc;
		orvaeg_assert (type_argc > 0);
	}
	OrvaClass *klass = definition_of (method->klass);
	OrvaRuntimeGenericContextTemplate *tmpl = orva_class_get_runtime_generic_context_template (klass);

	// The search and the registration happen under one lock; otherwise two threads could choose
	// the same free number for different data.
	orva_loader_lock ();
	int slot = 0;
	Oti **list = template_list (klass, tmpl, type_argc, TRUE);
	// Cast caches are not merged: each request gets a new slot and so a two-word cache of its own.
	if (info_type != ORVA_RGCTX_INFO_CAST_CACHE) {
		for (Oti *oti = *list; oti; oti = oti->next, ++slot) {
			if (oti->info_type != info_type || !oti->data || oti->data == used_marker ())
				continue;
			// Stored data is inflated with the caller's context before the comparison, because the
			// caller's data is already expressed in those terms.
			if (info_equal (info_type, inflate_info (info_type, oti->data, context), data)) {
				orva_loader_unlock ();
				return in_mrgctx ? ORVA_RGCTX_SLOT_MAKE_MRGCTX (slot) : (guint32) slot;
			}
		}
	}
	// The first node without data is used, so gaps are filled before the list grows. A class that
	// inherited only slot 1 gets slot 0 next.
	slot = 0;
	for (Oti *oti = *list; oti && oti->data; oti = oti->next)
		++slot;
	/* Parents up to the first that uses the slot keep it from their own later registrations. */
	for (OrvaClass *parent = klass->parent; parent; parent = parent->parent) {
		OrvaClass *pdef = definition_of (parent);
		OrvaRuntimeGenericContextTemplate *ptmpl = orva_class_get_runtime_generic_context_template (pdef);
		Oti *poti = template_get_slot (pdef, ptmpl, type_argc, slot);
		// A parent that already has data there, its own or a marker, was handled earlier together
		// with its ancestors, so the walk can stop. Two sibling classes can thus both use slot 0
		// for different things, while the parent's own next slot is 1.
		if (poti && poti->data)
			break;
		template_set_slot (pdef, ptmpl, type_argc, slot, used_marker (), 0);
	}
	fill_in_class_and_subclasses (klass, type_argc, slot, data, info_type);
	orva_loader_unlock ();
	if (slot > stat_max_slot)
		stat_max_slot = slot;
	return in_mrgctx ? ORVA_RGCTX_SLOT_MAKE_MRGCTX (slot) : (guint32) slot;
}

/* ---- instantiating a slot ---- */

static gpointer
vtable_or_raise (OrvaDomain *domain, OrvaClass *klass)
{
	OrvaVTable *vtable = orva_class_vtable (domain, klass);
	if (!vtable)
		orva_raise_exception (orva_class_get_exception_for_failure (klass));
	return vtable;
}

// Turns a slot description into the word stored in a context. A result of 0 looks the same as an
// unfilled cell, so a slot whose value is 0 is worked out again on each fill request.
static gpointer
instantiate_info (OrvaDomain *domain, Oti *oti, OrvaGenericContext *context)
{
	if (!oti->data)
		return NULL;
	gpointer data = inflate_info (oti->info_type, oti->data, context);
	switch (oti->info_type) {
	case ORVA_RGCTX_INFO_STATIC_DATA:
	case ORVA_RGCTX_INFO_KLASS:
	case ORVA_RGCTX_INFO_VTABLE:
	case ORVA_RGCTX_INFO_CAST_CACHE:
	case ORVA_RGCTX_INFO_ARRAY_ELEMENT_SIZE:
	case ORVA_RGCTX_INFO_VALUE_SIZE:
	case ORVA_RGCTX_INFO_CLASS_BOX_TYPE:
	case ORVA_RGCTX_INFO_NULLABLE_CLASS_BOX:
	case ORVA_RGCTX_INFO_NULLABLE_CLASS_UNBOX: {
		OrvaClass *arg_class = orva_class_from_orva_type ((OrvaType *) data);
		orvaeg_assert (arg_class);
		orva_class_init (arg_class);
		switch (oti->info_type) {
		case ORVA_RGCTX_INFO_STATIC_DATA:
			return orva_vtable_get_static_field_data ((OrvaVTable *) vtable_or_raise (domain, arg_class));
		case ORVA_RGCTX_INFO_KLASS:
			orva_class_compute_gc_descriptor (arg_class);
			return arg_class;
		case ORVA_RGCTX_INFO_VTABLE:
			return vtable_or_raise (domain, arg_class);
		case ORVA_RGCTX_INFO_CAST_CACHE: {
			// The cache starts with word 0 empty and word 1 holding the class to cast to.
			gpointer *cache = (gpointer *) orva_domain_alloc0 (domain, sizeof (gpointer) * 2);
			cache [1] = arg_class;
			return cache;
		}
		case ORVA_RGCTX_INFO_ARRAY_ELEMENT_SIZE:
			return GINT_TO_POINTER (orva_class_array_element_size (arg_class));
		case ORVA_RGCTX_INFO_VALUE_SIZE:
			// A reference is held as a pointer, so its size is that of a pointer and not that of
			// the object.
			return GINT_TO_POINTER (arg_class->valuetype ? orva_class_value_size (arg_class, NULL) : (gint32) sizeof (gpointer));
		case ORVA_RGCTX_INFO_CLASS_BOX_TYPE:
			// Shared code tells three cases apart by number: 1 for a reference, 2 for a nullable
			// and 0 for other value types.
			if (!arg_class->valuetype)
				return GINT_TO_POINTER (1);
			return GINT_TO_POINTER (orva_class_is_nullable (arg_class) ? 2 : 0);
		default:
			/* Nullable boxing helpers need value-type sharing; a reference class has none. */
			orvaeg_assert (!orva_class_is_nullable (arg_class));
			return NULL;
		}
	}
	case ORVA_RGCTX_INFO_TYPE:
	case ORVA_RGCTX_INFO_METHOD:
	case ORVA_RGCTX_INFO_CLASS_FIELD:
		return data;
	case ORVA_RGCTX_INFO_REFLECTION_TYPE:
		return orva_type_get_object (domain, (OrvaType *) data);
	case ORVA_RGCTX_INFO_GENERIC_METHOD_CODE: {
		OrvaMethod *m = (OrvaMethod *) data;
		gpointer code = orva_compile_method (m);
		// If the target is shared code that needs a context, the address must supply it, since a
		// caller that only has the address does not pass one.
		return mini_add_method_trampoline (NULL, m, code, orva_method_needs_static_rgctx_invoke (m, FALSE), FALSE);
	}
	case ORVA_RGCTX_INFO_METHOD_RGCTX: {
		OrvaMethod *m = (OrvaMethod *) data;
		orvaeg_assert (m->is_inflated);
		orvaeg_assert (has_method_inst (m));
		OrvaVTable *vtable = (OrvaVTable *) vtable_or_raise (domain, m->klass);
		// The lookup yields one context per vtable and argument list, so different slots naming
		// the same method instance get the same pointer.
		return orva_method_lookup_rgctx (vtable, ((OrvaMethodInflated *) m)->context.method_inst);
	}
	case ORVA_RGCTX_INFO_METHOD_CONTEXT: {
		OrvaMethod *m = (OrvaMethod *) data;
		orvaeg_assert (m->is_inflated);
		orvaeg_assert (has_method_inst (m));
		return ((OrvaMethodInflated *) m)->context.method_inst;
	}
	case ORVA_RGCTX_INFO_METHOD_DELEGATE_CODE:
		// The slot holds the address of a zeroed pointer-sized cell, not the code itself.
		return orva_domain_alloc0 (domain, sizeof (gpointer));
	case ORVA_RGCTX_INFO_FIELD_OFFSET: {
		OrvaClassField *field = (OrvaClassField *) data;
		int offset = (int) orva_field_get_offset (field);
		// Shared code adds this offset to the address of unboxed data. With a header of 8 bytes, a
		// field at offset 12 becomes 4. Static fields are not part of the instance and keep their
		// offset.
		if (field->parent->valuetype && !(field->type->attrs & FIELD_ATTRIBUTE_STATIC))
			offset -= OBJECT_HEADER_SIZE;
		return GINT_TO_POINTER (offset);
	}
	default:
		/* value-type sharing and remoting kinds are never asked for on this target */
		orvaeg_assert_not_reached ();
	}
}

/* ---- filling contexts ---- */

/* Word of `slot' in a context, allocating the arrays on the way (domain lock held). */
static gpointer *
slot_address (OrvaDomain *domain, gpointer *rgctx, guint32 slot, gboolean mrgctx)
{
	// first is the number of the first slot in the current chunk, and size - 1 the count of slots
	// in it. For a class context, slot 5 is past the first three, so the walk follows the link to
	// the 8-word chunk with first = 3 and ends at word 5 - 3 + 1 = 3.
	int size = 4; /* level 0 holds 3 slots for both kinds: a method context's key comes first */
	int first = 0;
	int level = 0;
	gpointer *array = rgctx;
	while ((int) slot >= first + size - 1) {
		// The first chunk of a method context starts with the vtable and the argument list, so its
		// link is word 2; elsewhere the link is word 0.
		int link = (level == 0 && mrgctx) ? 2 : 0;
		if (!array [link]) {
			int words = orva_class_rgctx_get_array_size (level + 1, mrgctx);
			array [link] = orva_domain_alloc0 (domain, sizeof (gpointer) * words);
			if (mrgctx) {
				stat_mrgctx_arrays++;
				stat_mrgctx_bytes += (gint32) (sizeof (gpointer) * words);
			} else {
				stat_rgctx_arrays++;
				stat_rgctx_bytes += (gint32) (sizeof (gpointer) * words);
			}
		}
		array = (gpointer *) array [link];
		first += size - 1;
		++level;
		size = orva_class_rgctx_get_array_size (level, mrgctx);
	}
	// The added 1 skips the link word, and the added 2 skips the key of a method context: slot 2
	// there is word 5, the last of six. Slot 3 is word 1 of the next chunk.
	int index = (int) slot - first + 1 + ((level == 0 && mrgctx) ? 2 : 0);
	return &array [index];
}

// Fills one slot in three steps: find the cell under the domain lock, compute the value with no
// lock held, then store it under the lock again. A NULL method_inst selects the class context.
// slot is a plain index here, without the method-context tag.
static gpointer
fill_runtime_generic_context (OrvaVTable *class_vtable, gpointer *rgctx, guint32 slot, OrvaGenericInst *method_inst)
{
	OrvaDomain *domain = class_vtable->domain;
	OrvaClass *klass = class_vtable->klass;
	gboolean mrgctx = method_inst != NULL;

	orva_domain_lock (domain);
	// Chunks are linked and not moved when a context grows, so the cell address remains valid
	// after the lock is released.
	gpointer *cell = slot_address (domain, rgctx, slot, mrgctx);
	gpointer value = __atomic_load_n (cell, __ATOMIC_ACQUIRE);
	orva_domain_unlock (domain);
	if (value)
		return value;

	Oti oti;
	memset (&oti, 0, sizeof (oti));
	OrvaClass *def = definition_of (klass);
	OrvaRuntimeGenericContextTemplate *tmpl = orva_class_get_runtime_generic_context_template (def);
	orva_loader_lock ();
	Oti *found = template_get_slot (def, tmpl, mrgctx ? (int) method_inst->type_argc : 0, (int) slot);
	orvaeg_assert (found);
	// The node is copied under the loader lock so that the work below does not read the template
	// without it.
	oti = *found;
	orva_loader_unlock ();

	OrvaGenericContext context;
	memset (&context, 0, sizeof (context));
	if (klass->generic_class)
		context.class_inst = klass->generic_class->context.class_inst;
	context.method_inst = method_inst;
	// This step may compile a method or raise an exception, which is why neither the domain nor
	// the loader lock is held around it.
	value = instantiate_info (domain, &oti, &context);

	orva_domain_lock (domain);
	// Another thread may have filled the cell in the meantime. Its value is kept and returned, so
	// callers agree on one pointer even for kinds that allocate, such as cast caches.
	gpointer stored = *cell;
	if (!stored) {
		// The release store pairs with the acquire load above: a reader that sees the pointer also
		// sees the contents behind it.
		__atomic_store_n (cell, value, __ATOMIC_RELEASE);
		stored = value;
	}
	orva_domain_unlock (domain);
	return stored;
}

extern "C" void
orva_class_fill_runtime_generic_context (OrvaVTable *class_vtable, guint32 slot, gpointer *out)
{
	OrvaDomain *domain = class_vtable->domain;
	register_counters ();
	orva_domain_lock (domain);
	// The first chunk is made on the first slot request, under the domain lock so that a vtable
	// gets only one context.
	if (!class_vtable->runtime_generic_context) {
		int words = orva_class_rgctx_get_array_size (0, FALSE);
		class_vtable->runtime_generic_context = orva_domain_alloc0 (domain, sizeof (gpointer) * words);
		stat_rgctx_alloced++;
		stat_rgctx_arrays++;
		stat_rgctx_bytes += (gint32) (sizeof (gpointer) * words);
	}
	gpointer *rgctx = (gpointer *) class_vtable->runtime_generic_context;
	orva_domain_unlock (domain);
	*out = fill_runtime_generic_context (class_vtable, rgctx, slot, NULL);
}

extern "C" void
orva_method_fill_runtime_generic_context (gpointer mrgctx, guint32 slot, gpointer *out)
{
	// The context begins with its own key, so the vtable and type arguments needed for filling are
	// read from the context itself.
	OrvaMethodRuntimeGenericContext *m = (OrvaMethodRuntimeGenericContext *) mrgctx;
	*out = fill_runtime_generic_context (m->class_vtable, (gpointer *) mrgctx, slot, m->method_inst);
}

static guint
mrgctx_hash (gconstpointer key)
{
	const OrvaMethodRuntimeGenericContext *m = (const OrvaMethodRuntimeGenericContext *) key;
	// The low bits of a vtable address vary little because of alignment, so they are shifted out
	// before mixing.
	return (guint) ((gsize) m->class_vtable >> 3) ^ orva_metadata_generic_inst_hash (m->method_inst);
}

static gboolean
mrgctx_equal (gconstpointer a, gconstpointer b)
{
	const OrvaMethodRuntimeGenericContext *x = (const OrvaMethodRuntimeGenericContext *) a;
	const OrvaMethodRuntimeGenericContext *y = (const OrvaMethodRuntimeGenericContext *) b;
	return x->class_vtable == y->class_vtable && orva_metadata_generic_inst_equal (x->method_inst, y->method_inst);
}

// Returns the single context for a vtable and method argument list, creating it empty if needed;
// its slots are filled later on demand. Both the class and the arguments must be closed, since no
// value can be worked out for an open type.
extern "C" gpointer
orva_method_lookup_rgctx (OrvaVTable *class_vtable, OrvaGenericInst *method_inst)
{
	orvaeg_assert (!class_vtable->klass->generic_container);
	orvaeg_assert (!method_inst->is_open);
	OrvaDomain *domain = class_vtable->domain;
	register_counters ();
	orva_domain_lock (domain);
	if (!domain->method_rgctx_hash)
		domain->method_rgctx_hash = orvaeg_g_hash_table_new (mrgctx_hash, mrgctx_equal);
	// A key on the stack is enough for the lookup. On insertion the new context serves as both key
	// and value, as its first two words hold the same fields.
	OrvaMethodRuntimeGenericContext key;
	key.class_vtable = class_vtable;
	key.method_inst = method_inst;
	gpointer found = orvaeg_g_hash_table_lookup (domain->method_rgctx_hash, &key);
	if (!found) {
		int words = orva_class_rgctx_get_array_size (0, TRUE);
		OrvaMethodRuntimeGenericContext *m =
		        (OrvaMethodRuntimeGenericContext *) orva_domain_alloc0 (domain, sizeof (gpointer) * words);
		m->class_vtable = class_vtable;
		m->method_inst = method_inst;
		stat_mrgctx_arrays++;
		stat_mrgctx_bytes += (gint32) (sizeof (gpointer) * words);
		orvaeg_g_hash_table_insert (domain->method_rgctx_hash, m, m);
		found = m;
	}
	orva_domain_unlock (domain);
	return found;
}

/* The context a call of the method passes in the rgctx register. */
extern "C" gpointer
mini_method_get_rgctx (OrvaMethod *m)
{
	OrvaVTable *vtable = orva_class_vtable_full (orva_domain_get (), m->klass, TRUE);
	// A method's own context also names its class vtable, so it covers both kinds of slot. Without
	// method arguments the vtable alone is passed, and the class context hangs from it.
	if (has_method_inst (m))
		return orva_method_lookup_rgctx (vtable, ((OrvaMethodInflated *) m)->context.method_inst);
	return vtable;
}

typedef struct {
	OrvaImage *image;
	// Collects the rebuilt chains that replace generic_subclass_hash, so the old table is not
	// changed while it is being walked.
	OrvaegHashTable *kept;
} UnloadData;

static void
relink_subclasses (gpointer key, gpointer value, gpointer user_data)
{
	UnloadData *d = (UnloadData *) user_data;
	OrvaClass *parent = (OrvaClass *) key;
	// A parent that goes away with the image needs no chain any more, so it is not carried over.
	if (parent->image == d->image)
		return;
	/* Subclasses of the unloaded image leave the chain; the others are linked again. */
	OrvaClass *head = NULL;
	for (OrvaClass *sub = (OrvaClass *) value; sub;) {
		OrvaRuntimeGenericContextTemplate *tmpl = class_lookup_template (sub);
		// The next link is read before the push below overwrites it. Pushing at the front reverses
		// the chain, which is harmless because its order has no meaning.
		OrvaClass *next = tmpl->next_subclass;
		if (sub->image != d->image) {
			tmpl->next_subclass = head;
			head = sub;
		}
		sub = next;
	}
	// A parent left without subclasses gets no entry, which lookups treat as an empty chain.
	if (head)
		orvaeg_g_hash_table_insert (d->kept, parent, head);
}

static gboolean
template_of_image (gpointer key, gpointer value, gpointer user_data)
{
	(void) value;
	return ((OrvaClass *) key)->image == (OrvaImage *) user_data;
}

/* Templates and subclass links live as long as their classes' image. */
static void
unregister_image_generic_subclasses (OrvaImage *image, gpointer user_data)
{
	(void) user_data;
	orva_loader_lock ();
	if (generic_subclass_hash) {
		// The chains are rebuilt before the templates are removed, because relink_subclasses reads
		// the links from the templates of the classes that are leaving.
		UnloadData d = { image, orvaeg_g_hash_table_new (NULL, NULL) };
		orvaeg_g_hash_table_foreach (generic_subclass_hash, relink_subclasses, &d);
		orvaeg_g_hash_table_destroy (generic_subclass_hash);
		generic_subclass_hash = d.kept;
	}
	if (template_table)
		orvaeg_g_hash_table_foreach_remove (template_table, template_of_image, image);
	orva_loader_unlock ();
}

extern "C" void
orva_generic_sharing_init (void)
{
	orva_install_image_unload_hook (unregister_image_generic_subclasses, NULL);
}

extern "C" void
orva_generic_sharing_cleanup (void)
{
	orva_remove_image_unload_hook (unregister_image_generic_subclasses, NULL);
	// The table is created on demand, so it is absent if no class with a parent ever had a
	// template made.
	if (generic_subclass_hash)
		orvaeg_g_hash_table_destroy (generic_subclass_hash);
	generic_subclass_hash = NULL;
}

/* Where a frame of shared code keeps its generic context: the rgctx variable for static
 * methods, generic methods and methods of value types, `this' otherwise. */
extern "C" void
mini_shared_fill_jit_info (OrvaCompile *cfg, OrvaJitInfo *jinfo)
{
	jinfo->has_generic_jit_info = 1;
	OrvaGenericJitInfo *gi = orva_jit_info_get_generic_jit_info (jinfo);
	// A dynamic method gets its sharing context from the heap instead of domain memory, which is
	// not given back method by method.
	OrvaGenericSharingContext *gsctx = cfg->method->dynamic ? (OrvaGenericSharingContext *) orvaeg_malloc0 (sizeof (OrvaGenericSharingContext)) : (OrvaGenericSharingContext *) orva_domain_alloc0 (cfg->domain, sizeof (OrvaGenericSharingContext));
	gi->generic_sharing_context = gsctx;
	OrvaMethod *method = cfg->method;
	OrvaInst *inst;
	// The same split as in orva_method_needs_static_rgctx_invoke: these methods receive the
	// context separately, so the frame must have saved it in rgctx_var.
	if ((method->flags & METHOD_ATTRIBUTE_STATIC) || has_method_inst (method) || method->klass->valuetype) {
		orvaeg_assert (cfg->rgctx_var);
		inst = cfg->rgctx_var;
	} else {
		inst = cfg->args [0];
	}
	// With no location list, the one register or stack location below is taken to hold for the
	// whole method.
	gi->nlocs = 0;
	gi->locations = NULL;
	gi->has_this = 1;
	if (inst->opcode == OP_REGVAR) {
		// An offset of -1 goes with a value that lives in a register; otherwise the register is
		// the frame base and the offset leads to the stack slot.
		gi->this_reg = (guint8) inst->dreg;
		gi->this_offset = -1;
	} else {
		orvaeg_assert (inst->inst_basereg == X86_EBP);
		gi->this_reg = (guint8) inst->inst_basereg;
		gi->this_offset = inst->inst_offset;
	}
}

/* The lazy-fetch trampoline of the slot an rgctx fetch wants, registering the slot first. */
extern "C" gpointer
mini_resolve_rgctx_fetch (OrvaJumpInfo *ji)
{
	OrvaJumpInfoRgctxEntry *entry = ji->data.rgctx_entry;
	OrvaJumpInfo *want = entry->data;
	gpointer data;
	switch (want->type) {
	case ORVA_PATCH_INFO_CLASS:
		// Type-based kinds store an OrvaType in the template, so the class is replaced by its type
		// here; methods and fields are passed as they are.
		data = &((OrvaClass *) want->data.target)->byval_arg;
		break;
	case ORVA_PATCH_INFO_METHODCONST:
	case ORVA_PATCH_INFO_FIELD:
		data = (gpointer) want->data.target;
		break;
	default:
		orvaeg_assert_not_reached ();
	}
	// Registering before the trampoline is built gives it a final slot number. Resolving an equal
	// request again finds the same slot, except for cast caches.
	guint32 slot = orva_method_lookup_or_register_info (entry->method, entry->in_mrgctx, data, entry->info_type,
	        mini_method_get_context (entry->method));
	return orva_create_rgctx_lazy_fetch_trampoline (slot);
}

extern "C" int
mini_rgctx_info_type_to_patch_info_type (int info_type)
{
	// This has to agree with mini_resolve_rgctx_fetch: a type-based kind is given as a class patch
	// there and a field offset as a field patch. Method kinds have no mapping here.
	if (info_is_type_based (info_type))
		return ORVA_PATCH_INFO_CLASS;
	if (info_type == ORVA_RGCTX_INFO_FIELD_OFFSET)
		return ORVA_PATCH_INFO_FIELD;
	orvaeg_error ("rgctx info type %d (%s) has no patch type", info_type, orva_rgctx_info_type_to_str (info_type));
	return -1;
}

extern "C" gpointer
mini_get_gsharedvt_wrapper (gboolean gsharedvt_in, gpointer addr, OrvaMethodSignature *normal_sig,
        OrvaMethodSignature *gsharedvt_sig, OrvaGenericSharingContext *gsctx, gint32 vcall_offset, gboolean calli)
{
	(void) gsharedvt_in;
	(void) addr;
	(void) normal_sig;
	(void) gsharedvt_sig;
	(void) gsctx;
	(void) vcall_offset;
	(void) calli;
	/* nothing builds such wrappers here, so the domain's table of them is always empty */
	orvaeg_error ("value-type generic sharing is not available on this target");
	return NULL;
}

/* ---- shared types ---- */

extern "C" gboolean
mini_type_var_is_vt (OrvaCompile *cfg, OrvaType *type)
{
	// Without a sharing context, or without flags for this kind of variable, the answer is FALSE.
	// A type that is not a variable fails the assertion.
	OrvaGenericSharingContext *gsctx = (OrvaGenericSharingContext *) cfg->generic_sharing_context;
	int *flags;
	switch (type->type) {
	case ORVA_TYPE_VAR:
		flags = gsctx ? gsctx->var_is_vt : NULL;
		break;
	case ORVA_TYPE_MVAR:
		flags = gsctx ? gsctx->mvar_is_vt : NULL;
		break;
	default:
		orvaeg_assert_not_reached ();
	}
	// num is the variable's position in its parameter list, the same index by which vt_flags
	// filled the array.
	return flags && flags [type->data.generic_param->num];
}

extern "C" gboolean
mini_type_is_vtype (OrvaCompile *cfg, OrvaType *type)
{
	(void) cfg;
	// The type is replaced first, so a struct that the replacement turns into a native type is not
	// counted as a value type.
	return orva_type_is_struct (mini_native_type_replace_type (type));
}

extern "C" OrvaType *
mini_get_basic_type_from_generic (OrvaGenericSharingContext *gsctx, OrvaType *type)
{
	(void) gsctx;
	// A type variable is first turned into its basic type and then passed to the native
	// replacement, which thus sees no bare variable.
	return mini_native_type_replace_type (orva_type_get_basic_type_from_generic (type));
}

extern "C" OrvaType *
mini_type_get_underlying_type (OrvaGenericSharingContext *gsctx, OrvaType *type)
{
	// A byref is one pointer whatever it refers to, so it is answered before the type it points to
	// is looked at.
	if (type->byref)
		return &orva_get_intptr_class ()->byval_arg;
	return mini_get_basic_type_from_generic (gsctx, orva_type_get_underlying_type (type));
}

extern "C" int
mini_type_stack_size (OrvaGenericSharingContext *gsctx, OrvaType *type, int *align)
{
	(void) gsctx;
	return orva_type_stack_size_internal (type, align, TRUE);
}

extern "C" int
mini_type_stack_size_full (OrvaGenericSharingContext *gsctx, OrvaType *type, guint32 *align, gboolean pinvoke)
{
	// Native layout can differ from managed layout in size and alignment, so calls to native code
	// use their own computation.
	if (pinvoke)
		return orva_type_native_stack_size (type, align);
	// The local receives the alignment, so on this path callers that need only the size may pass
	// NULL for align.
	int a;
	int size = mini_type_stack_size (gsctx, type, &a);
	if (align)
		*align = (guint32) a;
	return size;
}
