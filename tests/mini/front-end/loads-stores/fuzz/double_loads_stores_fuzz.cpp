// For the translator fuzz target, which links the front end without the JIT core, the
// collector and the object model: the services the third front-end family reaches there.
#include <stdlib.h>

#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/object.h"
#include "mini/driver/jit-startup.h"
#include "mini/ir/stack-slots.h"
#include "tests/mini/front-end/arithmetic-branches/doubles/front_end_doubles.h"
#include "tests/mini/front-end/loads-stores/doubles/loads_stores_doubles.h"
#include "tests/mini/double_gc_cards.h"
#include "tests/mini/translator_harness.h"

TestCardTable test_card_table;

// Both out parameters are written before the null return, so a caller that reads the shift or the
// mask first finds zeros and not stale stack contents. Neither pointer may be null.
guint8 *
orva_gc_get_card_table (int *shift_bits, gpointer *card_mask)
{
	*shift_bits = 0;
	*card_mask = nullptr;
	return nullptr;
}

guint8 *
orva_gc_get_nursery (int *shift_bits, size_t *size)
{
	*shift_bits = 0;
	*size = 0;
	return nullptr;
}

void *
orva_gc_get_write_barrier (void)
{
	return nullptr;
}

// Copies nothing and marks nothing: the destination keeps its old bytes.
void
orva_gc_wbarrier_value_copy_bitmap (gpointer, gpointer, int, unsigned)
{
}

void
orva_value_copy (gpointer, gpointer, OrvaClass *)
{
}

void
orva_class_compute_gc_descriptor (OrvaClass *)
{
}

OrvaDomain *
orva_domain_get (void)
{
	return nullptr;
}

OrvaLMF **
orva_get_lmf_addr (void)
{
	return nullptr;
}

// Picks the load whose width and sign extension match the type as it lies in memory. The compile
// argument is ignored.
int
orva_type_to_load_membase (OrvaCompile *, OrvaType *type)
{
	// Must come before the switch, since type->type describes what a byref points to: a byref to
	// int32 holds an address and needs the pointer-sized load, not OP_LOADI4_MEMBASE.
	if (type->byref)
		return OP_LOAD_MEMBASE;
	switch (type->type) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_U1: return OP_LOADU1_MEMBASE;
	case ORVA_TYPE_I1: return OP_LOADI1_MEMBASE;
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_U2: return OP_LOADU2_MEMBASE;
	case ORVA_TYPE_I2: return OP_LOADI2_MEMBASE;
	case ORVA_TYPE_I4: return OP_LOADI4_MEMBASE;
	case ORVA_TYPE_U4: return OP_LOADU4_MEMBASE;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8: return OP_LOADI8_MEMBASE;
	case ORVA_TYPE_R4: return OP_LOADR4_MEMBASE;
	case ORVA_TYPE_R8: return OP_LOADR8_MEMBASE;
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_TYPEDBYREF: return OP_LOADV_MEMBASE;
	// Whatever is not listed, object references among it, is loaded as one pointer-sized word; no
	// type is rejected here.
	default: return OP_LOAD_MEMBASE;
	}
}

OrvaGenericContext *
orva_class_get_context (OrvaClass *)
{
	return nullptr;
}

// Classes the fuzz inputs can name (tokens 0x02000001 to 0x02000003), and the class library's
// copy and fill methods that large copies call.
static OrvaMethod *
library_method (const char *name)
{
	// The parameter types trail the structure, so the block has room for three pointers after it.
	// calloc leaves the fields not set below at zero.
	OrvaMethodSignature *sig = (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature) + 3 * sizeof (OrvaType *));
	sig->ret = &orva_defaults.void_class->byval_arg;
	sig->param_count = 3;
	for (int i = 0; i < 3; ++i)
		sig->params [i] = &orva_defaults.int_class->byval_arg;
	// Sized for OrvaMethodInflated although it is used as an OrvaMethod, so code that looks at it
	// as an inflated method still reads zeroed memory inside the block.
	OrvaMethod *m = (OrvaMethod *) calloc (1, sizeof (OrvaMethodInflated));
	m->klass = orva_defaults.string_class;
	m->name = name;
	m->signature = sig;
	m->flags = 0x0010;
	return m;
}

// The constructor of this static object fills the tables before main runs, so they are ready for
// the first input. The methods and signatures it allocates are kept for the life of the process.
static struct FuzzWorld {
	FuzzWorld ()
	{
		// Comes first because the lines below use orva_defaults and create classes.
		harness_init_classes ();
		OrvaClass *small = harness_class ("Fuzz", "S8", true);
		OrvaClass *large = harness_class ("Fuzz", "S24", true);
		OrvaClass *ref = harness_class ("Fuzz", "C", false);
		// Sizes for the two value types: 8 and 24 bytes, two and six 4-byte words. The reference
		// class gets no entry.
		test_value_sizes () [small] = 8;
		test_value_sizes () [large] = 24;
		f3 ().classes_by_token [0x02000001] = small;
		f3 ().classes_by_token [0x02000002] = large;
		f3 ().classes_by_token [0x02000003] = ref;
		for (const char *name : { "memcpy", "memset" })
			test_methods_by_name () [{ orva_defaults.string_class, name }] = library_method (name);
	}
} fuzz_world;
