/*
 * class-defaults.cpp: the core library's well-known classes, looked up once at start-up, and
 * the dump of the record offsets that generated code depends on.
 */
#include <stdio.h>
#include <stdlib.h>

#include "metadata/loader/assembly.h"
#include "metadata/loader/loader.h"
#include "metadata/types/class-internals.h"
#include "metadata/loader/image.h"
#include "metadata/loader/metadata-internals.h"

extern "C" {
// Zero until orva_defaults_init runs, so the accessors below return NULL before that. The fields
// are written by offset in look_up, not by name.
OrvaDefaults orva_defaults;
}

namespace {

// Decides what look_up does when the core library lacks the class: REQUIRED reports a failed
// assertion, OPTIONAL leaves the field NULL for its users to test, and INTERNAL_THREAD prints
// which core library was loaded and ends the process with status 1.
enum Need {
	REQUIRED,
	OPTIONAL,
	INTERNAL_THREAD
};

// One row of the lookup tables: where to store the class, what to look for, and how serious its
// absence is. The field's name is kept as text because the assertion message has to quote it.
struct WellKnown {
	size_t offset; /* of the field in OrvaDefaults */
	const char *field;
	const char *name_space, *name;
	Need need;
};

// Takes the field once and derives both its offset and its text from it, so the place written and
// the name reported cannot drift apart. A misspelt field fails to compile, while a misspelt class
// name shows up only when the lookup runs.
#define WK(field, ns, name, need) \
	{ \
		offsetof (OrvaDefaults, field), #field, ns, name, need \
	}

/* In the order they are looked up, which is not quite the record's. */
const WellKnown first_group [] = {
	WK (object_class, "System", "Object", REQUIRED),
	WK (void_class, "System", "Void", REQUIRED),
	WK (boolean_class, "System", "Boolean", REQUIRED),
	WK (byte_class, "System", "Byte", REQUIRED),
	WK (sbyte_class, "System", "SByte", REQUIRED),
	WK (int16_class, "System", "Int16", REQUIRED),
	WK (uint16_class, "System", "UInt16", REQUIRED),
	WK (int32_class, "System", "Int32", REQUIRED),
	WK (uint32_class, "System", "UInt32", REQUIRED),
	WK (uint_class, "System", "UIntPtr", REQUIRED),
	WK (int_class, "System", "IntPtr", REQUIRED),
	WK (int64_class, "System", "Int64", REQUIRED),
	WK (uint64_class, "System", "UInt64", REQUIRED),
	WK (single_class, "System", "Single", REQUIRED),
	WK (double_class, "System", "Double", REQUIRED),
	WK (char_class, "System", "Char", REQUIRED),
	WK (string_class, "System", "String", REQUIRED),
	WK (enum_class, "System", "Enum", REQUIRED),
	WK (array_class, "System", "Array", REQUIRED),
	WK (delegate_class, "System", "Delegate", REQUIRED),
	WK (multicastdelegate_class, "System", "MulticastDelegate", REQUIRED),
	WK (asyncresult_class, "System.Runtime.Remoting.Messaging", "AsyncResult", REQUIRED),
	WK (manualresetevent_class, "System.Threading", "ManualResetEvent", REQUIRED),
	WK (typehandle_class, "System", "RuntimeTypeHandle", REQUIRED),
	WK (methodhandle_class, "System", "RuntimeMethodHandle", REQUIRED),
	WK (fieldhandle_class, "System", "RuntimeFieldHandle", REQUIRED),
	WK (systemtype_class, "System", "Type", REQUIRED),
	WK (orvatype_class, "System", "OrvaType", REQUIRED),
	WK (exception_class, "System", "Exception", REQUIRED),
	WK (threadabortexception_class, "System.Threading", "ThreadAbortException", REQUIRED),
	WK (thread_class, "System.Threading", "Thread", REQUIRED),
	WK (internal_thread_class, "System.Threading", "InternalThread", INTERNAL_THREAD),
	WK (appdomain_class, "System", "AppDomain", REQUIRED),
	WK (orva_method_message_class, "System.Runtime.Remoting.Messaging", "OrvaMethodMessage", REQUIRED),
	WK (field_info_class, "System.Reflection", "FieldInfo", REQUIRED),
	WK (method_info_class, "System.Reflection", "MethodInfo", REQUIRED),
	WK (stringbuilder_class, "System.Text", "StringBuilder", REQUIRED),
	WK (math_class, "System", "Math", REQUIRED),
	WK (stack_frame_class, "System.Diagnostics", "StackFrame", REQUIRED),
	WK (stack_trace_class, "System.Diagnostics", "StackTrace", REQUIRED),
	WK (marshal_class, "System.Runtime.InteropServices", "Marshal", REQUIRED),
	WK (typed_reference_class, "System", "TypedReference", REQUIRED),
	WK (argumenthandle_class, "System", "RuntimeArgumentHandle", REQUIRED),
	WK (monitor_class, "System.Threading", "Monitor", REQUIRED),
	WK (runtime_security_frame_class, "System.Security", "RuntimeSecurityFrame", OPTIONAL),
	WK (execution_context_class, "System.Threading", "ExecutionContext", OPTIONAL),
	WK (internals_visible_to_class, "System.Runtime.CompilerServices", "InternalsVisibleToAttribute", OPTIONAL),
	WK (critical_finalizer_class, "System.Runtime.ConstrainedExecution", "CriticalFinalizerObject", OPTIONAL),
};

/* After the core library's friends are loaded. */
const WellKnown second_group [] = {
	WK (safe_handle_class, "System.Runtime.InteropServices", "SafeHandle", OPTIONAL),
	WK (handle_ref_class, "System.Runtime.InteropServices", "HandleRef", OPTIONAL),
	WK (attribute_class, "System", "Attribute", OPTIONAL),
	WK (custom_attribute_data_class, "System.Reflection", "CustomAttributeData", OPTIONAL),
};

/* After Array is initialised. */
const WellKnown third_group [] = {
	WK (nullable_generic_class, "System", "Nullable`1", OPTIONAL),
	WK (ilist_generic_class, "System.Collections.Generic", "IList`1", OPTIONAL),
	WK (ireadonlylist_generic_class, "System.Collections.Generic", "IReadOnlyList`1", OPTIONAL),
};

#undef WK

// Fills orva_defaults from one table, row by row. It reads orva_defaults.corlib, so that field
// must be set before the first call.
void
look_up (const WellKnown *table, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		const WellKnown &w = table [i];
		// The result is stored before it is checked, so a missing optional class overwrites its
		// field with NULL. The store goes through the byte offset, which requires that the field
		// named in the row is an OrvaClass pointer.
		OrvaClass *klass = orva_class_from_name (orva_defaults.corlib, w.name_space, w.name);
		*(OrvaClass **) ((char *) &orva_defaults + w.offset) = klass;
		if (klass)
			continue;
		// One loop serves the whole table, so file and line are the same for each row; the field
		// name is what identifies the missing class. For Object the condition reads
		// orva_defaults.object_class != 0.
		if (w.need == REQUIRED)
			orvaeg_assertion_message ("* Assertion at %s:%d, condition `orva_defaults.%s != 0' not met\n", __FILE__,
			        __LINE__, w.field);
		if (w.need == INTERNAL_THREAD) {
			// The name is only for the message, so a missing image or file name falls back to
			// "unknown" instead of stopping the report.
			const char *file = orva_defaults.corlib ? orva_image_get_filename (orva_defaults.corlib) : NULL;
			fprintf (stderr, "Corlib too old for this runtime.\n");
			fprintf (stderr, "Loaded from: %s\n", file ? file : "unknown");
			exit (1);
		}
	}
}

} // namespace

// Runs the three lookups in a fixed order, with a step between them that the next group waits for.
// The corlib argument must not be NULL, since its assembly field is read directly.
extern "C" void
orva_defaults_init (OrvaImage *corlib)
{
	orva_defaults.corlib = corlib;
	look_up (first_group, sizeof (first_group) / sizeof (first_group [0]));
	// An image without an assembly skips this step, and the second group is still looked up. By
	// now the first group has stored internals_visible_to_class, or NULL if the core library does
	// not have it.
	if (corlib->assembly)
		orva_assembly_load_friends (corlib->assembly);
	look_up (second_group, sizeof (second_group) / sizeof (second_group [0]));
	// Takes array_class from the first group, where it is REQUIRED, so this call cannot move ahead
	// of that lookup.
	orva_class_init (orva_defaults.array_class);
	look_up (third_group, sizeof (third_group) / sizeof (third_group [0]));
}

extern "C" {
// This accessor and the ones after it are plain reads of the record: they look nothing up and take
// no lock, so they are useful only once orva_defaults_init has filled the field concerned.
OrvaImage *
orva_get_corlib (void)
{
	return orva_defaults.corlib;
}
OrvaClass *
orva_get_object_class (void)
{
	return orva_defaults.object_class;
}
OrvaClass *
orva_get_byte_class (void)
{
	return orva_defaults.byte_class;
}
OrvaClass *
orva_get_void_class (void)
{
	return orva_defaults.void_class;
}
OrvaClass *
orva_get_boolean_class (void)
{
	return orva_defaults.boolean_class;
}
OrvaClass *
orva_get_sbyte_class (void)
{
	return orva_defaults.sbyte_class;
}
OrvaClass *
orva_get_int16_class (void)
{
	return orva_defaults.int16_class;
}
OrvaClass *
orva_get_uint16_class (void)
{
	return orva_defaults.uint16_class;
}
OrvaClass *
orva_get_int32_class (void)
{
	return orva_defaults.int32_class;
}
OrvaClass *
orva_get_uint32_class (void)
{
	return orva_defaults.uint32_class;
}
// The field int_class holds System.IntPtr, the pointer-sized integer; the 32-bit System.Int32 is
// in int32_class. Mixing the two up would still compile, as both are OrvaClass pointers.
OrvaClass *
orva_get_intptr_class (void)
{
	return orva_defaults.int_class;
}
// Likewise uint_class is System.UIntPtr, not System.UInt32.
OrvaClass *
orva_get_uintptr_class (void)
{
	return orva_defaults.uint_class;
}
OrvaClass *
orva_get_int64_class (void)
{
	return orva_defaults.int64_class;
}
OrvaClass *
orva_get_uint64_class (void)
{
	return orva_defaults.uint64_class;
}
OrvaClass *
orva_get_single_class (void)
{
	return orva_defaults.single_class;
}
OrvaClass *
orva_get_double_class (void)
{
	return orva_defaults.double_class;
}
OrvaClass *
orva_get_char_class (void)
{
	return orva_defaults.char_class;
}
OrvaClass *
orva_get_string_class (void)
{
	return orva_defaults.string_class;
}
OrvaClass *
orva_get_enum_class (void)
{
	return orva_defaults.enum_class;
}
OrvaClass *
orva_get_array_class (void)
{
	return orva_defaults.array_class;
}
OrvaClass *
orva_get_thread_class (void)
{
	return orva_defaults.thread_class;
}
OrvaClass *
orva_get_exception_class (void)
{
	return orva_defaults.exception_class;
}
// Unlike the classes returned by the accessors above, this one is OPTIONAL in the table, so the
// result can be NULL even after start-up and callers have to check it.
OrvaClass *
orva_defaults_internals_visible_class (void)
{
	return orva_defaults.internals_visible_to_class;
}
}

/* ---------------------------------------------------------------------------------------
 * The offset dump for cross compilers.
 * ------------------------------------------------------------------------------------- */

namespace {

// Measures the alignment a type gets as a record member. The char takes offset 0 and the compiler
// pads up to the first place where T may stand, so the offset of t is the alignment: 2 for a
// 16-bit integer, and for a double 8 on x86-64 but 4 under the i386 System V ABI.
template <typename T>
struct AlignOf {
	struct S {
		char c;
		T t;
	};
	static constexpr int value = (int) offsetof (S, t);
};

// One measured field: the record and field names as they are to be printed, and the byte offset in
// this build.
struct OffsetLine {
	const char *record, *field;
	int offset;
};

// Builds the printed names and the offset from the same two tokens, so a renamed field breaks the
// build instead of being published under its old name.
#define OFF(rec, field) \
	{ \
#rec, #field, (int) offsetof(rec, field) \
	}

// The offsets are those of the compiler and configuration that built this file. Rows are printed
// in this order.
const OffsetLine offset_lines [] = {
	OFF (OrvaObject, vtable),
	OFF (OrvaObject, synchronisation),
	OFF (OrvaClass, interface_bitmap),
	OFF (OrvaClass, byval_arg),
	OFF (OrvaClass, cast_class),
	OFF (OrvaClass, element_class),
	OFF (OrvaClass, idepth),
	OFF (OrvaClass, instance_size),
	OFF (OrvaClass, interface_id),
	OFF (OrvaClass, max_interface_id),
	OFF (OrvaClass, parent),
	OFF (OrvaClass, rank),
	OFF (OrvaClass, sizes),
	OFF (OrvaClass, supertypes),
	OFF (OrvaVTable, klass),
	OFF (OrvaVTable, max_interface_id),
	OFF (OrvaVTable, interface_bitmap),
	OFF (OrvaVTable, vtable),
	OFF (OrvaVTable, rank),
	OFF (OrvaVTable, type),
	OFF (OrvaVTable, runtime_generic_context),
	OFF (OrvaDomain, stack_overflow_ex),
	OFF (OrvaDelegate, target),
	OFF (OrvaDelegate, method_ptr),
	OFF (OrvaDelegate, invoke_impl),
	OFF (OrvaDelegate, method),
	OFF (OrvaDelegate, method_code),
	OFF (OrvaInternalThread, tid),
	OFF (OrvaInternalThread, static_data),
	OFF (OrvaMulticastDelegate, prev),
	OFF (OrvaTransparentProxy, rp),
	OFF (OrvaTransparentProxy, remote_class),
	OFF (OrvaTransparentProxy, custom_type_info),
	OFF (OrvaRealProxy, target_domain_id),
	OFF (OrvaRealProxy, context),
	OFF (OrvaRealProxy, unwrapped_server),
	OFF (OrvaRemoteClass, proxy_class),
	OFF (OrvaArray, vector),
	OFF (OrvaArray, max_length),
	OFF (OrvaArray, bounds),
	OFF (OrvaArrayBounds, lower_bound),
	OFF (OrvaArrayBounds, length),
	OFF (OrvaSafeHandle, handle),
	OFF (OrvaHandleRef, handle),
	OFF (OrvaComInteropProxy, com_object),
	OFF (OrvaString, length),
	OFF (OrvaString, chars),
	OFF (OrvaException, message),
	OFF (OrvaTypedRef, type),
	OFF (OrvaTypedRef, klass),
	OFF (OrvaTypedRef, value),
	OFF (OrvaThreadsSync, owner),
	OFF (OrvaThreadsSync, nest),
	OFF (OrvaThreadsSync, entry_count),
};

#undef OFF

// Adding or dropping a row stops the build until this number is changed too. It guards the count
// alone: swapping one field for another passes.
static_assert (sizeof (offset_lines) / sizeof (offset_lines [0]) == 54, "the dump publishes 54 offsets");

} // namespace

// Prints preprocessor text for another build to include: guards first, then alignments, then field
// offsets. The output consists of macro calls, so whoever includes it must define DECL_ALIGN2 and
// DECL_OFFSET2.
extern "C" void
orva_dump_metadata_offsets (void)
{
	orvaeg_g_print ("#ifndef USED_CROSS_COMPILER_OFFSETS\n");
	orvaeg_g_print ("#ifdef TARGET_X86\n");
	orvaeg_g_print ("#ifdef TARGET_OSX\n");
	orvaeg_g_print ("#ifndef HAVE_GENGC_GC\n");
	orvaeg_g_print ("#define HAS_CROSS_COMPILER_OFFSETS\n");
	orvaeg_g_print ("#if defined (USE_CROSS_COMPILE_OFFSETS) || defined (ORVA_CROSS_COMPILE)\n");
	orvaeg_g_print ("#if !defined (DISABLE_METADATA_OFFSETS)\n");
	// Once one printed table has defined this, the #ifndef at its top makes a later table of the
	// same form skip itself.
	orvaeg_g_print ("#define USED_CROSS_COMPILER_OFFSETS\n");

	// The type name is passed as text next to its measured value, so the two have to be kept in
	// step by hand; the gint16 line comes out as DECL_ALIGN2(gint16,2).
	orvaeg_g_print ("DECL_ALIGN2(%s,%d)\n", "gint8", AlignOf<gint8>::value);
	orvaeg_g_print ("DECL_ALIGN2(%s,%d)\n", "gint16", AlignOf<gint16>::value);
	orvaeg_g_print ("DECL_ALIGN2(%s,%d)\n", "gint32", AlignOf<gint32>::value);
	orvaeg_g_print ("DECL_ALIGN2(%s,%d)\n", "gint64", AlignOf<gint64>::value);
	orvaeg_g_print ("DECL_ALIGN2(%s,%d)\n", "float", AlignOf<float>::value);
	orvaeg_g_print ("DECL_ALIGN2(%s,%d)\n", "double", AlignOf<double>::value);
	orvaeg_g_print ("DECL_ALIGN2(%s,%d)\n", "gpointer", AlignOf<gpointer>::value);

	// The row for OrvaString and length, for example, becomes DECL_OFFSET2(OrvaString,length,N),
	// where N is the byte offset the compiler gave that field.
	for (const OffsetLine &l : offset_lines)
		orvaeg_g_print ("DECL_OFFSET2(%s,%s,%d)\n", l.record, l.field, l.offset);

	orvaeg_g_print ("#endif //disable metadata check\n");
	orvaeg_g_print ("#endif //gc check\n");
}

extern "C" void
orva_metadata_cross_helpers_run (void)
{
}
