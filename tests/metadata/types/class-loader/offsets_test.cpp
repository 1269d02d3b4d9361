// The structure offset dump for cross compilers: its exact lines, and the offsets that generated
// code relies on.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/object-internals.h"

namespace {

// Both dump calls run between the start and the end of the capture, so whatever they print lands
// in one list in call order. The tests index into that list, so swapping the calls could move
// lines. getline strips the newline, and a newline at the very end of the output adds no empty
// last entry.
std::vector<std::string>
dump_lines ()
{
	testing::internal::CaptureStdout ();
	orva_dump_metadata_offsets ();
	orva_metadata_cross_helpers_run ();
	std::istringstream in (testing::internal::GetCapturedStdout ());
	std::vector<std::string> lines;
	for (std::string l; std::getline (in, l);)
		lines.push_back (l);
	return lines;
}

// Builds one expected line without spaces: decl ("OrvaString", "length", 8) gives
// "DECL_OFFSET2(OrvaString,length,8)".
std::string
decl (const char *rec, const char *field, size_t off)
{
	return std::string ("DECL_OFFSET2(") + rec + "," + field + "," + std::to_string (off) + ")";
}

} // namespace

// Stringises the record and field names and lets the compiler work out the offset, so the expected
// number follows the headers this test is built with. A name that is not a field fails to compile.
#define PAIR(rec, field) decl (#rec, #field, offsetof (rec, field))

TEST (OffsetDump, ExactLines)
{
	std::vector<std::string> lines = dump_lines ();
	// 15 head lines, 54 offsets and 2 closing lines make 71. This is an ASSERT because the checks
	// below index up to lines [70] and would read past the end of a shorter dump.
	ASSERT_EQ (lines.size (), 71u);
	const std::vector<std::string> head = {
		"#ifndef USED_CROSS_COMPILER_OFFSETS",
		"#ifdef TARGET_X86",
		"#ifdef TARGET_OSX",
		"#ifndef HAVE_GENGC_GC",
		"#define HAS_CROSS_COMPILER_OFFSETS",
		"#if defined (USE_CROSS_COMPILE_OFFSETS) || defined (ORVA_CROSS_COMPILE)",
		"#if !defined (DISABLE_METADATA_OFFSETS)",
		"#define USED_CROSS_COMPILER_OFFSETS",
		"DECL_ALIGN2(gint8,1)",
		"DECL_ALIGN2(gint16,2)",
		"DECL_ALIGN2(gint32,4)",
		"DECL_ALIGN2(gint64,4)",
		"DECL_ALIGN2(float,4)",
		"DECL_ALIGN2(double,4)",
		"DECL_ALIGN2(gpointer,4)",
	};
	for (size_t i = 0; i < head.size (); i++)
		EXPECT_EQ (lines [i], head [i]) << i;

	const std::vector<std::string> pairs = {
		PAIR (OrvaObject, vtable),
		PAIR (OrvaObject, synchronisation),
		PAIR (OrvaClass, interface_bitmap),
		PAIR (OrvaClass, byval_arg),
		PAIR (OrvaClass, cast_class),
		PAIR (OrvaClass, element_class),
		PAIR (OrvaClass, idepth),
		PAIR (OrvaClass, instance_size),
		PAIR (OrvaClass, interface_id),
		PAIR (OrvaClass, max_interface_id),
		PAIR (OrvaClass, parent),
		PAIR (OrvaClass, rank),
		PAIR (OrvaClass, sizes),
		PAIR (OrvaClass, supertypes),
		PAIR (OrvaVTable, klass),
		PAIR (OrvaVTable, max_interface_id),
		PAIR (OrvaVTable, interface_bitmap),
		PAIR (OrvaVTable, vtable),
		PAIR (OrvaVTable, rank),
		PAIR (OrvaVTable, type),
		PAIR (OrvaVTable, runtime_generic_context),
		PAIR (OrvaDomain, stack_overflow_ex),
		PAIR (OrvaDelegate, target),
		PAIR (OrvaDelegate, method_ptr),
		PAIR (OrvaDelegate, invoke_impl),
		PAIR (OrvaDelegate, method),
		PAIR (OrvaDelegate, method_code),
		PAIR (OrvaInternalThread, tid),
		PAIR (OrvaInternalThread, static_data),
		PAIR (OrvaMulticastDelegate, prev),
		PAIR (OrvaTransparentProxy, rp),
		PAIR (OrvaTransparentProxy, remote_class),
		PAIR (OrvaTransparentProxy, custom_type_info),
		PAIR (OrvaRealProxy, target_domain_id),
		PAIR (OrvaRealProxy, context),
		PAIR (OrvaRealProxy, unwrapped_server),
		PAIR (OrvaRemoteClass, proxy_class),
		PAIR (OrvaArray, vector),
		PAIR (OrvaArray, max_length),
		PAIR (OrvaArray, bounds),
		PAIR (OrvaArrayBounds, lower_bound),
		PAIR (OrvaArrayBounds, length),
		PAIR (OrvaSafeHandle, handle),
		PAIR (OrvaHandleRef, handle),
		PAIR (OrvaComInteropProxy, com_object),
		PAIR (OrvaString, length),
		PAIR (OrvaString, chars),
		PAIR (OrvaException, message),
		PAIR (OrvaTypedRef, type),
		PAIR (OrvaTypedRef, klass),
		PAIR (OrvaTypedRef, value),
		PAIR (OrvaThreadsSync, owner),
		PAIR (OrvaThreadsSync, nest),
		PAIR (OrvaThreadsSync, entry_count),
	};
	// Ties the table to the fixed indices 69 and 70 below: 15 + 54 = 69 is the first line after
	// the offsets.
	ASSERT_EQ (pairs.size (), 54u);
	for (size_t i = 0; i < pairs.size (); i++)
		EXPECT_EQ (lines [head.size () + i], pairs [i]) << i;
	EXPECT_EQ (lines [69], "#endif //disable metadata check");
	EXPECT_EQ (lines [70], "#endif //gc check");
}

// The numbers here are literals, while PAIR takes its numbers from the headers. A field that moves
// fails here even when the expected dump lines move along with it. A change to one of these
// numbers also means a change to the code that relies on it. The last two thread rows go together:
// unused2 at 172 in a record of 176 bytes leaves four bytes for it at the end.
TEST (OffsetDump, OffsetsGeneratedCodeReliesOn)
{
	const struct {
		size_t actual, expected;
		// Printed on failure, since the compared expressions are the same for each row.
		const char *what;
	} cases [] = {
		{ offsetof (OrvaObject, vtable), 0, "object vtable" },
		{ offsetof (OrvaObject, synchronisation), 4, "object synchronisation" },
		{ offsetof (OrvaString, length), 8, "string length" },
		{ offsetof (OrvaString, chars), 12, "string chars" },
		{ offsetof (OrvaArray, bounds), 8, "array bounds" },
		{ offsetof (OrvaArray, max_length), 12, "array max_length" },
		{ offsetof (OrvaArray, vector), 16, "array vector" },
		{ offsetof (OrvaException, message), 16, "exception message" },
		{ offsetof (OrvaTypedRef, type), 0, "typedref type" },
		{ offsetof (OrvaTypedRef, klass), 8, "typedref klass" },
		{ offsetof (OrvaTypedRef, value), 4, "typedref value" },
		{ offsetof (OrvaInternalThread, tid), 40, "thread tid" },
		{ offsetof (OrvaInternalThread, static_data), 56, "thread static_data" },
		{ offsetof (OrvaInternalThread, unused2), 172, "thread unused2" },
		{ sizeof (OrvaInternalThread), 176, "thread size" },
		{ offsetof (OrvaThreadsSync, owner), 0, "monitor owner" },
		{ offsetof (OrvaThreadsSync, nest), 4, "monitor nest" },
		{ offsetof (OrvaThreadsSync, entry_count), 8, "monitor entry_count" },
	};
	for (const auto &c : cases)
		EXPECT_EQ (c.actual, c.expected) << c.what;
}
