/*
 * x86-call-conv.cpp: turns a signature into an OrvaCallInfo, the one record from which the
 * caller's pushes, the callee's frame, the epilog's pops and the tail-call check are derived,
 * so that caller and callee always agree.
 *
 * Managed arguments are pushed right to left and popped by the caller; the callee pops a hidden
 * return-buffer address. Native structure returns follow gcc's i386 rule (hidden pointer, callee
 * pops 4) unless orva_x86_native_struct_ret_in_regs asks for the register forms.
 */
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/type-info.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/exec/shared-generics.h"
#include "orvaeg/orvaeg-string.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/native-types.h"
#include "metadata/marshal/marshal.h"

extern "C" {
gint32 orva_do_x86_stack_align = 1;
gint32 orva_x86_native_struct_ret_in_regs = 0;
}

/* thiscall passes its first register-sized argument in ECX; X86_NREG ends the table. */
static const guint32 thiscall_param_regs [] = { X86_ECX, X86_NREG };

static inline guint32
align_up (guint32 v, guint32 a)
{
	return (v + a - 1) & ~(a - 1);
}

/* The type as code generation sees it: enumerations become their base type. */
static OrvaType *
underlying_type (OrvaType *t)
{
	if (t->byref)
		return t;
	OrvaType *u = orva_type_get_underlying_type (mini_native_type_replace_type (t));
	return u ? u : t;
}

static gboolean
is_valuetype_inst (OrvaType *t)
{
	return t->type == ORVA_TYPE_GENERICINST && t->data.generic_class->container_class->valuetype;
}

/* Whether the (reduced) type is passed and returned as a structure. */
static gboolean
is_struct_type (OrvaType *t)
{
	if (t->byref)
		return FALSE;
	return t->type == ORVA_TYPE_VALUETYPE || t->type == ORVA_TYPE_TYPEDBYREF || is_valuetype_inst (t);
}

static OrvaClass *
struct_class (OrvaType *t)
{
	if (t->type == ORVA_TYPE_GENERICINST)
		return orva_class_from_orva_type (t);
	if (t->type == ORVA_TYPE_TYPEDBYREF)
		return orva_defaults.typed_reference_class;
	return t->data.klass;
}

/* Bytes a value of the type takes in an argument area (native layout for native signatures). */
static guint32
stack_size_of (OrvaType *t, gboolean pinvoke)
{
	guint32 align;
	/* open types appear only in shared code, whose type parameters are references */
	return (guint32) mini_type_stack_size_full (NULL, t, &align, pinvoke);
}

/* Bytes of the structure itself, without the argument area's rounding. */
static guint32
exact_struct_size (OrvaType *t, gboolean pinvoke)
{
	if (t->type == ORVA_TYPE_TYPEDBYREF)
		return 12;
	OrvaClass *klass = struct_class (t);
	if (pinvoke)
		return (guint32) orva_class_native_size (klass, NULL);
	guint32 align;
	return (guint32) orva_class_value_size (klass, &align);
}

/* The only instance field of a class, or NULL when it has none or several. */
static OrvaClassField *
single_instance_field (OrvaClass *klass)
{
	OrvaClassField *found = NULL;
	int n = klass->field.count;
	for (int i = 0; i < n; i++) {
		OrvaClassField *f = &klass->fields [i];
		if (f->type->attrs & FIELD_ATTRIBUTE_STATIC)
			continue;
		if (found)
			return NULL;
		found = f;
	}
	return found;
}

struct Placer {
	guint32 stack_size;
	guint32 gr;
	const guint32 *param_regs;
};

static void
add_general (Placer *p, OrvaArgPlace *place)
{
	place->stack_offset = (gint16) p->stack_size;
	if (p->param_regs && p->param_regs [p->gr] != X86_NREG) {
		place->storage = ArgInIntReg;
		place->reg = (gint8) p->param_regs [p->gr];
		p->gr++;
	} else {
		place->storage = ArgOnStack;
		place->stack_words = 1;
		p->stack_size += 4;
	}
}

static void
add_on_stack (Placer *p, OrvaArgPlace *place, guint32 size)
{
	place->stack_offset = (gint16) p->stack_size;
	place->storage = ArgOnStack;
	guint32 rounded = align_up (size, 4);
	place->stack_words = rounded / 4;
	p->stack_size += rounded;
}

static void
add_valuetype (OrvaMethodSignature *sig, OrvaArgPlace *place, OrvaType *type, gboolean is_return, Placer *p)
{
	guint32 size = stack_size_of (type, sig->pinvoke);

	if (is_return && sig->pinvoke && orva_x86_native_struct_ret_in_regs) {
		place->part_storage [0] = place->part_storage [1] = ArgNoValue;
		OrvaClass *klass = struct_class (type);
		guint32 native_size = (guint32) orva_class_native_size (klass, NULL);
		OrvaClassField *only = single_instance_field (klass);
		int ftype = only && !only->type->byref ? only->type->type : -1;
		if (ftype == ORVA_TYPE_R8 && native_size == 8) {
			place->storage = ArgStructInRegs;
			place->part_storage [0] = ArgOnX87Double;
			return;
		}
		if (ftype == ORVA_TYPE_R4 && native_size == 4) {
			place->storage = ArgStructInRegs;
			place->part_storage [0] = ArgOnX87Single;
			return;
		}
		if (native_size == 1 || native_size == 2 || native_size == 4 || native_size == 8) {
			place->storage = ArgStructInRegs;
			place->part_storage [0] = ArgInIntReg;
			place->part_regs [0] = X86_EAX;
			if (native_size == 8) {
				place->part_storage [1] = ArgInIntReg;
				place->part_regs [1] = X86_EDX;
			}
			return;
		}
	}

	if (!p->param_regs || p->param_regs [p->gr] == X86_NREG || is_return) {
		add_on_stack (p, place, size);
		return;
	}

	/* A thiscall register is free: only a structure of 1, 2 or 4 bytes fits ECX (gcc's rule);
	 * anything else goes on the stack and leaves ECX unused. */
	guint32 exact = exact_struct_size (type, sig->pinvoke);
	if (exact != 1 && exact != 2 && exact != 4) {
		add_on_stack (p, place, size);
		return;
	}
	place->storage = ArgStructInRegs;
	place->reg = (gint8) p->param_regs [p->gr];
	place->stack_offset = (gint16) p->stack_size;
	p->gr++;
}

static void
add_vret_address (OrvaCallInfo *cinfo, Placer *p, guint32 position)
{
	cinfo->vret_slot_offset = p->stack_size;
	cinfo->ret_info.stack_offset = (gint16) p->stack_size;
	cinfo->ret_info.storage = ArgOnStack;
	cinfo->ret_info.stack_words = 1;
	p->stack_size += 4;
	cinfo->vret_arg_position = position;
}

static gboolean
is_managed_vararg (OrvaMethodSignature *sig)
{
	return sig->call_convention == ORVA_CALL_VARARG && !sig->pinvoke;
}

/* Element types the convention cannot place as a parameter. */
static gboolean
is_unplaceable_param (int t)
{
	return t < ORVA_TYPE_BOOLEAN || t > 0x1e || t == ORVA_TYPE_BYREF || t == 0x17 || t == 0x1a;
}

extern "C" OrvaCallInfo *
get_call_info_internal (gpointer gsctx, OrvaCallInfo *cinfo, OrvaMethodSignature *sig, char **error_message)
{
	(void) gsctx;
	if (error_message)
		*error_message = NULL;
	int n = sig->hasthis + sig->param_count;
	Placer p = { 0, 0, NULL };
	if (sig->pinvoke && sig->call_convention == ORVA_CALL_THISCALL)
		p.param_regs = thiscall_param_regs;

	cinfo->arg_count = (guint32) n;

	/* Return value; a structure's own size never counts in the argument area. */
	Placer ret_placer = { 0, 0, NULL };
	OrvaType *ret_type = underlying_type (sig->ret);
	/* A managed pointer, whatever it points at, comes back in EAX. */
	if (ret_type->byref) {
		cinfo->ret_info.storage = ArgInIntReg;
		cinfo->ret_info.reg = X86_EAX;
	} else
		switch (ret_type->type) {
		case ORVA_TYPE_VOID:
			cinfo->ret_info.storage = ArgNoValue;
			break;
		case ORVA_TYPE_I8:
		case ORVA_TYPE_U8:
			cinfo->ret_info.storage = ArgInIntReg;
			cinfo->ret_info.reg = X86_EAX;
			cinfo->ret_info.is_reg_pair = TRUE;
			break;
		case ORVA_TYPE_R4:
			cinfo->ret_info.storage = ArgOnX87Single;
			break;
		case ORVA_TYPE_R8:
			cinfo->ret_info.storage = ArgOnX87Double;
			break;
		case ORVA_TYPE_VALUETYPE:
		case ORVA_TYPE_TYPEDBYREF:
			add_valuetype (sig, &cinfo->ret_info, ret_type, TRUE, &ret_placer);
			if (cinfo->ret_info.storage == ArgOnStack)
				cinfo->vret_by_ref = TRUE;
			break;
		case ORVA_TYPE_GENERICINST:
			if (is_valuetype_inst (ret_type)) {
				add_valuetype (sig, &cinfo->ret_info, ret_type, TRUE, &ret_placer);
				if (cinfo->ret_info.storage == ArgOnStack)
					cinfo->vret_by_ref = TRUE;
			} else {
				cinfo->ret_info.storage = ArgInIntReg;
				cinfo->ret_info.reg = X86_EAX;
			}
			break;
		case ORVA_TYPE_VAR:
		case ORVA_TYPE_MVAR:
			/* Only reference types are shared: a type parameter of shared code is an object. */
			cinfo->ret_info.storage = ArgInIntReg;
			cinfo->ret_info.reg = X86_EAX;
			break;
		default:
			if (ret_type->type == ORVA_TYPE_END || ret_type->type == 0x17 || ret_type->type == 0x1a ||
			        ret_type->type > 0x1e) {
				if (error_message)
					*error_message = orvaeg_g_strdup_printf ("Can't handle as return value 0x%x", ret_type->type);
				return NULL;
			}
			cinfo->ret_info.storage = ArgInIntReg;
			cinfo->ret_info.reg = X86_EAX;
			break;
		}

	/* Hidden return address and this. */
	int pstart = 0;
	if (cinfo->vret_by_ref && !sig->pinvoke &&
	        (sig->hasthis || (sig->param_count > 0 && orva_type_is_reference (underlying_type (sig->params [0]))))) {
		if (sig->hasthis) {
			add_general (&p, &cinfo->arg_infos [0]);
		} else {
			add_general (&p, &cinfo->arg_infos [0]);
			pstart = 1;
		}
		add_vret_address (cinfo, &p, 1);
	} else {
		if (sig->hasthis)
			add_general (&p, &cinfo->arg_infos [0]);
		if (cinfo->vret_by_ref)
			add_vret_address (cinfo, &p, 0);
	}

	if (is_managed_vararg (sig) && n == 0)
		add_general (&p, &cinfo->sig_cookie);

	for (int i = pstart; i < sig->param_count; i++) {
		OrvaArgPlace *place = &cinfo->arg_infos [sig->hasthis + i];
		if (is_managed_vararg (sig) && i == sig->sentinelpos)
			add_general (&p, &cinfo->sig_cookie);

		/* thiscall: only the first parameter may use ECX, and only when it fits. */
		gboolean first_thiscall_param = p.param_regs && i == 0 && !sig->hasthis;
		guint32 gr_before = p.gr;

		OrvaType *orig = sig->params [i];
		if (orig->byref) {
			add_general (&p, place);
		} else {
			OrvaType *ptype = underlying_type (orig);
			switch (ptype->type) {
			case ORVA_TYPE_I8:
			case ORVA_TYPE_U8:
			case ORVA_TYPE_R8:
				add_on_stack (&p, place, 8);
				break;
			case ORVA_TYPE_R4:
				add_on_stack (&p, place, 4);
				break;
			case ORVA_TYPE_VALUETYPE:
			case ORVA_TYPE_TYPEDBYREF:
				add_valuetype (sig, place, ptype, FALSE, &p);
				break;
			case ORVA_TYPE_GENERICINST:
				if (is_valuetype_inst (ptype))
					add_valuetype (sig, place, ptype, FALSE, &p);
				else
					add_general (&p, place);
				break;
			case ORVA_TYPE_VAR:
			case ORVA_TYPE_MVAR:
				add_general (&p, place);
				break;
			default:
				if (is_unplaceable_param (ptype->type)) {
					if (error_message)
						*error_message = orvaeg_g_strdup_printf ("unexpected type 0x%x", ptype->type);
					return NULL;
				}
				add_general (&p, place);
				break;
			}
		}
		if (first_thiscall_param && p.gr == gr_before)
			p.param_regs = NULL;
	}

	if (is_managed_vararg (sig) && n > 0 && sig->sentinelpos == sig->param_count)
		add_general (&p, &cinfo->sig_cookie);

	if (orva_do_x86_stack_align && (p.stack_size % 16) != 0) {
		cinfo->needs_align_pad = TRUE;
		cinfo->align_pad = 16 - (p.stack_size % 16);
		p.stack_size += cinfo->align_pad;
	}

	cinfo->callee_pop_size = cinfo->vret_by_ref ? 4 : 0;
	cinfo->stack_size = p.stack_size;
	cinfo->int_regs_used = p.gr;
	cinfo->float_regs_used = 0;
	return cinfo;
}

extern "C" OrvaCallInfo *
orva_x86_get_call_info (OrvaCompile *cfg, OrvaMemPool *mp, OrvaMethodSignature *sig)
{
	size_t size = ORVA_CALL_INFO_SIZE (sig);
	OrvaCallInfo *cinfo = (OrvaCallInfo *) (mp ? orva_mempool_alloc0 (mp, (guint) size) : orvaeg_malloc0 (size));
	char *message = NULL;
	if (get_call_info_internal (cfg ? cfg->generic_sharing_context : NULL, cinfo, sig, &message))
		return cinfo;
	if (!mp)
		orvaeg_g_free (cinfo);
	if (cfg) {
		/* The first failure of a compilation is the one reported. */
		if (!cfg->exception_type) {
			cfg->exception_type = ORVA_EXCEPTION_INVALID_PROGRAM;
			orvaeg_g_free (cfg->exception_message);
			cfg->exception_message = message;
			message = NULL;
		}
	}
	orvaeg_g_free (message);
	return NULL;
}

extern "C" int
orva_arch_get_argument_info (OrvaMethodSignature *csig, int param_count, OrvaJitArgumentInfo *arg_info)
{
	size_t size = ORVA_CALL_INFO_SIZE (csig);
	OrvaCallInfo *cinfo = (OrvaCallInfo *) alloca (size);
	memset (cinfo, 0, size);
	if (!get_call_info_internal (NULL, cinfo, csig, NULL))
		return -1;

	guint32 frame_size = 0;
	guint32 offset = 8;
	arg_info [0].offset = (guint16) offset;
	if (cinfo->vret_by_ref && cinfo->vret_arg_position == 0) {
		frame_size += 4;
		offset += 4;
	}
	if (csig->hasthis) {
		frame_size += 4;
		offset += 4;
	}
	if (cinfo->vret_by_ref && cinfo->vret_arg_position == 1 && csig->hasthis) {
		frame_size += 4;
		offset += 4;
	}
	arg_info [0].size = (guint16) frame_size;

	for (int k = 0; k < param_count; k++) {
		guint32 size_k = stack_size_of (csig->params [k], csig->pinvoke);
		arg_info [k + 1].size = (guint16) size_k;
		arg_info [k + 1].offset = (guint16) offset;
		arg_info [k + 1].pad = 0;
		frame_size += size_k;
		offset += size_k;
		if (k == 0 && cinfo->vret_by_ref && cinfo->vret_arg_position == 1 && !csig->hasthis) {
			frame_size += 4;
			offset += 4;
		}
	}

	guint32 align = 4;
	if (orva_do_x86_stack_align && csig->call_convention != ORVA_CALL_STDCALL &&
	        !(csig->pinvoke && csig->call_convention == ORVA_CALL_THISCALL))
		align = 16;
	guint32 pad = (align - frame_size % align) % align;
	arg_info [param_count].pad = (guint8) pad;
	return (int) (frame_size + pad);
}

extern "C" gboolean
orva_arch_tail_call_supported (OrvaCompile *cfg, OrvaMethodSignature *caller_sig, OrvaMethodSignature *callee_sig)
{
	/* Without full AOT there is no way to patch the tail call's target later. */
	if (cfg->compile_aot)
		return FALSE;
	OrvaCallInfo *caller = orva_x86_get_call_info (NULL, NULL, caller_sig);
	OrvaCallInfo *callee = orva_x86_get_call_info (NULL, NULL, callee_sig);
	gboolean res = caller && callee && caller->stack_size >= callee->stack_size;
	if (res && is_struct_type (underlying_type (callee_sig->ret)))
		res = callee->ret_info.storage == ArgStructInRegs;
	orvaeg_g_free (caller);
	orvaeg_g_free (callee);
	return res;
}

extern "C" int
orva_x86_get_this_arg_offset (gpointer gsctx, OrvaMethodSignature *sig)
{
	(void) gsctx;
	(void) sig;
	return 0;
}

extern "C" gpointer
orva_arch_get_this_arg_from_call (guint32 *regs, guint8 *code)
{
	(void) code;
	guint32 esp = regs [X86_ESP];
	return *(gpointer *) (gsize) esp;
}
