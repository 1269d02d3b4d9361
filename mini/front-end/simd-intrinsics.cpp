/*
 * simd-intrinsics.cpp: calls of the Orva.Simd vector types replaced by SSE IR, and the
 * processor's SIMD instruction sets probed once at start-up. (Where the zeroing of SIMD locals
 * goes is decided by mini/passes/simd-zeroing.cpp.)
 *
 * A call is recognised by a binary search of the method name in the table of its vector class;
 * the row gives the IR opcode (or element index), the instruction sets it needs and how its
 * operands are shaped. Anything not recognised stays an ordinary call of the IL fallback.
 */
#include <stdio.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/member-loader.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/types/type-info.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/ir-opcodes.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir-arrays.h"
#include "mini/front-end/simd-intrinsics.h"
#include "mini/ir/stack-slots.h"
#include "mini/x86/x86-call-conv.h"
#include "utils/orva-property-hash.h"

/* One row of a vector class's table: the name's offset in method_names, the opcode (or element
 * index), the instruction sets (0: any), the emission mode in bits 0-3 and its flags in 4-7. */
struct SimdIntrinsic {
	// Byte offset into method_names, normally one of the SN_ constants. The largest is 1268, well
	// inside 16 bits. Rows of a table must be in strcmp order of the names these offsets lead to,
	// since lookup is a binary search.
	guint16 name;
	// For setters and getters this is the element index, so get_V13 holds 13. Casts, aligned
	// loads, byte-mask extraction and prefetches hold 0 because their emitters choose the opcode
	// themselves.
	guint16 opcode;
	// A mask in the same bit layout as simd_supported_versions. One common bit is enough for the
	// row to be used, so several bits would mean alternatives, not joint requirements.
	guint8 version;
	// The meaning of the flags depends on the mode: a comparison predicate for binary and equality
	// rows, a cache hint for prefetch rows. Read them through simd_mode and simd_flags.
	guint8 mode_flags;
};
static_assert (sizeof (SimdIntrinsic) == 6, "SimdIntrinsic rows are 6 bytes");

// Both parts must fit in 4 bits. MODE_FLAGS (9, 4) is 9 | 64 = 0x49, which simd_mode splits back
// into 9 and simd_flags into 4.
#define MODE_FLAGS(mode, flags) ((guint8) ((mode) | ((flags) << 4)))

/* Method names of the rows, each stored once; rows point into the block by offset. */
static const char method_names [] =
        ".ctor\0"
        "AddSub\0"
        "AddWithSaturation\0"
        "AndNot\0"
        "ArithmeticRightShift\0"
        "Average\0"
        "CompareEqual\0"
        "CompareGreaterThan\0"
        "CompareLessEqual\0"
        "CompareLessThan\0"
        "CompareNotEqual\0"
        "CompareNotLessEqual\0"
        "CompareNotLessThan\0"
        "CompareOrdered\0"
        "CompareUnordered\0"
        "ConvertToDouble\0"
        "ConvertToFloat\0"
        "ConvertToInt\0"
        "ConvertToIntTruncated\0"
        "Duplicate\0"
        "DuplicateHigh\0"
        "DuplicateLow\0"
        "ExtractByteMask\0"
        "HorizontalAdd\0"
        "HorizontalSub\0"
        "InterleaveHigh\0"
        "InterleaveLow\0"
        "InvSqrt\0"
        "LoadAligned\0"
        "LogicalRightShift\0"
        "Max\0"
        "Min\0"
        "MultiplyStoreHigh\0"
        "PackWithSignedSaturation\0"
        "PackWithUnsignedSaturation\0"
        "PrefetchNonTemporal\0"
        "PrefetchTemporal1stLevelCache\0"
        "PrefetchTemporal2ndLevelCache\0"
        "PrefetchTemporalAllCacheLevels\0"
        "Reciprocal\0"
        "Shuffle\0"
        "ShuffleHigh\0"
        "ShuffleLow\0"
        "SignedPackWithSignedSaturation\0"
        "SignedPackWithUnsignedSaturation\0"
        "Sqrt\0"
        "StoreAligned\0"
        "StoreNonTemporal\0"
        "SubtractWithSaturation\0"
        "SumOfAbsoluteDifferences\0"
        "UnpackHigh\0"
        "UnpackLow\0"
        "get_V0\0"
        "get_V1\0"
        "get_V10\0"
        "get_V11\0"
        "get_V12\0"
        "get_V13\0"
        "get_V14\0"
        "get_V15\0"
        "get_V2\0"
        "get_V3\0"
        "get_V4\0"
        "get_V5\0"
        "get_V6\0"
        "get_V7\0"
        "get_V8\0"
        "get_V9\0"
        "get_W\0"
        "get_X\0"
        "get_Y\0"
        "get_Z\0"
        "op_Addition\0"
        "op_BitwiseAnd\0"
        "op_BitwiseOr\0"
        "op_Division\0"
        "op_Equality\0"
        "op_ExclusiveOr\0"
        "op_Explicit\0"
        "op_Inequality\0"
        "op_LeftShift\0"
        "op_Multiply\0"
        "op_RightShift\0"
        "op_Subtraction\0"
        "set_V0\0"
        "set_V1\0"
        "set_V10\0"
        "set_V11\0"
        "set_V12\0"
        "set_V13\0"
        "set_V14\0"
        "set_V15\0"
        "set_V2\0"
        "set_V3\0"
        "set_V4\0"
        "set_V5\0"
        "set_V6\0"
        "set_V7\0"
        "set_V8\0"
        "set_V9\0"
        "set_W\0"
        "set_X\0"
        "set_Y\0"
        "set_Z\0";

// Each value is the previous offset plus the length of the previous name plus one for its
// terminator: .ctor takes 5 + 1 bytes, so AddSub starts at 6, and AddSub takes 6 + 1, so the next
// starts at 13. Adding, removing or renaming a string in method_names shifts all later values,
// which must then be changed with it.
enum {
	SN__ctor = 0,
	SN_AddSub = 6,
	SN_AddWithSaturation = 13,
	SN_AndNot = 31,
	SN_ArithmeticRightShift = 38,
	SN_Average = 59,
	SN_CompareEqual = 67,
	SN_CompareGreaterThan = 80,
	SN_CompareLessEqual = 99,
	SN_CompareLessThan = 116,
	SN_CompareNotEqual = 132,
	SN_CompareNotLessEqual = 148,
	SN_CompareNotLessThan = 168,
	SN_CompareOrdered = 187,
	SN_CompareUnordered = 202,
	SN_ConvertToDouble = 219,
	SN_ConvertToFloat = 235,
	SN_ConvertToInt = 250,
	SN_ConvertToIntTruncated = 263,
	SN_Duplicate = 285,
	SN_DuplicateHigh = 295,
	SN_DuplicateLow = 309,
	SN_ExtractByteMask = 322,
	SN_HorizontalAdd = 338,
	SN_HorizontalSub = 352,
	SN_InterleaveHigh = 366,
	SN_InterleaveLow = 381,
	SN_InvSqrt = 395,
	SN_LoadAligned = 403,
	SN_LogicalRightShift = 415,
	SN_Max = 433,
	SN_Min = 437,
	SN_MultiplyStoreHigh = 441,
	SN_PackWithSignedSaturation = 459,
	SN_PackWithUnsignedSaturation = 484,
	SN_PrefetchNonTemporal = 511,
	SN_PrefetchTemporal1stLevelCache = 531,
	SN_PrefetchTemporal2ndLevelCache = 561,
	SN_PrefetchTemporalAllCacheLevels = 591,
	SN_Reciprocal = 622,
	SN_Shuffle = 633,
	SN_ShuffleHigh = 641,
	SN_ShuffleLow = 653,
	SN_SignedPackWithSignedSaturation = 664,
	SN_SignedPackWithUnsignedSaturation = 695,
	SN_Sqrt = 728,
	SN_StoreAligned = 733,
	SN_StoreNonTemporal = 746,
	SN_SubtractWithSaturation = 763,
	SN_SumOfAbsoluteDifferences = 786,
	SN_UnpackHigh = 811,
	SN_UnpackLow = 822,
	SN_get_V0 = 832,
	SN_get_V1 = 839,
	SN_get_V10 = 846,
	SN_get_V11 = 854,
	SN_get_V12 = 862,
	SN_get_V13 = 870,
	SN_get_V14 = 878,
	SN_get_V15 = 886,
	SN_get_V2 = 894,
	SN_get_V3 = 901,
	SN_get_V4 = 908,
	SN_get_V5 = 915,
	SN_get_V6 = 922,
	SN_get_V7 = 929,
	SN_get_V8 = 936,
	SN_get_V9 = 943,
	SN_get_W = 950,
	SN_get_X = 956,
	SN_get_Y = 962,
	SN_get_Z = 968,
	SN_op_Addition = 974,
	SN_op_BitwiseAnd = 986,
	SN_op_BitwiseOr = 1000,
	SN_op_Division = 1013,
	SN_op_Equality = 1025,
	SN_op_ExclusiveOr = 1037,
	SN_op_Explicit = 1052,
	SN_op_Inequality = 1064,
	SN_op_LeftShift = 1078,
	SN_op_Multiply = 1091,
	SN_op_RightShift = 1103,
	SN_op_Subtraction = 1117,
	SN_set_V0 = 1132,
	SN_set_V1 = 1139,
	SN_set_V10 = 1146,
	SN_set_V11 = 1154,
	SN_set_V12 = 1162,
	SN_set_V13 = 1170,
	SN_set_V14 = 1178,
	SN_set_V15 = 1186,
	SN_set_V2 = 1194,
	SN_set_V3 = 1201,
	SN_set_V4 = 1208,
	SN_set_V5 = 1215,
	SN_set_V6 = 1222,
	SN_set_V7 = 1229,
	SN_set_V8 = 1236,
	SN_set_V9 = 1243,
	SN_set_W = 1250,
	SN_set_X = 1256,
	SN_set_Y = 1262,
	SN_set_Z = 1268,
};

// The eight comparisons share one opcode and differ in the flags, which are the predicate numbers
// of the SSE compare instructions: 0 equal, 1 less, 2 less or equal, 3 unordered, 4 not equal, 5
// not less, 6 not less or equal, 7 ordered. There are no equality operator rows here, so == and !=
// on this class remain calls.
static const SimdIntrinsic vector2d_intrinsics [] = {
	{ SN__ctor, OP_EXPAND_R8, 1, MODE_FLAGS (5, 0) },
	{ SN_AddSub, OP_ADDSUBPD, 4, MODE_FLAGS (0, 0) },
	{ SN_AndNot, OP_ANDNPD, 1, MODE_FLAGS (0, 0) },
	{ SN_CompareEqual, OP_COMPPD, 1, MODE_FLAGS (0, 0) },
	{ SN_CompareLessEqual, OP_COMPPD, 1, MODE_FLAGS (0, 2) },
	{ SN_CompareLessThan, OP_COMPPD, 1, MODE_FLAGS (0, 1) },
	{ SN_CompareNotEqual, OP_COMPPD, 1, MODE_FLAGS (0, 4) },
	{ SN_CompareNotLessEqual, OP_COMPPD, 1, MODE_FLAGS (0, 6) },
	{ SN_CompareNotLessThan, OP_COMPPD, 1, MODE_FLAGS (0, 5) },
	{ SN_CompareOrdered, OP_COMPPD, 1, MODE_FLAGS (0, 7) },
	{ SN_CompareUnordered, OP_COMPPD, 1, MODE_FLAGS (0, 3) },
	{ SN_ConvertToFloat, OP_CVTPD2PS, 2, MODE_FLAGS (1, 0) },
	{ SN_ConvertToInt, OP_CVTPD2DQ, 2, MODE_FLAGS (1, 0) },
	{ SN_ConvertToIntTruncated, OP_CVTTPD2DQ, 2, MODE_FLAGS (1, 0) },
	{ SN_Duplicate, OP_DUPPD, 4, MODE_FLAGS (1, 0) },
	{ SN_HorizontalAdd, OP_HADDPD, 4, MODE_FLAGS (0, 0) },
	{ SN_HorizontalSub, OP_HSUBPD, 4, MODE_FLAGS (0, 0) },
	{ SN_InterleaveHigh, OP_UNPACK_HIGHPD, 1, MODE_FLAGS (0, 0) },
	{ SN_InterleaveLow, OP_UNPACK_LOWPD, 1, MODE_FLAGS (0, 0) },
	{ SN_LoadAligned, 0, 1, MODE_FLAGS (10, 0) },
	{ SN_Max, OP_MAXPD, 1, MODE_FLAGS (0, 0) },
	{ SN_Min, OP_MINPD, 1, MODE_FLAGS (0, 0) },
	{ SN_PrefetchNonTemporal, 0, 1, MODE_FLAGS (13, 0) },
	{ SN_PrefetchTemporal1stLevelCache, 0, 1, MODE_FLAGS (13, 2) },
	{ SN_PrefetchTemporal2ndLevelCache, 0, 1, MODE_FLAGS (13, 3) },
	{ SN_PrefetchTemporalAllCacheLevels, 0, 1, MODE_FLAGS (13, 1) },
	{ SN_Shuffle, OP_SHUFPD, 1, MODE_FLAGS (7, 0) },
	{ SN_Sqrt, OP_SQRTPD, 1, MODE_FLAGS (1, 0) },
	{ SN_StoreAligned, OP_STOREX_ALIGNED_MEMBASE_REG, 1, MODE_FLAGS (11, 0) },
	{ SN_get_X, 0, 1, MODE_FLAGS (4, 0) },
	{ SN_get_Y, 1, 1, MODE_FLAGS (4, 0) },
	{ SN_op_Addition, OP_ADDPD, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseAnd, OP_ANDPD, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseOr, OP_ORPD, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Division, OP_DIVPD, 1, MODE_FLAGS (0, 0) },
	{ SN_op_ExclusiveOr, OP_XORPD, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Explicit, 0, 1, MODE_FLAGS (6, 0) },
	{ SN_op_Multiply, OP_MULPD, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Subtraction, OP_SUBPD, 1, MODE_FLAGS (0, 0) },
	{ SN_set_X, 0, 1, MODE_FLAGS (2, 0) },
	{ SN_set_Y, 1, 1, MODE_FLAGS (2, 0) },
};

// The named comparisons use the same predicates as the double table. op_Equality and op_Inequality
// use the same opcode too, but in mode 9, which reduces the vector of lane results to one boolean.
// Shuffle is listed with the single-source opcode; the shuffle emitter swaps it when the overload
// has two vectors.
static const SimdIntrinsic vector4f_intrinsics [] = {
	{ SN__ctor, OP_EXPAND_R4, 1, MODE_FLAGS (5, 0) },
	{ SN_AddSub, OP_ADDSUBPS, 4, MODE_FLAGS (0, 0) },
	{ SN_AndNot, OP_ANDNPS, 1, MODE_FLAGS (0, 0) },
	{ SN_CompareEqual, OP_COMPPS, 1, MODE_FLAGS (0, 0) },
	{ SN_CompareLessEqual, OP_COMPPS, 1, MODE_FLAGS (0, 2) },
	{ SN_CompareLessThan, OP_COMPPS, 1, MODE_FLAGS (0, 1) },
	{ SN_CompareNotEqual, OP_COMPPS, 1, MODE_FLAGS (0, 4) },
	{ SN_CompareNotLessEqual, OP_COMPPS, 1, MODE_FLAGS (0, 6) },
	{ SN_CompareNotLessThan, OP_COMPPS, 1, MODE_FLAGS (0, 5) },
	{ SN_CompareOrdered, OP_COMPPS, 1, MODE_FLAGS (0, 7) },
	{ SN_CompareUnordered, OP_COMPPS, 1, MODE_FLAGS (0, 3) },
	{ SN_ConvertToDouble, OP_CVTPS2PD, 2, MODE_FLAGS (1, 0) },
	{ SN_ConvertToInt, OP_CVTPS2DQ, 2, MODE_FLAGS (1, 0) },
	{ SN_ConvertToIntTruncated, OP_CVTTPS2DQ, 2, MODE_FLAGS (1, 0) },
	{ SN_DuplicateHigh, OP_DUPPS_HIGH, 4, MODE_FLAGS (1, 0) },
	{ SN_DuplicateLow, OP_DUPPS_LOW, 4, MODE_FLAGS (1, 0) },
	{ SN_HorizontalAdd, OP_HADDPS, 4, MODE_FLAGS (0, 0) },
	{ SN_HorizontalSub, OP_HSUBPS, 4, MODE_FLAGS (0, 0) },
	{ SN_InterleaveHigh, OP_UNPACK_HIGHPS, 1, MODE_FLAGS (0, 0) },
	{ SN_InterleaveLow, OP_UNPACK_LOWPS, 1, MODE_FLAGS (0, 0) },
	{ SN_InvSqrt, OP_RSQRTPS, 1, MODE_FLAGS (1, 0) },
	{ SN_LoadAligned, 0, 1, MODE_FLAGS (10, 0) },
	{ SN_Max, OP_MAXPS, 1, MODE_FLAGS (0, 0) },
	{ SN_Min, OP_MINPS, 1, MODE_FLAGS (0, 0) },
	{ SN_PrefetchNonTemporal, 0, 1, MODE_FLAGS (13, 0) },
	{ SN_PrefetchTemporal1stLevelCache, 0, 1, MODE_FLAGS (13, 2) },
	{ SN_PrefetchTemporal2ndLevelCache, 0, 1, MODE_FLAGS (13, 3) },
	{ SN_PrefetchTemporalAllCacheLevels, 0, 1, MODE_FLAGS (13, 1) },
	{ SN_Reciprocal, OP_RCPPS, 1, MODE_FLAGS (1, 0) },
	{ SN_Shuffle, OP_PSHUFFLED, 1, MODE_FLAGS (7, 0) },
	{ SN_Sqrt, OP_SQRTPS, 1, MODE_FLAGS (1, 0) },
	{ SN_StoreAligned, OP_STOREX_ALIGNED_MEMBASE_REG, 1, MODE_FLAGS (11, 0) },
	{ SN_StoreNonTemporal, OP_STOREX_NTA_MEMBASE_REG, 1, MODE_FLAGS (11, 0) },
	{ SN_get_W, 3, 1, MODE_FLAGS (3, 0) },
	{ SN_get_X, 0, 1, MODE_FLAGS (3, 0) },
	{ SN_get_Y, 1, 1, MODE_FLAGS (3, 0) },
	{ SN_get_Z, 2, 1, MODE_FLAGS (3, 0) },
	{ SN_op_Addition, OP_ADDPS, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseAnd, OP_ANDPS, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseOr, OP_ORPS, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Division, OP_DIVPS, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Equality, OP_COMPPS, 1, MODE_FLAGS (9, 0) },
	{ SN_op_ExclusiveOr, OP_XORPS, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Explicit, 0, 1, MODE_FLAGS (6, 0) },
	{ SN_op_Inequality, OP_COMPPS, 1, MODE_FLAGS (9, 4) },
	{ SN_op_Multiply, OP_MULPS, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Subtraction, OP_SUBPS, 1, MODE_FLAGS (0, 0) },
	{ SN_set_W, 3, 1, MODE_FLAGS (2, 0) },
	{ SN_set_X, 0, 1, MODE_FLAGS (2, 0) },
	{ SN_set_Y, 1, 1, MODE_FLAGS (2, 0) },
	{ SN_set_Z, 2, 1, MODE_FLAGS (2, 0) },
};

// The 64-bit lanes are read with mode 4 instead of mode 3, as they do not fit the 32-bit
// extraction. Lane equality needs bit 16 (sse41), while shuffles can reuse the double-precision
// opcode because it only moves 64-bit halves. op_RightShift is the logical shift, matching
// unsigned elements.
static const SimdIntrinsic vector2ul_intrinsics [] = {
	{ SN__ctor, OP_EXPAND_I8, 1, MODE_FLAGS (5, 0) },
	{ SN_CompareEqual, OP_PCMPEQQ, 16, MODE_FLAGS (0, 0) },
	{ SN_LoadAligned, 0, 1, MODE_FLAGS (10, 0) },
	{ SN_PrefetchNonTemporal, 0, 1, MODE_FLAGS (13, 0) },
	{ SN_PrefetchTemporal1stLevelCache, 0, 1, MODE_FLAGS (13, 2) },
	{ SN_PrefetchTemporal2ndLevelCache, 0, 1, MODE_FLAGS (13, 3) },
	{ SN_PrefetchTemporalAllCacheLevels, 0, 1, MODE_FLAGS (13, 1) },
	{ SN_Shuffle, OP_SHUFPD, 1, MODE_FLAGS (7, 0) },
	{ SN_StoreAligned, OP_STOREX_ALIGNED_MEMBASE_REG, 1, MODE_FLAGS (11, 0) },
	{ SN_UnpackHigh, OP_UNPACK_HIGHQ, 1, MODE_FLAGS (0, 0) },
	{ SN_UnpackLow, OP_UNPACK_LOWQ, 1, MODE_FLAGS (0, 0) },
	{ SN_get_X, 0, 1, MODE_FLAGS (4, 0) },
	{ SN_get_Y, 1, 1, MODE_FLAGS (4, 0) },
	{ SN_op_Addition, OP_PADDQ, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseAnd, OP_PAND, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseOr, OP_POR, 1, MODE_FLAGS (0, 0) },
	{ SN_op_ExclusiveOr, OP_PXOR, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Explicit, 0, 1, MODE_FLAGS (6, 0) },
	{ SN_op_LeftShift, OP_PSHLQ, 1, MODE_FLAGS (8, 0) },
	{ SN_op_RightShift, OP_PSHRQ, 1, MODE_FLAGS (8, 0) },
	{ SN_op_Subtraction, OP_PSUBQ, 1, MODE_FLAGS (0, 0) },
	{ SN_set_X, 0, 1, MODE_FLAGS (2, 0) },
	{ SN_set_Y, 1, 1, MODE_FLAGS (2, 0) },
};

// There is no op_RightShift row: SSE has no arithmetic right shift for 64-bit lanes, so the signed
// operator stays a call and only LogicalRightShift is replaced. The signed greater-than comparison
// needs bit 32 (sse42).
static const SimdIntrinsic vector2l_intrinsics [] = {
	{ SN__ctor, OP_EXPAND_I8, 1, MODE_FLAGS (5, 0) },
	{ SN_CompareEqual, OP_PCMPEQQ, 16, MODE_FLAGS (0, 0) },
	{ SN_CompareGreaterThan, OP_PCMPGTQ, 32, MODE_FLAGS (0, 0) },
	{ SN_LoadAligned, 0, 1, MODE_FLAGS (10, 0) },
	{ SN_LogicalRightShift, OP_PSHRQ, 1, MODE_FLAGS (8, 0) },
	{ SN_PrefetchNonTemporal, 0, 1, MODE_FLAGS (13, 0) },
	{ SN_PrefetchTemporal1stLevelCache, 0, 1, MODE_FLAGS (13, 2) },
	{ SN_PrefetchTemporal2ndLevelCache, 0, 1, MODE_FLAGS (13, 3) },
	{ SN_PrefetchTemporalAllCacheLevels, 0, 1, MODE_FLAGS (13, 1) },
	{ SN_Shuffle, OP_SHUFPD, 1, MODE_FLAGS (7, 0) },
	{ SN_StoreAligned, OP_STOREX_ALIGNED_MEMBASE_REG, 1, MODE_FLAGS (11, 0) },
	{ SN_UnpackHigh, OP_UNPACK_HIGHQ, 1, MODE_FLAGS (0, 0) },
	{ SN_UnpackLow, OP_UNPACK_LOWQ, 1, MODE_FLAGS (0, 0) },
	{ SN_get_X, 0, 1, MODE_FLAGS (4, 0) },
	{ SN_get_Y, 1, 1, MODE_FLAGS (4, 0) },
	{ SN_op_Addition, OP_PADDQ, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseAnd, OP_PAND, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseOr, OP_POR, 1, MODE_FLAGS (0, 0) },
	{ SN_op_ExclusiveOr, OP_PXOR, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Explicit, 0, 1, MODE_FLAGS (6, 0) },
	{ SN_op_LeftShift, OP_PSHLQ, 1, MODE_FLAGS (8, 0) },
	{ SN_op_Subtraction, OP_PSUBQ, 1, MODE_FLAGS (0, 0) },
	{ SN_set_X, 0, 1, MODE_FLAGS (2, 0) },
	{ SN_set_Y, 1, 1, MODE_FLAGS (2, 0) },
};

// The operator >> shifts in zeros here and ArithmeticRightShift copies the sign bit, the reverse
// of the signed table. Minimum, maximum, multiplication and the unsigned-saturating pack need bit
// 16, so on a processor without it only those names fall back to calls.
static const SimdIntrinsic vector4ui_intrinsics [] = {
	{ SN__ctor, OP_EXPAND_I4, 1, MODE_FLAGS (5, 0) },
	{ SN_ArithmeticRightShift, OP_PSARD, 1, MODE_FLAGS (8, 0) },
	{ SN_CompareEqual, OP_PCMPEQD, 1, MODE_FLAGS (0, 0) },
	{ SN_LoadAligned, 0, 1, MODE_FLAGS (10, 0) },
	{ SN_Max, OP_PMAXD_UN, 16, MODE_FLAGS (0, 0) },
	{ SN_Min, OP_PMIND_UN, 16, MODE_FLAGS (0, 0) },
	{ SN_PrefetchNonTemporal, 0, 1, MODE_FLAGS (13, 0) },
	{ SN_PrefetchTemporal1stLevelCache, 0, 1, MODE_FLAGS (13, 2) },
	{ SN_PrefetchTemporal2ndLevelCache, 0, 1, MODE_FLAGS (13, 3) },
	{ SN_PrefetchTemporalAllCacheLevels, 0, 1, MODE_FLAGS (13, 1) },
	{ SN_Shuffle, OP_PSHUFFLED, 1, MODE_FLAGS (7, 0) },
	{ SN_SignedPackWithSignedSaturation, OP_PACKD, 1, MODE_FLAGS (0, 0) },
	{ SN_SignedPackWithUnsignedSaturation, OP_PACKD_UN, 16, MODE_FLAGS (0, 0) },
	{ SN_StoreAligned, OP_STOREX_ALIGNED_MEMBASE_REG, 1, MODE_FLAGS (11, 0) },
	{ SN_UnpackHigh, OP_UNPACK_HIGHD, 1, MODE_FLAGS (0, 0) },
	{ SN_UnpackLow, OP_UNPACK_LOWD, 1, MODE_FLAGS (0, 0) },
	{ SN_get_W, 3, 1, MODE_FLAGS (3, 0) },
	{ SN_get_X, 0, 1, MODE_FLAGS (3, 0) },
	{ SN_get_Y, 1, 1, MODE_FLAGS (3, 0) },
	{ SN_get_Z, 2, 1, MODE_FLAGS (3, 0) },
	{ SN_op_Addition, OP_PADDD, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseAnd, OP_PAND, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseOr, OP_POR, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Equality, OP_PCMPEQD, 1, MODE_FLAGS (9, 0) },
	{ SN_op_ExclusiveOr, OP_PXOR, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Explicit, 0, 1, MODE_FLAGS (6, 0) },
	{ SN_op_Inequality, OP_PCMPEQD, 1, MODE_FLAGS (9, 4) },
	{ SN_op_LeftShift, OP_PSHLD, 1, MODE_FLAGS (8, 0) },
	{ SN_op_Multiply, OP_PMULD, 16, MODE_FLAGS (0, 0) },
	{ SN_op_RightShift, OP_PSHRD, 1, MODE_FLAGS (8, 0) },
	{ SN_op_Subtraction, OP_PSUBD, 1, MODE_FLAGS (0, 0) },
	{ SN_set_W, 3, 1, MODE_FLAGS (2, 0) },
	{ SN_set_X, 0, 1, MODE_FLAGS (2, 0) },
	{ SN_set_Y, 1, 1, MODE_FLAGS (2, 0) },
	{ SN_set_Z, 2, 1, MODE_FLAGS (2, 0) },
};

// For signed lanes op_RightShift is the arithmetic opcode and LogicalRightShift the zero-filling
// one. Wrap-around addition, subtraction, multiplication and left shift use the same opcodes as
// the unsigned table, since the low 32 bits do not depend on the sign.
static const SimdIntrinsic vector4i_intrinsics [] = {
	{ SN__ctor, OP_EXPAND_I4, 1, MODE_FLAGS (5, 0) },
	{ SN_CompareEqual, OP_PCMPEQD, 1, MODE_FLAGS (0, 0) },
	{ SN_CompareGreaterThan, OP_PCMPGTD, 1, MODE_FLAGS (0, 0) },
	{ SN_ConvertToDouble, OP_CVTDQ2PD, 2, MODE_FLAGS (1, 0) },
	{ SN_ConvertToFloat, OP_CVTDQ2PS, 2, MODE_FLAGS (1, 0) },
	{ SN_LoadAligned, 0, 1, MODE_FLAGS (10, 0) },
	{ SN_LogicalRightShift, OP_PSHRD, 1, MODE_FLAGS (8, 0) },
	{ SN_Max, OP_PMAXD, 16, MODE_FLAGS (0, 0) },
	{ SN_Min, OP_PMIND, 16, MODE_FLAGS (0, 0) },
	{ SN_PackWithSignedSaturation, OP_PACKD, 1, MODE_FLAGS (0, 0) },
	{ SN_PackWithUnsignedSaturation, OP_PACKD_UN, 16, MODE_FLAGS (0, 0) },
	{ SN_PrefetchNonTemporal, 0, 1, MODE_FLAGS (13, 0) },
	{ SN_PrefetchTemporal1stLevelCache, 0, 1, MODE_FLAGS (13, 2) },
	{ SN_PrefetchTemporal2ndLevelCache, 0, 1, MODE_FLAGS (13, 3) },
	{ SN_PrefetchTemporalAllCacheLevels, 0, 1, MODE_FLAGS (13, 1) },
	{ SN_Shuffle, OP_PSHUFFLED, 1, MODE_FLAGS (7, 0) },
	{ SN_StoreAligned, OP_STOREX_ALIGNED_MEMBASE_REG, 1, MODE_FLAGS (11, 0) },
	{ SN_UnpackHigh, OP_UNPACK_HIGHD, 1, MODE_FLAGS (0, 0) },
	{ SN_UnpackLow, OP_UNPACK_LOWD, 1, MODE_FLAGS (0, 0) },
	{ SN_get_W, 3, 1, MODE_FLAGS (3, 0) },
	{ SN_get_X, 0, 1, MODE_FLAGS (3, 0) },
	{ SN_get_Y, 1, 1, MODE_FLAGS (3, 0) },
	{ SN_get_Z, 2, 1, MODE_FLAGS (3, 0) },
	{ SN_op_Addition, OP_PADDD, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseAnd, OP_PAND, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseOr, OP_POR, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Equality, OP_PCMPEQD, 1, MODE_FLAGS (9, 0) },
	{ SN_op_ExclusiveOr, OP_PXOR, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Explicit, 0, 1, MODE_FLAGS (6, 0) },
	{ SN_op_Inequality, OP_PCMPEQD, 1, MODE_FLAGS (9, 4) },
	{ SN_op_LeftShift, OP_PSHLD, 1, MODE_FLAGS (8, 0) },
	{ SN_op_Multiply, OP_PMULD, 16, MODE_FLAGS (0, 0) },
	{ SN_op_RightShift, OP_PSARD, 1, MODE_FLAGS (8, 0) },
	{ SN_op_Subtraction, OP_PSUBD, 1, MODE_FLAGS (0, 0) },
	{ SN_set_W, 3, 1, MODE_FLAGS (2, 0) },
	{ SN_set_X, 0, 1, MODE_FLAGS (2, 0) },
	{ SN_set_Y, 1, 1, MODE_FLAGS (2, 0) },
	{ SN_set_Z, 2, 1, MODE_FLAGS (2, 0) },
};

// Unsigned word minimum and maximum need bit 16, unlike their signed counterparts in the next
// table. High multiplication and saturation also have their own unsigned opcodes, because there
// the sign does change the result.
static const SimdIntrinsic vector8us_intrinsics [] = {
	{ SN__ctor, OP_EXPAND_I2, 1, MODE_FLAGS (5, 0) },
	{ SN_AddWithSaturation, OP_PADDW_SAT_UN, 1, MODE_FLAGS (0, 0) },
	{ SN_ArithmeticRightShift, OP_PSARW, 1, MODE_FLAGS (8, 0) },
	{ SN_Average, OP_PAVGW_UN, 1, MODE_FLAGS (0, 0) },
	{ SN_CompareEqual, OP_PCMPEQW, 1, MODE_FLAGS (0, 0) },
	{ SN_LoadAligned, 0, 1, MODE_FLAGS (10, 0) },
	{ SN_Max, OP_PMAXW_UN, 16, MODE_FLAGS (0, 0) },
	{ SN_Min, OP_PMINW_UN, 16, MODE_FLAGS (0, 0) },
	{ SN_MultiplyStoreHigh, OP_PMUL_HIGH_UN, 1, MODE_FLAGS (0, 0) },
	{ SN_PrefetchNonTemporal, 0, 1, MODE_FLAGS (13, 0) },
	{ SN_PrefetchTemporal1stLevelCache, 0, 1, MODE_FLAGS (13, 2) },
	{ SN_PrefetchTemporal2ndLevelCache, 0, 1, MODE_FLAGS (13, 3) },
	{ SN_PrefetchTemporalAllCacheLevels, 0, 1, MODE_FLAGS (13, 1) },
	{ SN_ShuffleHigh, OP_PSHUFFLEW_HIGH, 1, MODE_FLAGS (7, 0) },
	{ SN_ShuffleLow, OP_PSHUFFLEW_LOW, 1, MODE_FLAGS (7, 0) },
	{ SN_SignedPackWithSignedSaturation, OP_PACKW, 1, MODE_FLAGS (0, 0) },
	{ SN_SignedPackWithUnsignedSaturation, OP_PACKW_UN, 1, MODE_FLAGS (0, 0) },
	{ SN_StoreAligned, OP_STOREX_ALIGNED_MEMBASE_REG, 1, MODE_FLAGS (11, 0) },
	{ SN_SubtractWithSaturation, OP_PSUBW_SAT_UN, 1, MODE_FLAGS (0, 0) },
	{ SN_UnpackHigh, OP_UNPACK_HIGHW, 1, MODE_FLAGS (0, 0) },
	{ SN_UnpackLow, OP_UNPACK_LOWW, 1, MODE_FLAGS (0, 0) },
	{ SN_get_V0, 0, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V1, 1, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V2, 2, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V3, 3, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V4, 4, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V5, 5, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V6, 6, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V7, 7, 1, MODE_FLAGS (3, 0) },
	{ SN_op_Addition, OP_PADDW, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseAnd, OP_PAND, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseOr, OP_POR, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Equality, OP_PCMPEQW, 1, MODE_FLAGS (9, 0) },
	{ SN_op_ExclusiveOr, OP_PXOR, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Explicit, 0, 1, MODE_FLAGS (6, 0) },
	{ SN_op_Inequality, OP_PCMPEQW, 1, MODE_FLAGS (9, 4) },
	{ SN_op_LeftShift, OP_PSHLW, 1, MODE_FLAGS (8, 0) },
	{ SN_op_Multiply, OP_PMULW, 1, MODE_FLAGS (0, 0) },
	{ SN_op_RightShift, OP_PSHRW, 1, MODE_FLAGS (8, 0) },
	{ SN_op_Subtraction, OP_PSUBW, 1, MODE_FLAGS (0, 0) },
	{ SN_set_V0, 0, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V1, 1, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V2, 2, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V3, 3, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V4, 4, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V5, 5, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V6, 6, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V7, 7, 1, MODE_FLAGS (2, 0) },
};

// Element rows run from index 0 to 7, and the same index serves getter and setter. Average has no
// row, as the packed average instruction exists for unsigned lanes only.
static const SimdIntrinsic vector8s_intrinsics [] = {
	{ SN__ctor, OP_EXPAND_I2, 1, MODE_FLAGS (5, 0) },
	{ SN_AddWithSaturation, OP_PADDW_SAT, 1, MODE_FLAGS (0, 0) },
	{ SN_CompareEqual, OP_PCMPEQW, 1, MODE_FLAGS (0, 0) },
	{ SN_CompareGreaterThan, OP_PCMPGTW, 1, MODE_FLAGS (0, 0) },
	{ SN_LoadAligned, 0, 1, MODE_FLAGS (10, 0) },
	{ SN_LogicalRightShift, OP_PSHRW, 1, MODE_FLAGS (8, 0) },
	{ SN_Max, OP_PMAXW, 1, MODE_FLAGS (0, 0) },
	{ SN_Min, OP_PMINW, 1, MODE_FLAGS (0, 0) },
	{ SN_MultiplyStoreHigh, OP_PMUL_HIGH, 1, MODE_FLAGS (0, 0) },
	{ SN_PackWithSignedSaturation, OP_PACKW, 1, MODE_FLAGS (0, 0) },
	{ SN_PackWithUnsignedSaturation, OP_PACKW_UN, 1, MODE_FLAGS (0, 0) },
	{ SN_PrefetchNonTemporal, 0, 1, MODE_FLAGS (13, 0) },
	{ SN_PrefetchTemporal1stLevelCache, 0, 1, MODE_FLAGS (13, 2) },
	{ SN_PrefetchTemporal2ndLevelCache, 0, 1, MODE_FLAGS (13, 3) },
	{ SN_PrefetchTemporalAllCacheLevels, 0, 1, MODE_FLAGS (13, 1) },
	{ SN_ShuffleHigh, OP_PSHUFFLEW_HIGH, 1, MODE_FLAGS (7, 0) },
	{ SN_ShuffleLow, OP_PSHUFFLEW_LOW, 1, MODE_FLAGS (7, 0) },
	{ SN_StoreAligned, OP_STOREX_ALIGNED_MEMBASE_REG, 1, MODE_FLAGS (11, 0) },
	{ SN_SubtractWithSaturation, OP_PSUBW_SAT, 1, MODE_FLAGS (0, 0) },
	{ SN_UnpackHigh, OP_UNPACK_HIGHW, 1, MODE_FLAGS (0, 0) },
	{ SN_UnpackLow, OP_UNPACK_LOWW, 1, MODE_FLAGS (0, 0) },
	{ SN_get_V0, 0, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V1, 1, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V2, 2, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V3, 3, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V4, 4, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V5, 5, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V6, 6, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V7, 7, 1, MODE_FLAGS (3, 0) },
	{ SN_op_Addition, OP_PADDW, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseAnd, OP_PAND, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseOr, OP_POR, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Equality, OP_PCMPEQW, 1, MODE_FLAGS (9, 0) },
	{ SN_op_ExclusiveOr, OP_PXOR, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Explicit, 0, 1, MODE_FLAGS (6, 0) },
	{ SN_op_Inequality, OP_PCMPEQW, 1, MODE_FLAGS (9, 4) },
	{ SN_op_LeftShift, OP_PSHLW, 1, MODE_FLAGS (8, 0) },
	{ SN_op_Multiply, OP_PMULW, 1, MODE_FLAGS (0, 0) },
	{ SN_op_RightShift, OP_PSARW, 1, MODE_FLAGS (8, 0) },
	{ SN_op_Subtraction, OP_PSUBW, 1, MODE_FLAGS (0, 0) },
	{ SN_set_V0, 0, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V1, 1, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V2, 2, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V3, 3, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V4, 4, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V5, 5, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V6, 6, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V7, 7, 1, MODE_FLAGS (2, 0) },
};

// The element names sort as text, not as numbers: V10 to V15 come between V1 and V2. Putting them
// in numeric order would break the binary search. Bytes have no multiply or shift rows, as SSE
// offers no such byte instructions, so those names are left as calls.
static const SimdIntrinsic vector16b_intrinsics [] = {
	{ SN__ctor, OP_EXPAND_I1, 1, MODE_FLAGS (5, 0) },
	{ SN_AddWithSaturation, OP_PADDB_SAT_UN, 1, MODE_FLAGS (0, 0) },
	{ SN_Average, OP_PAVGB_UN, 1, MODE_FLAGS (0, 0) },
	{ SN_CompareEqual, OP_PCMPEQB, 1, MODE_FLAGS (0, 0) },
	{ SN_ExtractByteMask, 0, 1, MODE_FLAGS (12, 0) },
	{ SN_LoadAligned, 0, 1, MODE_FLAGS (10, 0) },
	{ SN_Max, OP_PMAXB_UN, 1, MODE_FLAGS (0, 0) },
	{ SN_Min, OP_PMINB_UN, 1, MODE_FLAGS (0, 0) },
	{ SN_PrefetchNonTemporal, 0, 1, MODE_FLAGS (13, 0) },
	{ SN_PrefetchTemporal1stLevelCache, 0, 1, MODE_FLAGS (13, 2) },
	{ SN_PrefetchTemporal2ndLevelCache, 0, 1, MODE_FLAGS (13, 3) },
	{ SN_PrefetchTemporalAllCacheLevels, 0, 1, MODE_FLAGS (13, 1) },
	{ SN_StoreAligned, OP_STOREX_ALIGNED_MEMBASE_REG, 1, MODE_FLAGS (11, 0) },
	{ SN_SubtractWithSaturation, OP_PSUBB_SAT_UN, 1, MODE_FLAGS (0, 0) },
	{ SN_SumOfAbsoluteDifferences, OP_PSUMABSDIFF, 1, MODE_FLAGS (0, 0) },
	{ SN_UnpackHigh, OP_UNPACK_HIGHB, 1, MODE_FLAGS (0, 0) },
	{ SN_UnpackLow, OP_UNPACK_LOWB, 1, MODE_FLAGS (0, 0) },
	{ SN_get_V0, 0, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V1, 1, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V10, 10, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V11, 11, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V12, 12, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V13, 13, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V14, 14, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V15, 15, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V2, 2, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V3, 3, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V4, 4, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V5, 5, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V6, 6, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V7, 7, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V8, 8, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V9, 9, 1, MODE_FLAGS (3, 0) },
	{ SN_op_Addition, OP_PADDB, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseAnd, OP_PAND, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseOr, OP_POR, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Equality, OP_PCMPEQB, 1, MODE_FLAGS (9, 0) },
	{ SN_op_ExclusiveOr, OP_PXOR, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Explicit, 0, 1, MODE_FLAGS (6, 0) },
	{ SN_op_Inequality, OP_PCMPEQB, 1, MODE_FLAGS (9, 4) },
	{ SN_op_Subtraction, OP_PSUBB, 1, MODE_FLAGS (0, 0) },
	{ SN_set_V0, 0, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V1, 1, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V10, 10, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V11, 11, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V12, 12, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V13, 13, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V14, 14, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V15, 15, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V2, 2, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V3, 3, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V4, 4, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V5, 5, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V6, 6, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V7, 7, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V8, 8, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V9, 9, 1, MODE_FLAGS (2, 0) },
};

// Signed byte minimum and maximum need bit 16, while the unsigned ones in the previous table need
// only bit 1. Average and SumOfAbsoluteDifferences are absent because the instructions behind them
// treat bytes as unsigned.
static const SimdIntrinsic vector16sb_intrinsics [] = {
	{ SN__ctor, OP_EXPAND_I1, 1, MODE_FLAGS (5, 0) },
	{ SN_AddWithSaturation, OP_PADDB_SAT, 1, MODE_FLAGS (0, 0) },
	{ SN_CompareEqual, OP_PCMPEQB, 1, MODE_FLAGS (0, 0) },
	{ SN_CompareGreaterThan, OP_PCMPGTB, 1, MODE_FLAGS (0, 0) },
	{ SN_ExtractByteMask, 0, 1, MODE_FLAGS (12, 0) },
	{ SN_LoadAligned, 0, 1, MODE_FLAGS (10, 0) },
	{ SN_Max, OP_PMAXB, 16, MODE_FLAGS (0, 0) },
	{ SN_Min, OP_PMINB, 16, MODE_FLAGS (0, 0) },
	{ SN_PrefetchNonTemporal, 0, 1, MODE_FLAGS (13, 0) },
	{ SN_PrefetchTemporal1stLevelCache, 0, 1, MODE_FLAGS (13, 2) },
	{ SN_PrefetchTemporal2ndLevelCache, 0, 1, MODE_FLAGS (13, 3) },
	{ SN_PrefetchTemporalAllCacheLevels, 0, 1, MODE_FLAGS (13, 1) },
	{ SN_StoreAligned, OP_STOREX_ALIGNED_MEMBASE_REG, 1, MODE_FLAGS (11, 0) },
	{ SN_SubtractWithSaturation, OP_PSUBB_SAT, 1, MODE_FLAGS (0, 0) },
	{ SN_UnpackHigh, OP_UNPACK_HIGHB, 1, MODE_FLAGS (0, 0) },
	{ SN_UnpackLow, OP_UNPACK_LOWB, 1, MODE_FLAGS (0, 0) },
	{ SN_get_V0, 0, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V1, 1, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V10, 10, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V11, 11, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V12, 12, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V13, 13, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V14, 14, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V15, 15, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V2, 2, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V3, 3, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V4, 4, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V5, 5, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V6, 6, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V7, 7, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V8, 8, 1, MODE_FLAGS (3, 0) },
	{ SN_get_V9, 9, 1, MODE_FLAGS (3, 0) },
	{ SN_op_Addition, OP_PADDB, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseAnd, OP_PAND, 1, MODE_FLAGS (0, 0) },
	{ SN_op_BitwiseOr, OP_POR, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Equality, OP_PCMPEQB, 1, MODE_FLAGS (9, 0) },
	{ SN_op_ExclusiveOr, OP_PXOR, 1, MODE_FLAGS (0, 0) },
	{ SN_op_Explicit, 0, 1, MODE_FLAGS (6, 0) },
	{ SN_op_Inequality, OP_PCMPEQB, 1, MODE_FLAGS (9, 4) },
	{ SN_op_Subtraction, OP_PSUBB, 1, MODE_FLAGS (0, 0) },
	{ SN_set_V0, 0, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V1, 1, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V10, 10, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V11, 11, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V12, 12, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V13, 13, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V14, 14, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V15, 15, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V2, 2, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V3, 3, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V4, 4, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V5, 5, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V6, 6, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V7, 7, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V8, 8, 1, MODE_FLAGS (2, 0) },
	{ SN_set_V9, 9, 1, MODE_FLAGS (2, 0) },
};

// The static bit of a method's metadata flags; the VectorOperations path tests it before it takes
// the first parameter as the vector.
enum { METHOD_ATTR_STATIC = 0x0010 };

/* Emission modes of the rows. */
enum {
	// The tables write these modes as plain numbers, so the order is fixed: 0 is binary, 5 the
	// constructor, 9 equality and 13 prefetch. A new mode belongs at the end, and the last value
	// that fits the 4-bit field is 15.
	SIMD_EMIT_BINARY,
	SIMD_EMIT_UNARY,
	// Setters and constructors change their receiver and therefore handle it as an address, unlike
	// the operators, which take vectors by value.
	SIMD_EMIT_SETTER,
	SIMD_EMIT_GETTER,
	// For 64-bit elements, integer or double; the plain getter handles 8, 16 and 32 bits.
	SIMD_EMIT_GETTER_QWORD,
	SIMD_EMIT_CTOR,
	// Changes only the vector class of a value, with no conversion of its elements.
	SIMD_EMIT_CAST,
	SIMD_EMIT_SHUFFLE,
	SIMD_EMIT_SHIFT,
	SIMD_EMIT_EQUALITY,
	SIMD_EMIT_LOAD_ALIGNED,
	SIMD_EMIT_STORE,
	SIMD_EMIT_EXTRACT_MASK,
	SIMD_EMIT_PREFETCH,
};

// Ties a vector class name to its sorted rows, with the count the binary search needs.
struct SimdTable {
	const char *klass;
	const SimdIntrinsic *rows;
	int count;
};

// The count comes from sizeof, so the argument must be the array itself; a pointer would give a
// wrong count.
#define SIMD_TABLE(name, rows) \
	{ \
		name, rows, (int) (sizeof (rows) / sizeof (rows [0])) \
	}

// Searched linearly by class name, so the order here is free, unlike the order of the rows inside
// each table.
static const SimdTable simd_tables [] = {
	SIMD_TABLE ("Vector2d", vector2d_intrinsics),
	SIMD_TABLE ("Vector4f", vector4f_intrinsics),
	SIMD_TABLE ("Vector2ul", vector2ul_intrinsics),
	SIMD_TABLE ("Vector2l", vector2l_intrinsics),
	SIMD_TABLE ("Vector4ui", vector4ui_intrinsics),
	SIMD_TABLE ("Vector4i", vector4i_intrinsics),
	SIMD_TABLE ("Vector8us", vector8us_intrinsics),
	SIMD_TABLE ("Vector8s", vector8s_intrinsics),
	SIMD_TABLE ("Vector16b", vector16b_intrinsics),
	SIMD_TABLE ("Vector16sb", vector16sb_intrinsics),
};

// Indexed by bit number, for the trace output: bit value 0x10 is bit 4 and prints as sse41.
static const char *const simd_version_names [] = { "sse1", "sse2", "sse3", "ssse3", "sse41", "sse42", "sse4a" };

/* Bits of the SIMD instruction sets the processor offers (SSE = 0x01 ... SSE4a = 0x40). */
static guint32 simd_supported_versions;

// Must run before any method is compiled with these intrinsics. Until then the mask is 0, so each
// row that names an instruction set is refused and the accelerator mode would be folded to 0.
extern "C" void
orva_simd_intrinsics_init (void)
{
	simd_supported_versions = orva_arch_cpu_enumerate_simd_versions ();
}

// The two arguments are of different kinds: the key is a plain method name and the value a table
// row, whose offset is resolved here. The key has to stay on the left, or the search would go the
// wrong way.
static int
simd_intrinsic_compare_by_name (gconstpointer key, gconstpointer value)
{
	return strcmp ((const char *) key, method_names + ((const SimdIntrinsic *) value)->name);
}

// NULL means the class has no table, and the call is then left alone.
static const SimdTable *
table_for_class (const char *name)
{
	for (const SimdTable &t : simd_tables)
		if (!strcmp (t.klass, name))
			return &t;
	return NULL;
}

// Low four bits: 0x49 gives 9, one of the SIMD_EMIT_ values.
static int
simd_mode (const SimdIntrinsic *row)
{
	return row->mode_flags & 0x0f;
}

// High four bits: 0x49 gives 4. The field is unsigned, so the shift brings in zeros.
static int
simd_flags (const SimdIntrinsic *row)
{
	return row->mode_flags >> 4;
}

// Creates the 4-byte slot on first use and returns the same one for the rest of the compilation.
// It serves to move raw bits between integer and floating-point registers; each use fills and
// reads it within one IR instruction, so sharing it between instructions does no harm.
static OrvaInst *
get_int_to_float_spill_area (OrvaCompile *cfg)
{
	if (!cfg->iconv_raw_var) {
		cfg->iconv_raw_var = orva_compile_create_var (cfg, &orva_defaults.int32_class->byval_arg, OP_LOCAL);
		// Volatile keeps the variable in memory; in a register it could not serve as a transfer
		// slot.
		cfg->iconv_raw_var->flags |= ORVA_INST_VOLATILE;
	}
	return cfg->iconv_raw_var;
}

// The 8-byte counterpart for double elements, also created once per compilation and kept volatile.
static OrvaInst *
get_double_spill_area (OrvaCompile *cfg)
{
	if (!cfg->fconv_to_r8_x_var) {
		cfg->fconv_to_r8_x_var = orva_compile_create_var (cfg, &orva_defaults.double_class->byval_arg, OP_LOCAL);
		cfg->fconv_to_r8_x_var->flags |= ORVA_INST_VOLATILE;
	}
	return cfg->fconv_to_r8_x_var;
}

// A memory area where a vector is put together element by element before it is loaded as a whole.
// It gets the class of the first constructor that asks and is then reused for the others, which
// works because the vectors are all 16 bytes.
static OrvaInst *
get_simd_ctor_spill_area (OrvaCompile *cfg, OrvaClass *avector_klass)
{
	if (!cfg->simd_ctor_var) {
		cfg->simd_ctor_var = orva_compile_create_var (cfg, &avector_klass->byval_arg, OP_LOCAL);
		cfg->simd_ctor_var->flags |= ORVA_INST_VOLATILE;
	}
	return cfg->simd_ctor_var;
}

// Turns an instruction already in the block into a no-op instead of unlinking it. The registers
// are set to -1 so that later passes see no definition or use of them. Callers must first read
// what they need, such as the local behind an address.
static void
nullify (OrvaInst *ins)
{
	ins->opcode = OP_NOP;
	ins->dreg = ins->sreg1 = ins->sreg2 = ins->sreg3 = -1;
}

// Appends one vector instruction to the current block; -1 stands for an unused register. For
// stores the argument called dreg carries the address register and sreg1 the value, so there it is
// a register that is read, not one that is written.
static OrvaInst *
emit_x (OrvaCompile *cfg, OrvaClass *klass, int opcode, int dreg, int sreg1, int sreg2)
{
	OrvaInst *ins = inst_new (cfg, opcode);
	ins->klass = klass;
	ins->dreg = dreg;
	ins->sreg1 = sreg1;
	ins->sreg2 = sreg2;
	// Even a store gets the vector stack type; emitters that yield a scalar build their
	// instruction by hand.
	ins->type = STACK_VTYPE;
	inst_append (cfg->cbb, ins);
	return ins;
}

// Prints the offending instruction before the assertion, as the assertion alone would not show
// which operand had an unexpected shape.
static void
print_and_die (const char *message, OrvaInst *src)
{
	orvaeg_warning ("%s", message);
	orva_print_ins (src);
	orvaeg_assert_not_reached ();
}

/* The vector register of an argument passed by value. */
static int
get_simd_vreg (OrvaInst *src)
{
	// Looks through a copy to the register it was made from, so casts and moves add no extra
	// register to the operand chain.
	if (src->opcode == OP_XMOVE)
		return src->sreg1;
	if (src->type == STACK_VTYPE)
		return src->dreg;
	print_and_die ("get_simd_vreg:: could not infer source simd vreg for op", src);
	return -1;
}

/* The vector register of a receiver; a receiver reached through a pointer is loaded and
 * reported as living in memory. */
static int
load_simd_vreg (OrvaCompile *cfg, OrvaClass *klass, OrvaInst *src, bool *indirect)
{
	// Cleared first, so that each early return below reports a receiver held in a register.
	if (indirect)
		*indirect = false;
	// The receiver is the address of a local: its own register is used directly, so writes to it
	// change the local. The address instruction is dropped, or the local would be forced into
	// memory.
	if (src->opcode == OP_LDADDR) {
		int res = ((OrvaInst *) src->inst_p0)->dreg;
		nullify (src);
		return res;
	}
	if (src->opcode == OP_XMOVE)
		return src->sreg1;
	// Here the returned register is only a copy of what the pointer refers to. A caller that
	// modifies it must store it back, which is why the flag is set.
	if (src->type == STACK_PTR || src->type == STACK_MP) {
		OrvaInst *ins = emit_x (cfg, klass, OP_LOADX_MEMBASE, orva_alloc_ireg (cfg), src->dreg, -1);
		if (indirect)
			*indirect = true;
		return ins->dreg;
	}
	if (src->type == STACK_VTYPE)
		return src->dreg;
	orvaeg_warning ("load_simd_vreg:: could not infer source simd (%d) vreg for op", src->type);
	orva_print_ins (src);
	orvaeg_assert_not_reached ();
	return -1;
}

/* The expand opcode broadcasting a scalar of the type, with its spill area. */
static int
expand_opcode (OrvaCompile *cfg, OrvaType *type, OrvaInst **spill)
{
	*spill = NULL;
	// Signed and unsigned types share an opcode, since a broadcast copies bits and never extends
	// them.
	switch (type->type) {
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
		return OP_EXPAND_I1;
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
		return OP_EXPAND_I2;
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
		return OP_EXPAND_I4;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
		return OP_EXPAND_I8;
	// Only the floating-point cases need a slot; for the integer cases it stays NULL and the
	// caller leaves the instruction without one.
	case ORVA_TYPE_R4:
		*spill = get_int_to_float_spill_area (cfg);
		return OP_EXPAND_R4;
	case ORVA_TYPE_R8:
		*spill = get_double_spill_area (cfg);
		return OP_EXPAND_R8;
	default:
		orvaeg_assert_not_reached ();
		return -1;
	}
}

// Lets one row serve several overloads of a binary operator: a vector operand is used as it is and
// a scalar is first spread over all lanes. In Vector4f * 2.0f the right operand becomes (2, 2, 2,
// 2) and the multiplication then works lane by lane; with the scalar on the left the same happens
// at position 0.
static int
get_simd_vreg_or_expanded_scalar (OrvaCompile *cfg, OrvaClass *klass, OrvaMethodSignature *sig, OrvaInst *src, int position)
{
	// The position indexes the signature as well as the arguments, which holds only for a static
	// method of exactly two parameters.
	orvaeg_assert (sig->param_count == 2);
	orvaeg_assert (position == 0 || position == 1);
	OrvaType *param = sig->params [position];
	OrvaClass *pclass = orva_class_from_orva_type (param);
	// The parameter's type decides, not the stack type of the argument, because the signature also
	// names the scalar's width.
	if (pclass && pclass->simd_type)
		return get_simd_vreg (src);
	OrvaInst *spill;
	int op = expand_opcode (cfg, param, &spill);
	OrvaInst *ins = emit_x (cfg, klass, op, orva_alloc_ireg (cfg), src->dreg, -1);
	if (spill)
		ins->backend.spill_var = spill;
	return ins->dreg;
}

// Operands are prepared from left to right and then combined in a new register, so neither source
// is changed. Any broadcast is emitted ahead of the operation that reads it.
static OrvaInst *
simd_intrinsic_emit_binary (const SimdIntrinsic *row, OrvaCompile *cfg, OrvaMethod *cmethod, OrvaInst **args)
{
	OrvaMethodSignature *sig = orva_method_signature (cmethod);
	int left = get_simd_vreg_or_expanded_scalar (cfg, cmethod->klass, sig, args [0], 0);
	int right = get_simd_vreg_or_expanded_scalar (cfg, cmethod->klass, sig, args [1], 1);
	OrvaInst *ins = emit_x (cfg, cmethod->klass, row->opcode, orva_alloc_ireg (cfg), left, right);
	// The compare opcodes take their predicate from here: CompareLessThan on Vector4f stores 1.
	// Rows for plain arithmetic have flags 0.
	ins->inst_c0 = simd_flags (row);
	return ins;
}

// Also serves the conversions between vector types, where the result has other lanes than the
// class declaring the method; the instruction still carries the declaring class.
static OrvaInst *
simd_intrinsic_emit_unary (const SimdIntrinsic *row, OrvaCompile *cfg, OrvaMethod *cmethod, OrvaInst **args)
{
	return emit_x (cfg, cmethod->klass, row->opcode, orva_alloc_ireg (cfg), get_simd_vreg (args [0]), -1);
}

// Replaces one element in place. The vector register is found, changed by an insert opcode chosen
// from the parameter type, and written back if the receiver was in memory. The row's opcode field
// is the element index here.
static OrvaInst *
simd_intrinsic_emit_setter (const SimdIntrinsic *row, OrvaCompile *cfg, OrvaMethod *cmethod, OrvaInst **args)
{
	OrvaMethodSignature *sig = orva_method_signature (cmethod);
	OrvaType *ptype = sig->params [0];
	int align;
	int size = orva_type_size (ptype, &align);
	bool indirect;
	// For a local this is the local's own register, so the insert alone completes the assignment;
	// otherwise it is a loaded copy.
	int vreg = load_simd_vreg (cfg, cmethod->klass, args [0], &indirect);
	OrvaInst *ins;
	// Single bytes take the other branch, as SSE2 can insert a 16-bit word but not a byte.
	if (size == 2 || size == 4 || size == 8) {
		int op;
		OrvaInst *spill = NULL;
		switch (ptype->type) {
		case ORVA_TYPE_I2:
		case ORVA_TYPE_U2:
			op = OP_INSERT_I2;
			break;
		case ORVA_TYPE_I4:
		case ORVA_TYPE_U4:
			op = OP_INSERTX_I4_SLOW;
			break;
		case ORVA_TYPE_I8:
		case ORVA_TYPE_U8:
			op = OP_INSERTX_I8_SLOW;
			break;
		case ORVA_TYPE_R4:
			op = OP_INSERTX_R4_SLOW;
			spill = get_int_to_float_spill_area (cfg);
			break;
		case ORVA_TYPE_R8:
			op = OP_INSERTX_R8_SLOW;
			spill = get_double_spill_area (cfg);
			break;
		default:
			orvaeg_assert_not_reached ();
			return NULL;
		}
		// Destination and first source are the same register on purpose: the lanes that are not
		// written have to survive.
		ins = emit_x (cfg, cmethod->klass, op, vreg, vreg, args [1]->dreg);
		ins->inst_c0 = row->opcode;
		if (spill)
			ins->backend.spill_var = spill;
	} else {
		// A byte is set by rewriting the word around it. For V5 the word index is 5 / 2 = 2, so
		// the word holding bytes 4 and 5 is read into an integer register first.
		OrvaInst *word = inst_new (cfg, OP_EXTRACTX_U2);
		word->klass = cmethod->klass;
		word->sreg1 = vreg;
		word->inst_c0 = row->opcode / 2;
		word->dreg = orva_alloc_ireg (cfg);
		word->type = STACK_I4;
		inst_append (cfg->cbb, word);
		// Takes the old word and the new byte and puts the merged word back. The full byte index
		// is passed as well, since its lowest bit tells which half to replace: 5 is odd, so the
		// upper one.
		ins = emit_x (cfg, cmethod->klass, OP_INSERTX_U1_SLOW, vreg, word->dreg, args [1]->dreg);
		ins->inst_c0 = row->opcode;
	}
	// The insert changed only the loaded copy; without this store the assignment would be lost.
	// The store then becomes the returned instruction.
	if (indirect) {
		ins = emit_x (cfg, cmethod->klass, OP_STOREX_MEMBASE, args [0]->dreg, vreg, -1);
		ins->inst_offset = 0;
	}
	return ins;
}

// Reads one element of up to 32 bits in two steps: a shuffle brings the 32-bit lane holding it to
// the bottom, then an extract picks the part inside that lane. For V13 of a byte vector, shift is
// 2, so lane 13 >> 2 = 3 is moved down and byte 13 & 3 = 1 is extracted.
static OrvaInst *
simd_intrinsic_emit_getter (const SimdIntrinsic *row, OrvaCompile *cfg, OrvaMethod *cmethod, OrvaInst **args)
{
	OrvaMethodSignature *sig = orva_method_signature (cmethod);
	// The base-2 logarithm of the number of elements in a 32-bit lane: 4 bytes give 2, 2 words
	// give 1, a single element gives 0.
	int shift;
	switch (sig->ret->type) {
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
		shift = 2;
		break;
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
		shift = 1;
		break;
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
	case ORVA_TYPE_R4:
		shift = 0;
		break;
	default:
		orvaeg_assert_not_reached ();
		return NULL;
	}
	// Reading needs no write-back, so the in-memory flag is not asked for.
	int vreg = load_simd_vreg (cfg, cmethod->klass, args [0], NULL);
	int index = row->opcode;
	// Elements already in the lowest lane skip the shuffle. It writes a new register, as the
	// source vector must keep its order.
	if (index >> shift) {
		OrvaInst *shuf = emit_x (cfg, cmethod->klass, OP_PSHUFFLED, orva_alloc_ireg (cfg), vreg, -1);
		// The lowest two bits of the control select the source of lane 0. The remaining bits are
		// zero and fill the other lanes with lane 0, which does not matter because only the bottom
		// one is read.
		shuf->inst_c0 = index >> shift;
		vreg = shuf->dreg;
	}
	int op;
	switch (sig->ret->type) {
	// Separate opcodes for signed and unsigned small elements, because the result has to be sign-
	// or zero-extended to an int32.
	case ORVA_TYPE_I1: op = OP_EXTRACT_I1; break;
	case ORVA_TYPE_U1: op = OP_EXTRACT_U1; break;
	case ORVA_TYPE_I2: op = OP_EXTRACT_I2; break;
	case ORVA_TYPE_U2: op = OP_EXTRACT_U2; break;
	// All 32-bit types come here, floats included; their bits pass through an integer register
	// first.
	default: op = OP_EXTRACT_I4; break;
	}
	OrvaInst *ins = inst_new (cfg, op);
	ins->klass = cmethod->klass;
	ins->sreg1 = vreg;
	// With shift 0 the mask is 0, so a 32-bit element is always taken at position 0 after the
	// shuffle.
	ins->inst_c0 = index & ((1 << shift) - 1);
	ins->dreg = orva_alloc_ireg (cfg);
	ins->type = STACK_I4;
	inst_append (cfg->cbb, ins);
	// The integer register holds the bit pattern of a float, not a number to convert: 0x3F800000
	// must become 1.0. The raw conversion goes through the 4-byte slot and gives the R8 stack type
	// used for floating-point values.
	if (sig->ret->type == ORVA_TYPE_R4) {
		OrvaInst *conv = inst_new (cfg, OP_ICONV_TO_R8_RAW);
		conv->klass = orva_defaults.single_class;
		conv->sreg1 = ins->dreg;
		conv->dreg = orva_alloc_freg (cfg);
		conv->type = STACK_R8;
		conv->backend.spill_var = get_int_to_float_spill_area (cfg);
		inst_append (cfg->cbb, conv);
		return conv;
	}
	return ins;
}

// The index is 0 or 1 and goes straight into the extract instruction, so no shuffle is needed. The
// return type selects the opcode and the kind of result register.
static OrvaInst *
simd_intrinsic_emit_long_getter (const SimdIntrinsic *row, OrvaCompile *cfg, OrvaMethod *cmethod, OrvaInst **args)
{
	OrvaMethodSignature *sig = orva_method_signature (cmethod);
	bool is_r8 = sig->ret->type == ORVA_TYPE_R8;
	int vreg = load_simd_vreg (cfg, cmethod->klass, args [0], NULL);
	OrvaInst *ins = inst_new (cfg, is_r8 ? OP_EXTRACT_R8 : OP_EXTRACT_I8);
	ins->klass = cmethod->klass;
	ins->sreg1 = vreg;
	ins->inst_c0 = row->opcode;
	// A double needs a floating-point register and the 8-byte slot, while a long gets a 64-bit
	// register number from the long allocator.
	if (is_r8) {
		ins->type = STACK_R8;
		ins->dreg = orva_alloc_freg (cfg);
		ins->backend.spill_var = get_double_spill_area (cfg);
	} else {
		ins->type = STACK_I8;
		ins->dreg = orva_alloc_lreg (cfg);
	}
	inst_append (cfg->cbb, ins);
	return ins;
}

// One parameter means a broadcast, several mean one value per element. In both forms the result
// goes into a local's register when the receiver is the address of a local, and to memory through
// the pointer otherwise.
static OrvaInst *
simd_intrinsic_emit_ctor (const SimdIntrinsic *row, OrvaCompile *cfg, OrvaMethod *cmethod, OrvaInst **args)
{
	OrvaMethodSignature *sig = orva_method_signature (cmethod);
	OrvaType *type = sig->params [0];
	// Store opcode and element size come from the first parameter alone, so all parameters must
	// have the same type.
	int store_op = orva_type_to_store_membase (cfg, type);
	int align;
	int size = orva_type_size (type, &align);

	if (sig->param_count == 1) {
		bool is_ldaddr = args [0]->opcode == OP_LDADDR;
		int dreg;
		// The broadcast writes the local directly; no temporary or store is needed.
		if (is_ldaddr) {
			dreg = ((OrvaInst *) args [0]->inst_p0)->dreg;
			nullify (args [0]);
		} else {
			orvaeg_assert (args [0]->type == STACK_MP || args [0]->type == STACK_PTR);
			// A pointer receiver needs a scratch register for the broadcast, which is stored
			// through the pointer below.
			dreg = orva_alloc_ireg (cfg);
		}
		OrvaInst *ins = emit_x (cfg, cmethod->klass, row->opcode, dreg, args [1]->dreg, -1);
		if (type->type == ORVA_TYPE_R4)
			ins->backend.spill_var = get_int_to_float_spill_area (cfg);
		else if (type->type == ORVA_TYPE_R8)
			ins->backend.spill_var = get_double_spill_area (cfg);
		// The address register is still valid here, since the receiver was turned into a no-op
		// only in the other case.
		if (!is_ldaddr) {
			ins = emit_x (cfg, cmethod->klass, OP_STOREX_MEMBASE, args [0]->dreg, dreg, -1);
			ins->inst_offset = 0;
		}
		return ins;
	}

	bool is_ldaddr = args [0]->opcode == OP_LDADDR;
	int addr_reg;
	if (is_ldaddr) {
		// The elements are written to the shared area and not to the local, whose address must not
		// be taken if it is to stay in a register.
		OrvaInst *area = emit_var_address (cfg, get_simd_ctor_spill_area (cfg, cmethod->klass));
		addr_reg = area->dreg;
	} else {
		orvaeg_assert (args [0]->type == STACK_MP || args [0]->type == STACK_PTR);
		// With a real pointer the elements go straight to their final place and no vector load
		// follows.
		addr_reg = args [0]->dreg;
	}
	OrvaInst *ins = NULL;
	// args [i + 1] skips the receiver. Four floats are stored at offsets 12, 8, 4 and 0, so
	// element 0 ends up at the lowest address. The parameters together have to fill the 16 bytes,
	// because the load below reads them all.
	for (int i = sig->param_count - 1; i >= 0; --i)
		ins = emit_store_membase (cfg, store_op, addr_reg, i * size, args [i + 1]->dreg);
	// Loads the finished area as one vector into the local. This must follow the stores, and the
	// local's register must be read before its address instruction is cleared.
	if (is_ldaddr) {
		int dreg = ((OrvaInst *) args [0]->inst_p0)->dreg;
		nullify (args [0]);
		ins = emit_x (cfg, cmethod->klass, OP_LOADX_MEMBASE, dreg, addr_reg, -1);
	}
	return ins;
}

// The bits are only relabelled with the class that declares the operator. A chain of casts does
// not build a chain of copies, as get_simd_vreg reads the source of an earlier move.
static OrvaInst *
simd_intrinsic_emit_cast (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaInst **args)
{
	return emit_x (cfg, cmethod->klass, OP_XMOVE, orva_alloc_ireg (cfg), get_simd_vreg (args [0]), -1);
}

// Handles the overloads with one vector and with two; the control is the last argument in both. A
// control unknown at compile time cannot be encoded in the instruction, so NULL is returned before
// anything has been emitted or cleared, and the call stays intact.
static OrvaInst *
simd_intrinsic_emit_shuffle (const SimdIntrinsic *row, OrvaCompile *cfg, OrvaMethod *cmethod, OrvaInst **args)
{
	int n = orva_method_signature (cmethod)->param_count;
	OrvaInst *control = args [n - 1];
	/* The instruction takes an 8-bit control (2 bits for shufpd): a wider constant keeps the call,
	 * whose body reads only those bits too. */
	if (control->opcode != OP_ICONST || control->inst_c0 < 0 || control->inst_c0 > (row->opcode == OP_SHUFPD ? 3 : 0xFF))
		return NULL;
	int a = get_simd_vreg (args [0]);
	// Only the three-parameter overload has a second source; -1 leaves the operand empty.
	int b = n == 3 ? get_simd_vreg (args [1]) : -1;
	gint32 value = (gint32) control->inst_c0;
	// The constant is now part of the instruction, so its own instruction is no longer needed. Its
	// value is saved first.
	nullify (control);
	int op = row->opcode;
	// The table names the single-source integer shuffle; with two vectors the two-source float
	// shuffle takes its place. It moves 32-bit lanes without interpreting them.
	if (n == 3 && op == OP_PSHUFFLED)
		op = OP_SHUFPS;
	OrvaInst *ins = emit_x (cfg, cmethod->klass, op, orva_alloc_ireg (cfg), a, b);
	ins->inst_c0 = value;
	return ins;
}

// Emits one of two forms: a constant count is encoded as an immediate, and any other count is
// moved into a vector register and used by the register form of the opcode.
static OrvaInst *
simd_intrinsic_emit_shift (const SimdIntrinsic *row, OrvaCompile *cfg, OrvaMethod *cmethod, OrvaInst **args)
{
	int v = get_simd_vreg (args [0]);
	OrvaInst *count = args [1];
	if (count->opcode == OP_ICONST) {
		/* The immediate is 8 bits wide: every count past the lane width gives the same lanes as 255
		 * (zeros, or copies of the sign), as the register form does for any count. */
		guint32 value = (guint32) count->inst_c0;
		// Clamping keeps large counts from being cut to their low 8 bits: 256 would otherwise
		// become a shift by 0 and return the vector unchanged. A negative count is huge as
		// unsigned and also ends at 255.
		if (value > 0xFF)
			value = 0xFF;
		nullify (count);
		OrvaInst *ins = emit_x (cfg, cmethod->klass, row->opcode, orva_alloc_ireg (cfg), v, -1);
		ins->inst_imm = value;
		return ins;
	}
	OrvaInst *conv = inst_new (cfg, OP_ICONV_TO_X);
	conv->klass = orva_defaults.int32_class;
	conv->sreg1 = count->dreg;
	conv->dreg = orva_alloc_ireg (cfg);
	/* The count moves into a vector register: a vector value, as the shift reads it. */
	conv->type = STACK_VTYPE;
	inst_append (cfg->cbb, conv);
	// The register form must directly follow the immediate form in the opcode numbering for each
	// opcode named by a shift row; reordering the opcode list breaks this without an error here.
	return emit_x (cfg, cmethod->klass, row->opcode + 1, orva_alloc_ireg (cfg), v, conv->dreg);
}

// Turns a lane comparison into a single boolean. The comparison sets matching lanes to all ones,
// the mask gathers the top bit of each of the 16 bytes, and the test of that mask depends on what
// a set bit means: equal lanes for integer rows and for predicate 0, differing lanes for the float
// inequality.
static OrvaInst *
simd_intrinsic_emit_equality (const SimdIntrinsic *row, OrvaCompile *cfg, OrvaMethod *cmethod, OrvaInst **args)
{
	int flags = simd_flags (row);
	OrvaInst *cmp = emit_x (cfg, cmethod->klass, row->opcode, orva_alloc_ireg (cfg), get_simd_vreg (args [0]),
	        get_simd_vreg (args [1]));
	// Matters for the float opcode, which reads the predicate here.
	cmp->inst_c0 = flags;
	OrvaInst *mask = inst_new (cfg, OP_EXTRACT_MASK);
	mask->klass = cmethod->klass;
	mask->sreg1 = cmp->dreg;
	mask->dreg = orva_alloc_ireg (cfg);
	mask->type = STACK_I4;
	inst_append (cfg->cbb, mask);
	int m = mask->dreg;
	// The integer instructions can only test for equality, even in an op_Inequality row, so their
	// mask has to be read as equal lanes whatever the flags say.
	bool integer = row->opcode == OP_PCMPEQB || row->opcode == OP_PCMPEQW || row->opcode == OP_PCMPEQD ||
	        row->opcode == OP_PCMPEQQ;
	int result_op;
	// Take two Vector4i values differing only in lane 2. The mask is 0xF0FF: the equality test
	// against 0xFFFF gives 0, and for inequality the unsigned less-than gives 1.
	if (integer || flags == 0) {
		/* Every byte lane compared true gives 0xFFFF. */
		emit_binop_imm (cfg, OP_COMPARE_IMM, -1, m, 0xFFFF);
		// No mask exceeds 0xFFFF, so less-than here means at least one byte did not match.
		result_op = flags == 0 ? OP_CEQ : OP_CLT_UN;
	} else {
		/* A not-equal predicate: some lane differs. */
		emit_binop_imm (cfg, OP_COMPARE_IMM, -1, m, 0);
		// With Vector4f values differing in lane 2 the not-equal predicate yields 0x0F00, which is
		// above 0, so the result is 1. A NaN lane also counts as different, as it does in scalar
		// code.
		result_op = OP_CGT_UN;
	}
	OrvaInst *res = inst_new (cfg, result_op);
	res->klass = cmethod->klass;
	// Reuses the mask's register, whose value is no longer needed after the comparison. The result
	// must come right after the compare, as it reads the outcome that instruction left.
	res->dreg = m;
	res->type = STACK_I4;
	inst_append (cfg->cbb, res);
	return res;
}

// The address has to be a multiple of 16, because aligned SSE moves fault on any other; nothing
// here tests it. The opcode is fixed, so the row is not passed in.
static OrvaInst *
simd_intrinsic_emit_load_aligned (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaInst **args)
{
	return emit_x (cfg, cmethod->klass, OP_LOADX_ALIGNED_MEMBASE, orva_alloc_ireg (cfg), args [0]->dreg, -1);
}

// args [0] is the destination address and args [1] the vector. The row selects between the aligned
// and the non-temporal store; both need an address that is a multiple of 16.
static OrvaInst *
simd_intrinsic_emit_store (const SimdIntrinsic *row, OrvaCompile *cfg, OrvaMethod *cmethod, OrvaInst **args)
{
	int v = get_simd_vreg (args [1]);
	// The address goes in the destination slot, as membase stores expect, so no new register is
	// allocated.
	OrvaInst *ins = emit_x (cfg, cmethod->klass, row->opcode, args [0]->dreg, v, -1);
	ins->inst_offset = 0;
	return ins;
}

// Yields an int32 with one bit per byte lane, taken from the top bit of each; the equality emitter
// uses the same opcode on its comparison result.
static OrvaInst *
simd_intrinsic_emit_extract_mask (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaInst **args)
{
	OrvaInst *ins = inst_new (cfg, OP_EXTRACT_MASK);
	ins->klass = cmethod->klass;
	ins->sreg1 = get_simd_vreg (args [0]);
	ins->dreg = orva_alloc_ireg (cfg);
	ins->type = STACK_I4;
	inst_append (cfg->cbb, ins);
	return ins;
}

// Produces no value and only passes a hint with the address. The flags of the rows are 0 for
// non-temporal, 1 for all cache levels, 2 for the first and 3 for the second level.
static OrvaInst *
simd_intrinsic_emit_prefetch (const SimdIntrinsic *row, OrvaCompile *cfg, OrvaMethod *cmethod, OrvaInst **args)
{
	OrvaInst *ins = inst_new (cfg, OP_PREFETCH_MEMBASE);
	ins->klass = cmethod->klass;
	ins->sreg1 = args [0]->dreg;
	ins->backend.arg_info = simd_flags (row);
	inst_append (cfg->cbb, ins);
	return ins;
}

// Finds the row by method name alone, checks the processor and hands over to the emitter of the
// row's mode. Overloads share a row, so the emitters look at the signature themselves where it
// matters. NULL leaves the call in place, and both refusals here come before any IR is emitted.
static OrvaInst *
emit_intrinsics (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig, OrvaInst **args,
        const SimdTable *table)
{
	// Correct only while the table is in strict strcmp order, which orva_simd_check_tables
	// verifies.
	const SimdIntrinsic *row = (const SimdIntrinsic *) orva_binary_search (
	        cmethod->name, table->rows, table->count, sizeof (SimdIntrinsic), simd_intrinsic_compare_by_name);
	if (!row) {
		if (cfg->verbose_level > 2)
			printf ("function doesn't have a simd intrinsic %s::%s/%d\n", cmethod->klass->name, cmethod->name,
			        fsig->param_count);
		return NULL;
	}
	if (cfg->verbose_level > 2) {
		// args also holds the receiver of an instance method, which param_count leaves out.
		int max = fsig->param_count + (fsig->hasthis ? 1 : 0);
		printf ("found call to intrinsic %s::%s/%d -> %s\n", cmethod->klass->name, cmethod->name, fsig->param_count,
		        method_names + row->name);
		for (int i = 0; i < max; ++i) {
			printf ("param %d:  ", i);
			orva_print_ins (args [i]);
		}
	}
	// One shared bit is enough. A row with version 16 against a supported mask of 0x07 gives 0 and
	// is refused; a version of 0 would skip the test.
	if (row->version && !(row->version & simd_supported_versions)) {
		if (cfg->verbose_level > 2) {
			printf ("function %s::%s/%d requires one of unsuported SIMD instruction set(s): ", cmethod->klass->name,
			        cmethod->name, fsig->param_count);
			for (int i = 1; i < 7; ++i)
				if (row->version & (1 << i))
					printf ("%s ", simd_version_names [i]);
			printf ("\n");
		}
		return NULL;
	}

	switch (simd_mode (row)) {
	case SIMD_EMIT_BINARY:
		return simd_intrinsic_emit_binary (row, cfg, cmethod, args);
	case SIMD_EMIT_UNARY:
		return simd_intrinsic_emit_unary (row, cfg, cmethod, args);
	case SIMD_EMIT_SETTER:
		return simd_intrinsic_emit_setter (row, cfg, cmethod, args);
	case SIMD_EMIT_GETTER:
		return simd_intrinsic_emit_getter (row, cfg, cmethod, args);
	case SIMD_EMIT_GETTER_QWORD:
		return simd_intrinsic_emit_long_getter (row, cfg, cmethod, args);
	case SIMD_EMIT_CTOR:
		return simd_intrinsic_emit_ctor (row, cfg, cmethod, args);
	case SIMD_EMIT_CAST:
		return simd_intrinsic_emit_cast (cfg, cmethod, args);
	case SIMD_EMIT_SHUFFLE:
		return simd_intrinsic_emit_shuffle (row, cfg, cmethod, args);
	case SIMD_EMIT_SHIFT:
		return simd_intrinsic_emit_shift (row, cfg, cmethod, args);
	case SIMD_EMIT_EQUALITY:
		return simd_intrinsic_emit_equality (row, cfg, cmethod, args);
	case SIMD_EMIT_LOAD_ALIGNED:
		return simd_intrinsic_emit_load_aligned (cfg, cmethod, args);
	case SIMD_EMIT_STORE:
		return simd_intrinsic_emit_store (row, cfg, cmethod, args);
	case SIMD_EMIT_EXTRACT_MASK:
		return simd_intrinsic_emit_extract_mask (cfg, cmethod, args);
	case SIMD_EMIT_PREFETCH:
		return simd_intrinsic_emit_prefetch (row, cfg, cmethod, args);
	default:
		// Reached only if a row carries a mode number outside the enumeration, which is an error
		// in the tables.
		orvaeg_assert_not_reached ();
		return NULL;
	}
}

/* The address of the 16-byte vector starting at the index; with the check the whole vector must
 * lie inside the array. */
extern "C" int
orva_emit_vector_ldelema (OrvaCompile *cfg, OrvaType *array_type, OrvaInst *arr, OrvaInst *index, gboolean check_bounds)
{
	/* The element size of the array class, taken from its element class. */
	OrvaClass *eclass = array_type->type == ORVA_TYPE_SZARRAY ? array_type->data.klass : orva_class_get_element_class (orva_class_from_orva_type (array_type));
	// Signed in the type but positive in use; it is both the index scale and the divisor in the
	// check below.
	int size = orva_class_array_element_size (eclass);
	int mult_reg = orva_alloc_preg (cfg);
	int last_reg = orva_alloc_preg (cfg);
	if (check_bounds) {
		// The first index needs its own check: with 4-byte elements an index of -1 has last
		// element 2, which by itself looks valid.
		emit_vector_bounds_check (cfg, arr->dreg, index->dreg);
		// Index of the last element the vector covers. For 4-byte elements 16 / 4 - 1 = 3, so
		// index 5 in an array of 8 checks element 8 and fails, while index 4 checks 7 and passes.
		// For bytes the distance is 15.
		emit_binop_imm (cfg, OP_INT_ADD_IMM, last_reg, index->dreg, (gint32) (16u / (guint32) size - 1))->type = STACK_PTR;
		emit_vector_bounds_check (cfg, arr->dreg, last_reg);
	}
	int add_reg = orva_alloc_preg (cfg);
	// The address is array + index * size + offset of the element data; the last addition works in
	// place on add_reg. For index 4 and size 4 the vector starts 16 bytes into the data.
	emit_binop_imm (cfg, OP_MUL_IMM, mult_reg, index->dreg, size)->type = STACK_PTR;
	emit_binop (cfg, OP_INT_ADD, add_reg, arr->dreg, mult_reg)->type = STACK_PTR;
	emit_binop_imm (cfg, OP_INT_ADD_IMM, add_reg, add_reg, (gint32) offsetof (OrvaArray, vector))->type = STACK_PTR;
	return add_reg;
}

// Loads, stores and tests 16-byte vectors inside ordinary arrays. All three use
// orva_emit_vector_ldelema for the address, and the method name alone selects the plain or the
// aligned form. Names not listed return NULL.
static OrvaInst *
emit_array_extension_intrinsics (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig, OrvaInst **args)
{
	const char *name = cmethod->name;
	if (!strcmp (name, "GetVector") || !strcmp (name, "GetVectorAligned")) {
		// The array is the first parameter, and its static type supplies the element size.
		int addr = orva_emit_vector_ldelema (cfg, fsig->params [0], args [0], args [1], TRUE);
		OrvaClass *vklass = orva_class_from_orva_type (fsig->ret);
		return emit_x (cfg, vklass, !strcmp (name, "GetVector") ? OP_LOADX_MEMBASE : OP_LOADX_ALIGNED_MEMBASE,
		        orva_alloc_ireg (cfg), addr, -1);
	}
	if (!strcmp (name, "SetVector") || !strcmp (name, "SetVectorAligned")) {
		// The arguments are array, vector and index, so the index is args [2] here but args [1] in
		// the other methods.
		int vreg = get_simd_vreg (args [1]);
		int addr = orva_emit_vector_ldelema (cfg, fsig->params [0], args [0], args [2], TRUE);
		OrvaClass *vklass = orva_class_from_orva_type (fsig->params [1]);
		OrvaInst *ins = emit_x (cfg, vklass, !strcmp (name, "SetVector") ? OP_STOREX_MEMBASE : OP_STOREX_ALIGNED_MEMBASE_REG,
		        addr, vreg, -1);
		ins->inst_offset = 0;
		return ins;
	}
	if (!strcmp (name, "IsAligned")) {
		// Only the address is computed and no memory is touched, so the bounds check is left out.
		int addr = orva_emit_vector_ldelema (cfg, fsig->params [0], args [0], args [1], FALSE);
		// The low four bits are 0 exactly when the address is a multiple of 16: an address ending
		// in 0x8 leaves 8, and the comparison with 0 then gives false.
		emit_binop_imm (cfg, OP_AND_IMM, addr, addr, 15)->type = STACK_PTR;
		emit_binop_imm (cfg, OP_COMPARE_IMM, -1, addr, 0);
		OrvaInst *res = inst_new (cfg, OP_CEQ);
		// The address register is reused for the boolean, since the address is not needed after
		// the test.
		res->dreg = addr;
		res->type = STACK_I4;
		inst_append (cfg->cbb, res);
		return res;
	}
	return NULL;
}

// Entry point for every call the compiler considers. It filters by namespace and assembly, treats
// SimdRuntime and ArrayExtensions by name, and for the rest finds the vector class whose table
// applies. NULL at any step means the call is compiled as usual.
extern "C" OrvaInst *
orva_emit_simd_intrinsics (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig, OrvaInst **args)
{
	OrvaClass *klass = cmethod->klass;
	if (!klass->name_space || strcmp (klass->name_space, "Orva.Simd"))
		return NULL;
	/* Only the vector library's classes (in the core library, or an assembly of its own name):
	 * another library may use the same names. */
	if (!klass->image || (!orva_is_corlib_image (klass->image) && (!klass->image->assembly_name || strcmp (klass->image->assembly_name, "Orva.Simd"))))
		return NULL;
	// The mode is known when the code is compiled, so the property becomes a constant; code that
	// branches on it can then be simplified.
	if (!strcmp (klass->name, "SimdRuntime")) {
		if (strcmp (cmethod->name, "get_AccelMode"))
			return NULL;
		return emit_iconst (cfg, (gint32) simd_supported_versions);
	}
	if (!strcmp (klass->name, "ArrayExtensions"))
		return emit_array_extension_intrinsics (cfg, cmethod, fsig, args);

	const char *table_name;
	// These static helpers are declared outside the vector classes, so the table is chosen by the
	// first parameter: a call on a Vector4f looks in the Vector4f table. The rows there hold both
	// kinds of methods.
	if (!strcmp (klass->name, "VectorOperations")) {
		if (!(cmethod->flags & METHOD_ATTR_STATIC))
			return NULL;
		OrvaMethodSignature *sig = orva_method_signature (cmethod);
		if (!sig || sig->param_count < 1)
			return NULL;
		OrvaClass *first = orva_class_from_orva_type (sig->params [0]);
		if (!first)
			return NULL;
		table_name = first->name;
	} else {
		// Methods declared on a type that is not marked as a vector have no table, even inside the
		// right namespace.
		if (!klass->simd_type)
			return NULL;
		table_name = klass->name;
	}
	// Set before the lookup, so it also marks methods whose call is then not replaced.
	cfg->uses_simd_intrinsics = 1;
	const SimdTable *table = table_for_class (table_name);
	if (!table)
		return NULL;
	return emit_intrinsics (cfg, cmethod, fsig, args, table);
}

/* Every table sorted by name and every row found by the lookup: the number of rows that are
 * not, and the count of rows in *rows. */
extern "C" int
orva_simd_check_tables (int *rows)
{
	int bad = 0;
	*rows = 0;
	for (const SimdTable &t : simd_tables) {
		for (int i = 0; i < t.count; ++i) {
			const char *name = method_names + t.rows [i].name;
			// Strict order is required: equal neighbours count as bad too, as the search could
			// return either of two rows with the same name.
			if (i && strcmp (method_names + t.rows [i - 1].name, name) >= 0)
				bad++;
			// Compares addresses, so finding a different row with the same name is also a failure.
			// One row can add to the count twice, once for its order and once for the lookup.
			if (orva_binary_search (name, t.rows, t.count, sizeof (SimdIntrinsic), simd_intrinsic_compare_by_name) !=
			        &t.rows [i])
				bad++;
		}
		*rows += t.count;
	}
	return bad;
}
