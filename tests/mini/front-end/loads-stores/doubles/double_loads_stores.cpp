// Doubles for the third front-end family; see loads_stores_doubles.h.
#include "tests/mini/front-end/loads-stores/doubles/loads_stores_doubles.h"

#include <stdlib.h>
#include <string.h>

#include "metadata/types/custom-attrs.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/object.h"
#include "metadata/marshal/marshal.h"
#include "metadata/types/member-loader.h"
#include "mini/ir/jit-core.h"
#include "mini/driver/jit-startup.h"

#include "tests/mini/translator_harness.h"

// Replaces runtime services the front end calls with versions that answer from the one
// LoadsStoresWorld held here, or with a constant. Most arguments are ignored, so an answer such as
// has_declsec holds for whichever method is asked about. The world lasts as long as the process,
// and settings carry over until f3_reset puts the defaults back; a test therefore resets first,
// sets fields next and translates last. The thread-local doubles share one key-to-offset formula,
// and f3_register_helpers adds the helpers that are called by address.
LoadsStoresWorld &
f3 ()
{
	static LoadsStoresWorld w;
	return w;
}

void
f3_reset ()
{
	// Assigns over the same object, so references from f3 () stay valid, but field pointers handed
	// out by orva_class_get_fields do not.
	f3 () = LoadsStoresWorld ();
}

// Class loading by token: unknown tokens do not load.
extern "C" OrvaClass *
orva_class_get_full (OrvaImage *, guint32 type_token, OrvaGenericContext *)
{
	auto it = f3 ().classes_by_token.find (type_token);
	return it == f3 ().classes_by_token.end () ? nullptr : it->second;
}

extern "C" gpointer
orva_method_get_wrapper_data (OrvaMethod *, guint32 id)
{
	// The wrapper data id is looked up as a class token, so both lookups share one map and a test
	// must not use the same number for two classes.
	return orva_class_get_full (nullptr, id, nullptr);
}

extern "C" OrvaClass *
orva_class_inflate_generic_class (OrvaClass *gklass, OrvaGenericContext *)
{
	// No inflation takes place: the open class stands for each of its instances.
	return gklass;
}

extern "C" gboolean
orva_class_init (OrvaClass *)
{
	return TRUE;
}

extern "C" OrvaClassField *
orva_class_get_fields (OrvaClass *klass, gpointer *iter)
{
	auto it = f3 ().fields.find (klass);
	if (it == f3 ().fields.end ())
		return nullptr;
	// The iterator holds the index of the next field, cast to a pointer, and must start as null.
	// With two fields, the calls return elements 0 and 1 and then null, leaving the iterator at 2.
	// The results point into the vector, which must not grow during a walk.
	size_t i = (size_t) *iter;
	if (i >= it->second.size ())
		return nullptr;
	*iter = (gpointer) (i + 1);
	return &it->second [i];
}

extern "C" gint32
orva_class_native_size (OrvaClass *klass, guint32 *align)
{
	// Native and managed layouts have the same size here, so a test cannot tell the two apart by
	// size.
	return orva_class_value_size (klass, align);
}

// Constants of the tests live as long as the process.
extern "C" gpointer
orva_domain_alloc (OrvaDomain *, guint size)
{
	// calloc may return null for zero bytes, so an empty request gets one byte. The memory starts
	// zeroed.
	return calloc (1, size ? size : 1);
}

// Security (the mode's double lives in mode/: other binaries have one already).
extern "C" OrvaSecurityManager *
orva_security_manager_get_methods (void)
{
	return f3 ().secman;
}

extern "C" gboolean
orva_method_has_declsec (OrvaMethod *)
{
	return f3 ().has_declsec;
}

extern "C" gboolean
orva_declsec_get_demands (OrvaMethod *, OrvaDeclSecurityActions *demands)
{
	*demands = f3 ().demands;
	// The demands are copied out before this test, so the caller's struct is overwritten even when
	// the answer is FALSE. One non-null blob of the three is enough for TRUE.
	return f3 ().demands.demand.blob || f3 ().demands.noncasdemand.blob || f3 ().demands.demandchoice.blob;
}

extern "C" guint32
orva_declsec_linkdemand (OrvaDomain *, OrvaMethod *, OrvaMethod *)
{
	return f3 ().linkdemand_result;
}

extern "C" gboolean
orva_security_core_clr_is_platform_image (OrvaImage *)
{
	return f3 ().platform_image;
}

extern "C" OrvaMethod *
orva_marshal_method_from_wrapper (OrvaMethod *)
{
	return f3 ().wrapped;
}

extern "C" OrvaCustomAttrInfo *
orva_custom_attrs_from_class (OrvaClass *)
{
	// Null stands for no attributes at all.
	return nullptr;
}

extern "C" OrvaCustomAttrInfo *
orva_custom_attrs_from_method (OrvaMethod *)
{
	return nullptr;
}

extern "C" gboolean
orva_custom_attrs_has_attr (OrvaCustomAttrInfo *, OrvaClass *)
{
	return FALSE;
}

// Exceptions are only embedded: any distinct address will do.
static OrvaException security_exception, method_access_exception;
OrvaException *
orva_get_exception_security (void)
{
	return &security_exception;
}

OrvaException *
orva_get_exception_method_access (void)
{
	return &method_access_exception;
}

// Generic sharing.
extern "C" gboolean
orva_method_is_generic_sharable (OrvaMethod *, gboolean)
{
	return f3 ().method_sharable;
}

extern "C" gboolean
orva_class_generic_sharing_enabled (OrvaClass *)
{
	return f3 ().sharing_enabled;
}

extern "C" gboolean
orva_generic_context_is_sharable (OrvaGenericContext *, gboolean)
{
	return f3 ().context_sharable;
}

// Debugger and profiler.
extern "C" int
orva_debugger_method_has_breakpoint (OrvaMethod *)
{
	return f3 ().breakpoint_id;
}

extern "C" void
orva_debugger_agent_user_break (void)
{
}

// Only the address matters to the entry test, which compares it with the target of the emitted
// call.
extern "C" void
orva_profiler_method_enter (OrvaMethod *)
{
}

// Thread-local reads: a get of a fixed offset per key, when the test allows it.
static OrvaInst *
tls_get (OrvaCompile *cfg, int key)
{
	OrvaInst *ins = inst_new (cfg, OP_TLS_GET);
	// Key 3 gives 0x100 + 12 = 0x10C and key 8 gives 0x120. mini_get_tls_offset must use the same
	// formula, or reads and writes of one key would name different slots.
	ins->inst_c0 = 0x100 + 4 * key;
	ins->dreg = orva_alloc_preg (cfg);
	ins->type = STACK_PTR;
	return ins;
}

gboolean
mini_tls_get_supported (OrvaCompile *, int key)
{
	// Key 3 is the LMF slot; other keys are refused whatever the test sets.
	return key == 3 && f3 ().tls_lmf;
}

OrvaInst *
orva_get_lmf_intrinsic (OrvaCompile *cfg)
{
	// Null tells the caller that there is no intrinsic, which sends the entry code to another way
	// of finding the LMF.
	return f3 ().lmf_intrinsic ? tls_get (cfg, 3) : nullptr;
}

OrvaInst *
orva_get_lmf_addr_intrinsic (OrvaCompile *cfg)
{
	return f3 ().lmf_addr_intrinsic ? tls_get (cfg, 8) : nullptr;
}

OrvaInst *
orva_get_domain_intrinsic (OrvaCompile *cfg)
{
	return f3 ().domain_intrinsic ? tls_get (cfg, 2) : nullptr;
}

gint32
mini_get_tls_offset (int key)
{
	return 0x100 + 4 * key;
}

void
f3_register_helpers ()
{
	// The common helpers go in first. The last two arguments of each line below describe the
	// signature: whether a value is returned, and how many parameters there are.
	harness_register_helpers ();
	harness_register_helper ("orva_profiler_method_leave", (gconstpointer) orva_profiler_method_leave, false, 1);
	harness_register_helper ("orva_get_lmf_addr", (gconstpointer) orva_get_lmf_addr, true, 0);
	harness_register_helper ("orva_domain_get", (gconstpointer) orva_domain_get, true, 0);
	harness_register_helper ("orva_value_copy", (gconstpointer) orva_value_copy, false, 3);
	harness_register_helper ("orva_gc_wbarrier_value_copy_bitmap", (gconstpointer) orva_gc_wbarrier_value_copy_bitmap, false, 4);
}
