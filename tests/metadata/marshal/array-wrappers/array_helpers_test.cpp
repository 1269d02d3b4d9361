// The methods an array class's vtable gets from the wrapper layer: the generic array helpers
// behind IList<T> and its relatives, and the typed store of a vector of references.
#include "tests/metadata/runtime/vtable/vtable_doubles.h"

#include "metadata/types/class-setup.h"
#include "metadata/marshal/marshal.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-header.h"
#include "metadata/loader/opcodes.h"
#include "utils/orva-error.h"

#include <thread>
#include <vector>

using namespace vt_tests;

namespace {

// Checks the methods that the marshal layer builds for arrays, casts, unboxing and shared generic
// calls: their kind, info record, signature and IL. A test asks for a wrapper by its key, such as
// an element class or a rank and element size, inspects it and asks again, because equal keys must
// give the same method. The two helpers serve several tests, one making an initialised
// one-dimensional array class and the other walking a wrapper's IL. Wrappers stay cached across
// the tests of the process, so a test about a first request needs keys used nowhere else.
OrvaClass *
vector_of (OrvaClass *element)
{
	OrvaClass *k = orva_array_class_get (element, 1);
	orva_class_init (k);
	return k;
}

// The wrapper's IL decodes instruction by instruction to exactly its length and splits into
// blocks without a verification error.
void
expect_well_formed (OrvaMethod *m)
{
	// A fatal assertion here leaves only this helper; the calling test goes on with its next step.
	OrvaMethodHeader *header = orva_method_get_header (m);
	ASSERT_TRUE (header);
	const guint8 *ip = header->code, *end = header->code + header->code_size;
	while (ip < end) {
		int size = orva_opcode_size (ip, end);
		// A size of zero or less would keep the loop from ever reaching the end, so it stops the
		// walk at once.
		ASSERT_GT (size, 0) << "at " << (ip - header->code);
		ip += size;
	}
	// Equality matters: a last instruction whose operand runs over the end of the code leaves ip
	// beyond end.
	EXPECT_EQ (end, ip);
	OrvaError error;
	orva_error_init (&error);
	OrvaSimpleBasicBlock *bb = orva_basic_block_split (m, &error);
	EXPECT_TRUE (bb);
	EXPECT_TRUE (orva_error_ok (&error));
	if (bb)
		orva_basic_block_free (bb);
}

} // namespace

TEST (ArrayHelpers, VectorsOfReferencesGetTheirVtableWithTypedStoreAndInterfaceHelpers)
{
	NEED_RUNTIME ();
	OrvaClass *strings = vector_of (orva_defaults.string_class);
	ASSERT_EQ (strings->exception_type, 0);
	ASSERT_TRUE (orva_class_vtable (root (), strings));

	// The typed store sits right after the parent's slots.
	int slot = strings->parent->vtable_size;
	// The slot is computed from the parent's vtable size instead of being fixed, so it follows any
	// change in the number of inherited slots.
	OrvaMethod *store = strings->vtable [slot];
	ASSERT_TRUE (store);
	EXPECT_EQ (store->wrapper_type, ORVA_WRAPPER_STELEMREF);
	EXPECT_EQ (orva_marshal_get_wrapper_info (store)->subtype, WRAPPER_SUBTYPE_VIRTUAL_STELEMREF);
	EXPECT_TRUE (store->flags & 0x40);

	// Every other slot is filled; the interface slots hold helpers that call the generic method.
	int helpers = 0;
	for (int i = 0; i < strings->vtable_size; i++) {
		OrvaMethod *m = strings->vtable [i];
		ASSERT_TRUE (m) << "slot " << i;
		// Inherited methods and the typed store carry other wrapper types, so they are checked for
		// presence only.
		if (m->wrapper_type != ORVA_WRAPPER_MANAGED_TO_MANAGED)
			continue;
		OrvaWrapperInfo *info = orva_marshal_get_wrapper_info (m);
		ASSERT_TRUE (info);
		EXPECT_EQ (info->subtype, WRAPPER_SUBTYPE_GENERIC_ARRAY_HELPER);
		OrvaMethodSignature *sig = orva_method_signature (m);
		// The helper itself is not generic although the method it calls is. Its parameter count
		// matches because the array is passed as the receiver on both sides.
		EXPECT_EQ (sig->generic_param_count, 0);
		EXPECT_EQ (sig->param_count, orva_method_signature (info->d1.method)->param_count);
		OrvaMethodHeader *header = orva_method_get_header (m);
		ASSERT_TRUE (header);
		// ldarg for this and each parameter, call, ret
		EXPECT_EQ (header->code [header->code_size - 1], ORVA_CEE_RET);
		// The call takes five bytes, an opcode and a four-byte token, and ret takes one, so the
		// call opcode is six bytes from the end.
		EXPECT_EQ (header->code [header->code_size - 6], ORVA_CEE_CALL);
		helpers++;
	}
	// Without this count the loop would also pass for a vtable that holds no helpers.
	EXPECT_GT (helpers, 5);
}

TEST (ArrayHelpers, TypedStoreKinds)
{
	NEED_RUNTIME ();
	OrvaClass *comparable = orva_class_from_name (orva_defaults.corlib, "System", "IComparable");
	OrvaClass *value_type = orva_class_from_name (orva_defaults.corlib, "System", "ValueType");
	ASSERT_TRUE (comparable && value_type);
	// Element class -> kind: 0 object, 1 sealed class, 2 class, 3 interface, 4 complex.
	struct Case {
		OrvaClass *element;
		int kind;
	} cases [] = {
		{ orva_defaults.object_class, 0 },
		{ orva_defaults.string_class, 1 },
		{ vector_of (orva_defaults.string_class), 1 },
		{ vector_of (orva_defaults.int32_class), 1 },
		{ orva_defaults.exception_class, 2 },
		{ value_type, 2 },
		{ comparable, 3 },
		{ vector_of (orva_defaults.object_class), 4 },
	};
	// Indexed by kind. The cases cover all five kinds, so each entry is set by the time the full
	// list is compared with it.
	OrvaMethod *seen [5] = {};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.element->name);
		// The store is chosen by the element class of the array passed in, so each case is wrapped
		// in one more vector: the string[] case asks for the store of string[][].
		OrvaMethod *m = orva_marshal_get_virtual_stelemref (vector_of (c.element));
		ASSERT_TRUE (m);
		OrvaWrapperInfo *info = orva_marshal_get_wrapper_info (m);
		EXPECT_EQ (WRAPPER_SUBTYPE_VIRTUAL_STELEMREF, info->subtype);
		EXPECT_EQ (c.kind, info->d1.stelemref_kind);
		// One wrapper per kind, shared by every array of that kind.
		if (seen [c.kind]) {
			// Kinds 1 and 2 occur more than once in the table, and those repeats are what tests
			// the sharing.
			EXPECT_EQ (seen [c.kind], m);
		}
		seen [c.kind] = m;
		OrvaMethodSignature *sig = orva_method_signature (m);
		EXPECT_TRUE (sig->hasthis);
		EXPECT_EQ (2, sig->param_count);
		EXPECT_TRUE (m->flags & 0x40);
	}
	int count = 0;
	// The list is in kind order, which lets the index stand for the kind below. The array is the
	// caller's to free; the wrappers stay in the cache.
	OrvaMethod **all = orva_marshal_get_virtual_stelemref_wrappers (&count);
	ASSERT_EQ (5, count);
	for (int k = 0; k < 5; k++)
		EXPECT_EQ (seen [k], all [k]) << k;
	free (all);
}

TEST (ArrayHelpers, TypedStoresAreWellFormed)
{
	NEED_RUNTIME ();
	int count = 0;
	OrvaMethod **all = orva_marshal_get_virtual_stelemref_wrappers (&count);
	for (int k = 0; k < count; k++)
		expect_well_formed (all [k]);
	free (all);
}

TEST (ArrayHelpers, ElementAddressWrappersPerRankAndSize)
{
	NEED_RUNTIME ();
	for (int rank = 1; rank <= 3; rank++) {
		SCOPED_TRACE (rank);
		OrvaMethod *m = orva_marshal_get_array_address (rank, 12);
		ASSERT_TRUE (m);
		EXPECT_STREQ ("ElementAddr", m->name);
		EXPECT_EQ (ORVA_WRAPPER_MANAGED_TO_MANAGED, m->wrapper_type);
		OrvaWrapperInfo *info = orva_marshal_get_wrapper_info (m);
		EXPECT_EQ (WRAPPER_SUBTYPE_ARRAY_ELEMENT_ADDRESS, info->subtype);
		EXPECT_EQ (rank, info->d1.rank);
		EXPECT_EQ (12, info->d2.elem_size);
		OrvaMethodSignature *sig = orva_method_signature (m);
		EXPECT_FALSE (sig->hasthis);
		// The method is static, so the array is an ordinary first argument followed by one index
		// per dimension: rank 3 gives 4 parameters.
		EXPECT_EQ (rank + 1, sig->param_count);
		EXPECT_EQ (ORVA_TYPE_I, sig->ret->type);
		expect_well_formed (m);
		// Shared by every array of the pair, distinct for another size.
		EXPECT_EQ (m, orva_marshal_get_array_address (rank, 12));
		// The element size is part of the cache key, so the same rank with size 4 must not return
		// the wrapper built for 12.
		EXPECT_NE (m, orva_marshal_get_array_address (rank, 4));
	}
}

TEST (ArrayHelpers, ConcurrentFirstRequestsGetOneWrapper)
{
	NEED_RUNTIME ();
	// Pairs no other test asks for, so that the threads race for the first build; more pairs
	// than the cache's first growth step.
	const int threads = 8, pairs = 6;
	// One row per thread, sized before any thread starts, so each worker writes only its own row
	// and no lock is needed. The three extra columns hold the wrappers that are not element
	// address ones.
	std::vector<std::vector<OrvaMethod *>> got (threads, std::vector<OrvaMethod *> (pairs + 3));
	std::vector<std::thread> workers;
	for (int t = 0; t < threads; t++)
		workers.emplace_back ([&got, t] {
			// The rank alternates between 2 and 3 while the size grows from 100 to 105, so all six
			// keys differ: (2, 100), (3, 101), (2, 102) and so on.
			for (int p = 0; p < pairs; p++)
				got [t][p] = orva_marshal_get_array_address (2 + p % 2, 100 + p);
			got [t][pairs] = orva_marshal_get_virtual_stelemref (
			        orva_array_class_get (orva_array_class_get (orva_defaults.string_class, 2), 1));
			got [t][pairs + 1] = orva_marshal_get_castclass_with_cache ();
			got [t][pairs + 2] = orva_marshal_get_isinst_with_cache ();
		});
	// All workers must be done before their rows are read below.
	for (std::thread &w : workers)
		w.join ();
	// Thread 0 is the reference; a wrapper built twice and handed out in both copies would show as
	// a difference between rows.
	for (int t = 1; t < threads; t++)
		for (int p = 0; p < pairs + 3; p++)
			EXPECT_EQ (got [0][p], got [t][p]) << "thread " << t << " pair " << p;
	// A request after the race must find the same wrapper, so what the threads got is also what
	// the cache kept.
	for (int p = 0; p < pairs; p++)
		EXPECT_EQ (got [0][p], orva_marshal_get_array_address (2 + p % 2, 100 + p));
}

TEST (HelperWrappers, EachIsWellFormedWithItsKindAndInfo)
{
	NEED_RUNTIME ();
	OrvaClass *grid = orva_array_class_get (orva_defaults.int32_class, 2);
	orva_class_init (grid);
	// The accessor of a two-dimensional array takes one index per dimension, hence the argument
	// count of 2.
	OrvaMethod *get = orva_class_get_method_from_name (grid, "Get", 2);
	OrvaMethod *to_string = orva_class_get_method_from_name (orva_defaults.int32_class, "ToString", 0);
	ASSERT_TRUE (get && to_string);
	struct Case {
		const char *what;
		// All wrappers are requested while this table is initialised, before the first check runs,
		// so the loop only inspects finished methods.
		OrvaMethod *m;
		int wrapper_type, subtype; // subtype -1: no info record
	} cases [] = {
		{ "castclass with cache", orva_marshal_get_castclass_with_cache (), ORVA_WRAPPER_CASTCLASS,
		        WRAPPER_SUBTYPE_CASTCLASS_WITH_CACHE },
		{ "isinst with cache", orva_marshal_get_isinst_with_cache (), ORVA_WRAPPER_CASTCLASS, WRAPPER_SUBTYPE_ISINST_WITH_CACHE },
		{ "isinst of a class", orva_marshal_get_isinst (orva_defaults.string_class), ORVA_WRAPPER_ISINST, -1 },
		{ "castclass of a class", orva_marshal_get_castclass (orva_defaults.string_class), ORVA_WRAPPER_CASTCLASS,
		        WRAPPER_SUBTYPE_NONE },
		{ "stelemref", orva_marshal_get_stelemref (), ORVA_WRAPPER_STELEMREF, WRAPPER_SUBTYPE_NONE },
		{ "unbox", orva_marshal_get_unbox_wrapper (to_string), ORVA_WRAPPER_UNBOX, -1 },
		{ "array accessor", orva_marshal_get_array_accessor_wrapper (get), ORVA_WRAPPER_UNKNOWN, WRAPPER_SUBTYPE_ARRAY_ACCESSOR },
		{ "gsharedvt in", orva_marshal_get_gsharedvt_in_wrapper (), ORVA_WRAPPER_UNKNOWN, WRAPPER_SUBTYPE_GSHAREDVT_IN },
		{ "gsharedvt out", orva_marshal_get_gsharedvt_out_wrapper (), ORVA_WRAPPER_UNKNOWN, WRAPPER_SUBTYPE_GSHAREDVT_OUT },
		{ "element address, rank 3", orva_marshal_get_array_address (3, 8), ORVA_WRAPPER_MANAGED_TO_MANAGED,
		        WRAPPER_SUBTYPE_ARRAY_ELEMENT_ADDRESS },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.what);
		ASSERT_TRUE (c.m);
		EXPECT_EQ (c.wrapper_type, c.m->wrapper_type);
		// Rows marked -1 skip the info check, but their wrapper type and IL are still verified.
		if (c.subtype >= 0) {
			OrvaWrapperInfo *info = orva_marshal_get_wrapper_info (c.m);
			ASSERT_TRUE (info);
			EXPECT_EQ (c.subtype, info->subtype);
		}
		expect_well_formed (c.m);
	}
	// Cached per key: the same wrapper again, another for another key.
	EXPECT_EQ (orva_marshal_get_isinst (orva_defaults.string_class), orva_marshal_get_isinst (orva_defaults.string_class));
	// The tested class is the cache key here, so string and object each need a wrapper of their
	// own.
	EXPECT_NE (orva_marshal_get_isinst (orva_defaults.string_class), orva_marshal_get_isinst (orva_defaults.object_class));
	EXPECT_EQ (orva_marshal_get_unbox_wrapper (to_string), orva_marshal_get_unbox_wrapper (to_string));
	// The info record leads from the wrapper back to the accessor it was made for.
	EXPECT_EQ (orva_marshal_get_wrapper_info (orva_marshal_get_array_accessor_wrapper (get))->d1.method, get);
	// The unbox wrapper keeps the method's signature, receiver included.
	OrvaMethodSignature *sig = orva_method_signature (orva_marshal_get_unbox_wrapper (to_string));
	EXPECT_TRUE (sig->hasthis);
	EXPECT_EQ (0, sig->param_count);
}
