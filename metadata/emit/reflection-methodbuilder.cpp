/*
 * reflection-methodbuilder.cpp: method and constructor builders made runtime methods. A builder
 * is first flattened into a ReflectionMethodBuilder; the runtime method is made from that, with
 * its IL header, P/Invoke data and per-parameter data (names, defaults, marshalling,
 * attributes) kept in the image's method_aux map.
 *
 * Everything that can raise (user types, constants, names) is settled before the loader lock is
 * taken: a managed exception must never leave a lock behind.
 */
#include <string.h>

#include "metadata/emit/reflection-methodbuilder.h"
#include "metadata/emit/reflection-typebuilder.h"
#include "metadata/emit/reflection-generic-builders.h"
#include "metadata/emit/reflection-encode.h"
#include "metadata/emit/custom-attrs-encode.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/image.h"
#include "metadata/loader/metadata.h"
#include "metadata/loader/attributes.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/method-header.h"
#include "metadata/types/member-loader.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/vtable.h"
#include "metadata/gc/gc-services.h"
#include "metadata/emit/emit-internals.h"

/* The image property under which an entity's attribute list is kept. */
#define DYNAMIC_CATTR_PROPERTY 4096


// Picks the owner of the copy: with an image the bytes live in the image's memory, without one (a
// dynamic method) they are a heap string. A null string gives NULL, which callers store as "no
// name given".
static char *
image_utf8 (OrvaImage *image, OrvaString *s)
{
	if (!s)
		return NULL;
	return image ? orva_string_to_utf8_image_ignore (image, s) : orva_string_to_utf8_ignore (s);
}

// The allocation side of the same ownership rule. The memory comes back zeroed, and the code below
// leans on that: fields it does not set, such as unused aux tables or the flags of a header, read
// as 0 or NULL.
static gpointer
method_alloc0 (OrvaImage *image, guint32 size)
{
	return image ? orva_image_alloc0 (image, size) : orvaeg_malloc0 (size);
}

// Copies references, not contents, so the description shares the builder's arrays and is meant for
// use right after it is made. Fields with no counterpart in a MethodBuilder stay zero from the
// memset; refs staying NULL is what makes reflection_methodbuilder_to_orva_method treat the result
// as an ordinary method and not a dynamic one.
extern "C" void
reflection_methodbuilder_from_method_builder (ReflectionMethodBuilder *rmb, OrvaReflectionMethodBuilder *mb)
{
	memset (rmb, 0, sizeof (*rmb));
	rmb->ilgen = mb->ilgen;
	// Resolving a user-defined Type can raise, so flattening has to happen with no loader lock
	// held; methodbuilder_to_orva_method does it before locking.
	rmb->rtype = (OrvaObject *) orva_reflection_type_resolve_user_types (mb->rtype);
	rmb->parameters = mb->parameters;
	rmb->generic_params = mb->generic_params;
	rmb->generic_container = mb->generic_container;
	rmb->pinfo = mb->pinfo;
	rmb->attrs = mb->attrs;
	rmb->iattrs = mb->iattrs;
	rmb->call_conv = mb->call_conv;
	// A pointer into the builder, not a copy of the row: code holding the description sees the row
	// number the builder has at the time it reads it.
	rmb->table_idx = (guint32 *) &mb->table_idx;
	rmb->code = mb->code;
	rmb->type = mb->type;
	rmb->name = mb->name;
	rmb->init_locals = mb->init_locals;
	rmb->return_modreq = mb->return_modreq;
	rmb->return_modopt = mb->return_modopt;
	rmb->param_modreq = mb->param_modreq;
	rmb->param_modopt = mb->param_modopt;
	rmb->permissions = mb->permissions;
	rmb->mhandle = mb->mhandle;
	// Without a library name the P/Invoke fields stay zero, so a charset of 0 later means that
	// none was set.
	if (mb->dll) {
		rmb->charset = mb->charset;
		rmb->extra_flags = mb->extra_flags;
		rmb->native_cc = mb->native_cc;
		rmb->dll = mb->dll;
		rmb->dllentry = mb->dllentry;
	}
}

// A constructor has no return type, name or generic parameters of its own in the builder: the
// return type is filled in as void, the name follows from the static flag, and the generic fields
// stay NULL from the memset.
extern "C" void
reflection_methodbuilder_from_ctor_builder (ReflectionMethodBuilder *rmb, OrvaReflectionCtorBuilder *cb)
{
	OrvaDomain *domain = orva_object_domain (&cb->object);
	memset (rmb, 0, sizeof (*rmb));
	rmb->ilgen = cb->ilgen;
	rmb->rtype = orva_type_get_object (domain, &orva_defaults.void_class->byval_arg);
	rmb->parameters = cb->parameters;
	rmb->pinfo = cb->pinfo;
	rmb->attrs = cb->attrs;
	rmb->iattrs = cb->iattrs;
	rmb->call_conv = cb->call_conv;
	rmb->table_idx = (guint32 *) &cb->table_idx;
	rmb->type = cb->type;
	rmb->name = orva_string_new (domain, (cb->attrs & METHOD_ATTRIBUTE_STATIC) ? ".cctor" : ".ctor");
	rmb->init_locals = cb->init_locals;
	rmb->param_modreq = cb->param_modreq;
	rmb->param_modopt = cb->param_modopt;
	rmb->permissions = cb->permissions;
	rmb->mhandle = cb->mhandle;
}

// header_from_builder makes one clause per handler, so a block with no handlers would vanish from
// the header without notice; this check turns that into an exception. A method without a generator
// passes.
extern "C" void
orva_reflection_check_ilgen (OrvaReflectionILGen *ilgen)
{
	if (!ilgen)
		return;
	for (guint32 i = 0; i < len (ilgen->ex_handlers); ++i) {
		OrvaILExceptionInfo *ei = &((OrvaILExceptionInfo *) ilgen->ex_handlers->vector) [i];
		if (!len (ei->handlers))
			orva_raise_exception (orva_get_exception_invalid_operation (
			        "An exception block has no catch, filter, finally or fault handler."));
	}
}

// The entry starts with its compressed length, which the decoder reads while moving end to the
// first content byte. Four content bytes behind a one-byte length give size 4, then 4 + 1 = 5
// bytes copied. The copy does not depend on the heap's buffer, which idx is an offset into.
extern "C" guint8 *
orva_dynamic_blob_entry_copy (OrvaDynamicImage *assembly, guint32 idx)
{
	const char *p = assembly->blob_heap.data + idx;
	const char *end;
	guint32 size = orva_metadata_decode_blob_size (p, &end);
	size += (guint32) (end - p);
	guint8 *copy = (guint8 *) orva_image_alloc0 (&assembly->image, size);
	memcpy (copy, p, size);
	return copy;
}

// The record is zeroed and only the part of data that belongs to the native type is filled in; a
// type that needs no more than its number falls through to the default case.
static OrvaMarshalSpec *
marshal_spec_from_builder (OrvaImage *image, OrvaReflectionUnmanagedMarshal *minfo)
{
	OrvaMarshalSpec *spec = (OrvaMarshalSpec *) orva_image_alloc0 (image, sizeof (OrvaMarshalSpec));
	spec->native = (guint32) minfo->type;
	switch (minfo->type) {
	case ORVA_NATIVE_BYVALTSTR:
	case ORVA_NATIVE_BYVALARRAY:
		spec->data.array_data.num_elem = (guint32) minfo->count;
		break;
	case ORVA_NATIVE_LPARRAY:
		spec->data.array_data.elem_type = (guint32) minfo->eltype;
		// With a size given, elem_mult tells whether a parameter takes part in it: param_num 2
		// with count 0 is stored as 2, 0 and multiplier 1, while param_num -1 with count 16 is
		// stored as -1, 16 and multiplier 0. Without a size all three hold -1.
		if (minfo->has_size) {
			spec->data.array_data.param_num = (gint16) minfo->param_num;
			spec->data.array_data.num_elem = (guint32) minfo->count;
			spec->data.array_data.elem_mult = minfo->param_num == -1 ? 0 : 1;
		} else {
			spec->data.array_data.param_num = -1;
			spec->data.array_data.num_elem = (guint32) -1;
			spec->data.array_data.elem_mult = -1;
		}
		break;
	case ORVA_NATIVE_CUSTOM:
		if (minfo->marshaltyperef) {
			// The formatted name is a temporary heap string; the spec keeps a copy in the image,
			// so the original is freed here.
			char *name = orva_type_get_name_full (minfo->marshaltyperef->type, ORVA_TYPE_NAME_FORMAT_ASSEMBLY_QUALIFIED);
			spec->data.custom_data.custom_name = orva_image_strdup (image, name);
			orvaeg_g_free (name);
		}
		if (minfo->mcookie)
			spec->data.custom_data.cookie = image_utf8 (image, minfo->mcookie);
		break;
	default:
		break;
	}
	return spec;
}

// Builds the header from the generator when there is one, else from the raw code array. Code,
// locals and clauses are copied, so later writes to the generator do not reach a header already
// made; refresh_header exists to make a new one. The max_stack of 8 stands only when no generator
// supplies its own value.
static OrvaMethodHeader *
header_from_builder (OrvaImage *image, ReflectionMethodBuilder *rmb)
{
	OrvaReflectionILGen *ilgen = (OrvaReflectionILGen *) rmb->ilgen;
	const guint8 *code = NULL;
	guint32 code_size = 0, max_stack = 8, num_locals = 0, num_clauses = 0;
	if (ilgen) {
		code = (const guint8 *) ilgen->code->vector;
		code_size = (guint32) ilgen->code_len;
		max_stack = (guint32) ilgen->max_stack;
		num_locals = len (ilgen->locals);
		// Counts handlers over all blocks first, so the clause array can be allocated once. A
		// block with two catches and a finally adds three clauses, each repeating the block's try
		// range.
		for (guint32 i = 0; i < len (ilgen->ex_handlers); ++i)
			num_clauses += len (((OrvaILExceptionInfo *) ilgen->ex_handlers->vector) [i].handlers);
	} else if (rmb->code) {
		code = (const guint8 *) rmb->code->vector;
		code_size = len (rmb->code);
	}

	OrvaMethodHeader *header = (OrvaMethodHeader *) method_alloc0 (image,
	        (guint32) (sizeof (OrvaMethodHeader) + num_locals * sizeof (OrvaType *)));
	// At least one byte is allocated, so header->code is not NULL even for an empty body.
	guint8 *code_copy = (guint8 *) method_alloc0 (image, code_size ? code_size : 1);
	if (code_size)
		memcpy (code_copy, code, code_size);
	header->code = code_copy;
	header->code_size = code_size;
	header->max_stack = max_stack;
	header->init_locals = rmb->init_locals ? 1 : 0;
	header->num_locals = (guint16) num_locals;
	for (guint32 i = 0; i < num_locals; ++i) {
		OrvaReflectionLocalBuilder *lb = elem<OrvaReflectionLocalBuilder *> (ilgen->locals, i);
		OrvaType *local = (OrvaType *) method_alloc0 (image, sizeof (OrvaType));
		// Only the fixed part of the type is copied. Custom modifiers trail behind that part, so
		// num_mods is cleared; otherwise a reader would walk past the end of this allocation.
		memcpy (local, lb->type->type, sizeof (OrvaType));
		local->num_mods = 0;
		header->locals [i] = local;
	}
	if (num_clauses) {
		OrvaExceptionClause *clauses =
		        (OrvaExceptionClause *) method_alloc0 (image, num_clauses * (guint32) sizeof (OrvaExceptionClause));
		OrvaExceptionClause *c = clauses;
		// Blocks are taken from last to first. A nested block is opened after the one around it,
		// so this puts inner clauses ahead of outer ones, the order in which the clause table has
		// to list them.
		for (int i = (int) len (ilgen->ex_handlers) - 1; i >= 0; --i) {
			OrvaILExceptionInfo *ei = &((OrvaILExceptionInfo *) ilgen->ex_handlers->vector) [i];
			guint32 n = len (ei->handlers);
			for (guint32 j = 0; j < n; ++j, ++c) {
				OrvaILExceptionBlock *h = &((OrvaILExceptionBlock *) ei->handlers->vector) [j];
				c->flags = (guint32) h->type;
				c->try_offset = (guint32) ei->start;
				c->try_len = (guint32) ei->len;
				if (h->type == ORVA_EXCEPTION_CLAUSE_FINALLY) {
					/* A finally after catches covers them too: its try range reaches to the end
					 * of the handler before it. */
					guint32 end = (guint32) (ei->start + ei->len);
					// For a try at 10 of length 20 with a catch at 32 of length 8, a finally at j
					// = 1 gets end = 32 + 8 = 40 and try_len = 40 - 10 = 30. A finally that is the
					// first handler keeps the plain length of 20.
					if (j > 0) {
						OrvaILExceptionBlock *prev = h - 1;
						end = (guint32) (prev->start + prev->len);
					}
					c->try_len = end - (guint32) ei->start;
				}
				c->handler_offset = (guint32) h->start;
				c->handler_len = (guint32) h->len;
				// The handler's type decides what data holds: a catch class if one was given, the
				// start of the filter code for a filter, and 0 for a finally or fault.
				if (h->extype)
					c->data.catch_class = orva_class_from_orva_type (h->extype->type);
				else if (h->type == ORVA_EXCEPTION_CLAUSE_FILTER)
					c->data.filter_offset = (guint32) h->filter_offset;
				else
					c->data.filter_offset = 0;
			}
		}
		header->clauses = clauses;
		header->num_clauses = num_clauses;
	}
	return header;
}

// The record starts zeroed, and a table pointer still NULL means that no parameter has that kind
// of data; orva_dynamic_method_param_default tests for exactly this.
static OrvaMethodAuxInfo *
aux_alloc (OrvaImage *image)
{
	return (OrvaMethodAuxInfo *) method_alloc0 (image, sizeof (OrvaMethodAuxInfo));
}

// Works in two phases. Constants are encoded first, without the lock, since a bad value raises;
// the method is then built under the loader lock. A description with refs is a dynamic method: it
// has no image, its memory comes from the heap, and nothing is entered in method_aux. The
// signature passed in is modified and kept by the method.
extern "C" OrvaMethod *
reflection_methodbuilder_to_orva_method (OrvaClass *klass, ReflectionMethodBuilder *rmb, OrvaMethodSignature *sig)
{
	gboolean dynamic = rmb->refs != NULL;
	// Builders describe members of a definition. Members of a generic instance come from inflating
	// those, so a method must not be built directly on an instance.
	if (!dynamic)
		orvaeg_assert (!klass->generic_class);
	OrvaImage *image = dynamic ? NULL : klass->image;
	OrvaDynamicImage *assembly = image && image->dynamic ? (OrvaDynamicImage *) image : NULL;

	/* Constants go into the image's blob heap first: encoding is what can refuse a value. */
	guint32 npinfo = len (rmb->pinfo);
	guint32 *def_idx = NULL;
	guint32 *def_types = NULL;
	if (npinfo && assembly) {
		// Scratch arrays parallel to pinfo, carrying each constant's blob index and element type
		// across to the locked phase. They are freed on each way out, the raising one included.
		def_idx = (guint32 *) orvaeg_malloc0 (npinfo * sizeof (guint32));
		def_types = (guint32 *) orvaeg_malloc0 (npinfo * sizeof (guint32));
		// Entry 0 of pinfo describes the return value and entry i parameter i, so the valid range
		// runs to param_count inclusive. Entries beyond it are ignored, which keeps the writes
		// into tables of param_count + 1 slots in bounds.
		for (guint32 i = 0; i < npinfo && i <= sig->param_count; ++i) {
			OrvaReflectionParamBuilder *pb = elem<OrvaReflectionParamBuilder *> (rmb->pinfo, i);
			if (!pb || !(pb->attrs & PARAM_ATTRIBUTE_HAS_DEFAULT))
				continue;
			OrvaError error;
			orva_error_init (&error);
			def_idx [i] = encode_constant (assembly, pb->def_value, &def_types [i], &error);
			if (!orva_error_ok (&error)) {
				orvaeg_g_free (def_idx);
				orvaeg_g_free (def_types);
				orva_error_raise_exception (&error);
			}
		}
	}

	orva_loader_lock ();
	// Which of the two layouts the method uses is only decided further down, by its flags, so the
	// block is made large enough for either.
	size_t size = sizeof (OrvaMethodWrapper) > sizeof (OrvaMethodPInvoke) ? sizeof (OrvaMethodWrapper)
	                                                                      : sizeof (OrvaMethodPInvoke);
	OrvaMethod *m = (OrvaMethod *) method_alloc0 (image, (guint32) size);
	m->dynamic = dynamic;
	// Marks that the method has no vtable slot yet; 0 would be a real slot.
	m->slot = -1;
	m->flags = (guint16) rmb->attrs;
	m->iflags = (guint16) rmb->iattrs;
	m->name = image_utf8 (image, rmb->name);
	m->klass = klass;
	m->signature = sig;
	m->is_emitted = 1;
	m->skip_visibility = rmb->skip_visibility ? 1 : 0;
	if (rmb->table_idx)
		m->token = ORVA_TOKEN_METHOD_DEF | *rmb->table_idx;

	OrvaMethodAuxInfo *aux = NULL;
	if (rmb->iattrs & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL) {
		// A string constructor that is an internal call gets its own mark here. The comparison
		// needs m->name, so the name must have been set before this point.
		if (klass == orva_defaults.string_class && strcmp (m->name, ".ctor") == 0)
			m->string_ctor = 1;
		sig->pinvoke = 1;
	} else if (rmb->attrs & METHOD_ATTRIBUTE_PINVOKE_IMPL) {
		sig->pinvoke = 1;
		aux = aux_alloc (image);
		aux->dllentry = rmb->dllentry ? image_utf8 (image, rmb->dllentry) : (image ? orva_image_strdup (image, m->name) : orvaeg_strdup (m->name));
		aux->dll = image_utf8 (image, rmb->dll);
		// Shifts the managed charset value into its flag bits: 1 gives 0, 2 gives 2, 3 gives 4 and
		// 4 gives 6. An unset 0 is kept at 0, as subtracting 1 from it would set unrelated bits.
		// The calling convention goes above the low byte.
		guint32 charset = rmb->charset ? (guint32) (rmb->charset - 1) * 2 : 0;
		((OrvaMethodPInvoke *) m)->piflags = (guint16) ((rmb->native_cc << 8) | rmb->extra_flags | charset);
		if (assembly)
			orvaeg_g_hash_table_insert (assembly->method_aux, m, aux);
		orva_loader_unlock ();
		orvaeg_g_free (def_idx);
		orvaeg_g_free (def_types);
		return m;
	} else if (!(rmb->iattrs & METHOD_IMPL_ATTRIBUTE_CODE_TYPE_MASK) && !(rmb->attrs & METHOD_ATTRIBUTE_ABSTRACT)) {
		((OrvaMethodWrapper *) m)->header = header_from_builder (image, rmb);
	}

	if (len (rmb->generic_params))
		orva_reflection_attach_method_container (m, sig, rmb);

	if (dynamic) {
		m->wrapper_type = ORVA_WRAPPER_DYNAMIC_METHOD;
		/* The count, the pairs, and one word past them for the DynamicMethod object. */
		gpointer *data = (gpointer *) orvaeg_malloc0 ((rmb->nrefs + 2) * sizeof (gpointer));
		// With nrefs = 4 the array has 6 words: word 0 holds the count 4, words 1 to 4 the
		// references, and word 5 stays NULL for the owner to fill.
		data [0] = GUINT_TO_POINTER (rmb->nrefs);
		for (guint32 i = 0; i < rmb->nrefs; ++i)
			data [i + 1] = rmb->refs [i];
		((OrvaMethodWrapper *) m)->method_data = data;
	}

	if (npinfo) {
		guint32 slots = sig->param_count + 1u;
		for (guint32 i = 0; i < npinfo && i <= sig->param_count; ++i) {
			OrvaReflectionParamBuilder *pb = elem<OrvaReflectionParamBuilder *> (rmb->pinfo, i);
			if (!pb)
				continue;
			if (!aux)
				aux = aux_alloc (image);
			// Parameter attributes live on the parameter's type. The type in the signature can be
			// the one a Type object points to, shared with other users, so a private copy gets the
			// attributes and replaces it. Slot 0, the return value, is left out because params has
			// no entry for it.
			if (i > 0 && pb->attrs) {
				OrvaType *t = (OrvaType *) method_alloc0 (image, sizeof (OrvaType));
				memcpy (t, sig->params [i - 1], sizeof (OrvaType));
				t->num_mods = 0;
				t->attrs = (guint16) pb->attrs;
				sig->params [i - 1] = t;
			}
			// def_idx exists only when the class belongs to a dynamic image, so this also guards
			// the use of assembly below. The two tables are made together, on the first default
			// found.
			if ((pb->attrs & PARAM_ATTRIBUTE_HAS_DEFAULT) && def_idx) {
				if (!aux->param_defaults) {
					aux->param_defaults = (guint8 **) method_alloc0 (image, slots * (guint32) sizeof (guint8 *));
					aux->param_default_types = (guint32 *) method_alloc0 (image, slots * (guint32) sizeof (guint32));
				}
				aux->param_defaults [i] = orva_dynamic_blob_entry_copy (assembly, def_idx [i]);
				aux->param_default_types [i] = def_types [i];
			}
			if (pb->name) {
				if (!aux->param_names)
					aux->param_names = (char **) method_alloc0 (image, slots * (guint32) sizeof (char *));
				aux->param_names [i] = image_utf8 (image, pb->name);
			}
			if (len (pb->cattrs)) {
				if (!aux->param_cattr)
					aux->param_cattr = (OrvaCustomAttrInfo **) method_alloc0 (image, slots * (guint32) sizeof (gpointer));
				aux->param_cattr [i] = orva_custom_attrs_from_builders (image, image, pb->cattrs);
			}
		}
		for (guint32 i = 0; i < npinfo && i <= sig->param_count; ++i) {
			OrvaReflectionParamBuilder *pb = elem<OrvaReflectionParamBuilder *> (rmb->pinfo, i);
			if (!pb || !pb->marshal_info || !image)
				continue;
			// aux cannot be NULL here: the loop above allocated it for the first non-null
			// parameter builder, and this line is reached only for one of those.
			if (!aux->param_marshall)
				aux->param_marshall = (OrvaMarshalSpec **) method_alloc0 (image, slots * (guint32) sizeof (gpointer));
			aux->param_marshall [i] = marshal_spec_from_builder (image, pb->marshal_info);
		}
	}
	// The record is entered after its tables are filled and before the lock is released, so a
	// lookup under the lock finds it complete.
	if (assembly && aux)
		orvaeg_g_hash_table_insert (assembly->method_aux, m, aux);
	orva_loader_unlock ();
	orvaeg_g_free (def_idx);
	orvaeg_g_free (def_types);
	return m;
}

/* Whether CreateType was called on the type builder (the generator may still be written to
 * before). */
static gboolean
type_created (OrvaObject *type)
{
	return type && ((OrvaReflectionTypeBuilder *) type)->create_type_called;
}

// A missing Type object stands for void, as with a builder that was given no return type.
static OrvaType *
runtime_type_of (OrvaReflectionType *t)
{
	return t ? t->type : &orva_defaults.void_class->byval_arg;
}

// The mhandle test makes the conversion happen once, so callers get the same runtime method for a
// builder each time and can compare pointers. A first call builds the signature, converts, and
// then attaches the custom attributes, which are keyed by the new method.
extern "C" OrvaMethod *
methodbuilder_to_orva_method (OrvaClass *klass, OrvaReflectionMethodBuilder *mb)
{
	if (mb->mhandle)
		return mb->mhandle;
	ReflectionMethodBuilder rmb;
	reflection_methodbuilder_from_method_builder (&rmb, mb);

	orva_loader_lock ();
	OrvaImage *image = klass->image;
	guint32 n = len (mb->parameters);
	OrvaMethodSignature *sig = orva_metadata_signature_alloc (image, n);
	sig->param_count = (guint16) n;
	// No sentinel: a definition has no optional arguments, even when it is a vararg method. Call
	// sites get signatures of their own.
	sig->sentinelpos = -1;
	sig->hasthis = (mb->attrs & METHOD_ATTRIBUTE_STATIC) ? 0 : 1;
	sig->ret = runtime_type_of ((OrvaReflectionType *) rmb.rtype);
	for (guint32 i = 0; i < n; ++i)
		sig->params [i] = runtime_type_of (elem<OrvaReflectionType *> (mb->parameters, i));
	sig->generic_param_count = len (mb->generic_params);
	// The lock is dropped before the conversion, which may raise while it encodes constants and
	// then takes the lock itself.
	orva_loader_unlock ();

	OrvaMethod *m = reflection_methodbuilder_to_orva_method (klass, &rmb, sig);
	mb->mhandle = m;
	orva_save_custom_attrs (klass->image, m, mb->cattrs);
	// The runtime method has its own copy of the body, so the generator can be let go. It is kept
	// for an image that will be saved, for a generic definition, and while the type is not
	// created, since the body may still grow and refresh_header would need it.
	if (!((OrvaDynamicImage *) klass->image)->save && !klass->generic_container && type_created (mb->type))
		mb->ilgen = NULL;
	return m;
}

extern "C" OrvaMethod *
ctorbuilder_to_orva_method (OrvaClass *klass, OrvaReflectionCtorBuilder *cb)
{
	if (cb->mhandle)
		return cb->mhandle;
	ReflectionMethodBuilder rmb;
	reflection_methodbuilder_from_ctor_builder (&rmb, cb);

	OrvaError error;
	orva_error_init (&error);
	orva_loader_lock ();
	OrvaMethodSignature *sig = ctor_builder_to_signature (klass->image, cb, &error);
	orva_loader_unlock ();
	// The signature error was only recorded while the lock was held; it is raised here, after the
	// unlock.
	if (!orva_error_ok (&error))
		orva_error_raise_exception (&error);

	OrvaMethod *m = reflection_methodbuilder_to_orva_method (klass, &rmb, sig);
	cb->mhandle = m;
	orva_save_custom_attrs (klass->image, m, cb->cattrs);
	// The same condition as for methods: the generator goes only when neither a save nor a later
	// refresh can ask for it.
	if (!((OrvaDynamicImage *) klass->image)->save && !klass->generic_container && type_created (cb->type))
		cb->ilgen = NULL;
	return m;
}

/* A method converted before CreateType (a member of a generic instance asked for early) read
 * its body then; the final body replaces it. */
static void
refresh_header (OrvaMethod *m, ReflectionMethodBuilder *rmb)
{
	// Only a method built from a builder owns a header that may be swapped. Inflated and dynamic
	// methods are left alone.
	if (!m || m->is_inflated || m->dynamic || !m->is_emitted)
		return;
	// These kinds got no IL header when they were converted. For a P/Invoke the cast below would
	// also write over OrvaMethodPInvoke data, as both layouts share the same block.
	if ((rmb->iattrs & METHOD_IMPL_ATTRIBUTE_CODE_TYPE_MASK) || (rmb->attrs & METHOD_ATTRIBUTE_ABSTRACT) ||
	        (rmb->attrs & METHOD_ATTRIBUTE_PINVOKE_IMPL) || (rmb->iattrs & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL))
		return;
	// The generator may already have been dropped after conversion. Rebuilding without a source
	// would replace a good body with an empty one.
	if (!rmb->ilgen && !rmb->code)
		return;
	orva_loader_lock ();
	((OrvaMethodWrapper *) m)->header = header_from_builder (m->klass->image, rmb);
	orva_loader_unlock ();
}

extern "C" void
orva_reflection_methodbuilder_refresh_header (OrvaReflectionMethodBuilder *mb)
{
	// A builder not converted yet needs no refresh: its first conversion will read the body as it
	// stands then.
	if (!mb || !mb->mhandle)
		return;
	ReflectionMethodBuilder rmb;
	reflection_methodbuilder_from_method_builder (&rmb, mb);
	refresh_header (mb->mhandle, &rmb);
}

extern "C" void
orva_reflection_ctorbuilder_refresh_header (OrvaReflectionCtorBuilder *cb)
{
	if (!cb || !cb->mhandle)
		return;
	ReflectionMethodBuilder rmb;
	reflection_methodbuilder_from_ctor_builder (&rmb, cb);
	refresh_header (cb->mhandle, &rmb);
}

// Required modifiers come first, then optional ones, with pos running on across both loops: one
// required and two optional fill slot 0 and then slots 1 and 2. With no modifiers the result is a
// plain duplicate, so the caller frees it the same way in both cases.
extern "C" OrvaType *
add_custom_modifiers (OrvaDynamicImage *assembly, OrvaType *type, OrvaArray *modreq, OrvaArray *modopt)
{
	guint32 count = len (modreq) + len (modopt);
	if (!count)
		return orva_metadata_type_dup (NULL, type);
	OrvaType *t = (OrvaType *) orvaeg_malloc0 (sizeof (OrvaType) + count * sizeof (OrvaCustomMod));
	memcpy (t, type, sizeof (OrvaType));
	t->num_mods = count;
	guint32 pos = 0;
	for (guint32 i = 0; i < len (modreq); ++i, ++pos) {
		OrvaType *mod = elem<OrvaReflectionType *> (modreq, i)->type;
		t->modifiers [pos].required = 1;
		t->modifiers [pos].token = orva_image_typedef_or_ref_full (assembly, mod, TRUE);
	}
	for (guint32 i = 0; i < len (modopt); ++i, ++pos) {
		OrvaType *mod = elem<OrvaReflectionType *> (modopt, i)->type;
		t->modifiers [pos].required = 0;
		t->modifiers [pos].token = orva_image_typedef_or_ref_full (assembly, mod, TRUE);
	}
	return t;
}

// An empty list changes nothing, so attributes stored earlier stay in place. Otherwise the new
// list replaces the old one, which is freed unless it is marked cached.
extern "C" void
orva_save_custom_attrs (OrvaImage *image, gpointer obj, OrvaArray *cattrs)
{
	if (!len (cattrs))
		return;
	OrvaCustomAttrInfo *ainfo = orva_custom_attrs_from_builders (image, image, cattrs);
	orva_loader_lock ();
	OrvaCustomAttrInfo *old = (OrvaCustomAttrInfo *) orva_image_property_lookup (image, obj, DYNAMIC_CATTR_PROPERTY);
	if (old && !old->cached)
		orva_custom_attrs_free (old);
	orva_image_property_insert (image, obj, DYNAMIC_CATTR_PROPERTY, ainfo);
	orva_loader_unlock ();
}

// Gives NULL when the image is not dynamic, the method has no aux record, or that slot has no
// default; def_type is written only on success. pos is used as an index directly and must not
// exceed the parameter count, as the tables have one slot more than that, with slot 0 for the
// return value.
extern "C" const char *
orva_dynamic_method_param_default (OrvaMethod *method, guint32 pos, guint32 *def_type)
{
	OrvaDynamicImage *assembly = orva_dynamic_image_of (method->klass->image);
	if (!assembly)
		return NULL;
	orva_loader_lock ();
	OrvaMethodAuxInfo *aux = (OrvaMethodAuxInfo *) orvaeg_g_hash_table_lookup (assembly->method_aux, method);
	orva_loader_unlock ();
	if (!aux || !aux->param_defaults || !aux->param_defaults [pos])
		return NULL;
	*def_type = aux->param_default_types [pos];
	return (const char *) aux->param_defaults [pos];
}
