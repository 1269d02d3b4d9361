// The table pass: rows of a good image changed at one column per case, and the head message the
// loader reports for it ("" when the image must load).
#include <functional>

#include "tests/metadata/verifier/pe_fixture.h"

using petest::Builder;
using petest::Row;

namespace table_cases {

// One change to a good image and its result. prepare edits the builder it is given, or replaces it
// whole, before the image is built; expect is compared for equality with the head message, so the
// wording and the numbers in it matter. An empty expect also demands that the image loads, and a
// non-empty one that it does not.
struct Case {
	const char *name;
	std::function<void (Builder &)> prepare;
	const char *expect;
};

// It also fits a two-byte heap index, so an image with narrow heaps stores it uncut and the
// messages print it back as 00007000 or 0x7000.
const uint32_t past_heap = 0x7000; // an index beyond every heap of these images

// <Module> and Bar.Foo, which owns every field, method and param a case adds.
Builder
two_types ()
{
	// The result is a new builder, so a case that assigns it to b loses whatever it had put there.
	// That is why the assignment comes first in the cases, before any row or string is added.
	Builder b = vtest::base_builder ();
	// Foo is element 1 of the vector but row 2 in metadata, where rows count from 1. Its field and
	// method lists both start at 1, which is one past the end while those tables are empty and is
	// accepted. While Foo is the last type its runs reach the end of the tables, so rows added
	// later become its own.
	b.tables [0x02].push_back ({ 0x1, b.add_string ("Foo"), b.add_string ("Bar"), 0, 1, 1 });
	return b;
}

uint32_t
field_sig (Builder &b)
{
	// The byte 0x06 marks a field signature and 0x08 is int32. Neither byte is zero, so a plain
	// literal carries them whole.
	return b.add_blob ("\x06\x08");
}

uint32_t
method_sig (Builder &b)
{
	// The bytes are the default calling convention, no parameters and a void return. The length 3
	// is needed because the first byte is zero: built from the pointer alone, the string would be
	// empty. Instance methods get this blob too, without the has-this bit, and GoodRichImage
	// expects such a method to load.
	return b.add_blob (std::string ("\x00\x00\x01", 3));
}

// The flags decide which other rows the field needs. For example 0x8051 is HasDefault, Literal,
// Static and private, which calls for a Constant row, while 0x11 is just Static and private and
// stands alone.
void
add_field (Builder &b, uint32_t flags, const char *name = "f")
{
	b.tables [0x04].push_back ({ flags, b.add_string (name), field_sig (b) });
}

// An rva of 0 means no body, and impl holds the implementation flags. params is not a count: it is
// the ParamList column, the 1-based Param row where the method's run starts. The default 1 suits a
// first method, with or without params, since one past the end of an empty table is accepted.
void
add_method (Builder &b, uint32_t rva, uint32_t impl, uint32_t flags, const char *name = "M", uint32_t params = 1)
{
	b.tables [0x06].push_back ({ rva, impl, flags, b.add_string (name), method_sig (b), params });
}

// A public method of Foo with a body.
void
add_plain_method (Builder &b, uint32_t params = 1)
{
	add_method (b, 0x2050, 0, 0x6, "M", params);
}

// Sequence 0 stands for the return value and 1 for the first parameter. The row belongs to
// whichever method's ParamList run covers it, and a Param table without any method is refused as a
// whole, so cases add a method first.
void
add_param (Builder &b, uint32_t flags, uint32_t sequence)
{
	b.tables [0x08].push_back ({ flags, sequence, b.add_string ("p") });
}

// A TypeRef row to [test]System.Object (TypeDefOrRef value 5 names it).
void
add_typeref (Builder &b)
{
	// The columns are four version numbers, flags, key, name, culture and hash, which is why the
	// AssemblyRef cases below edit elements 4 to 8. Assigning the table instead of appending makes
	// this row 1 whatever was there before.
	b.tables [0x23] = { { 1, 0, 0, 0, 0, 0, b.add_string ("mscorlib"), 0, 0 } };
	// The scope (1 << 2) | 2 = 6 is row 1 with tag 2, the assembly reference above. This row is
	// row 1 of its own table, so a TypeDefOrRef column reaches it as (1 << 2) | 1 = 5.
	b.tables [0x01] = { { (1 << 2) | 2, b.add_string ("Object"), b.add_string ("System") } };
}

// A generic class Foo`1<T> (GenericParam row 1) with a constraint row.
void
add_generic (Builder &b)
{
	// Replaces the caller's builder through the reference, so it must run before a case makes any
	// other change.
	b = two_types ();
	add_typeref (b);
	// The columns are number, flags, owner and name. The owner (2 << 1) | 0 = 4 is row 2 with tag
	// 0, the type Foo; tag 1 would name a method instead.
	b.tables [0x2A] = { { 0, 0, (2 << 1) | 0, b.add_string ("T") } };
}

void
add_constant (Builder &b, uint32_t type, uint32_t parent, const std::string &value)
{
	// The second column is the padding byte that follows the type. parent keeps its tag in the low
	// two bits, 0 for a field and 1 for a param, so (1 << 2) | 0 = 4 is field row 1 and (1 << 2) |
	// 1 = 5 is param row 1. Values with zero bytes must come in as strings of explicit length.
	b.tables [0x0B].push_back ({ type, 0, parent, b.add_blob (value) });
}

void
add_custom_attribute (Builder &b, uint32_t parent)
{
	// The flags 0x1886 are RTSpecialName, SpecialName, HideBySig and public; a method named .ctor
	// without RTSpecialName would be refused before the attribute is of interest.
	add_method (b, 0x2050, 0, 0x1886, ".ctor");
	// The type (1 << 3) | 2 = 10 is MethodDef row 1, which is the constructor just added as long
	// as the case has added no method before. parent keeps its tag in the low five bits. The value
	// is the prolog 01 00 followed by a zero count of named arguments.
	b.tables [0x0C] = { { parent, (1 << 3) | 2, b.add_blob (std::string ("\x01\x00\x00\x00", 4)) } };
}

// A method of Foo with an ImplMap row (flags, forwarded member, scope) and a ModuleRef. A P/Invoke
// method wants its own row, so the cases that break the forwarded member give a method with a body.
void
add_pinvoke (Builder &b, uint32_t flags, uint32_t member = (1 << 1) | 1, uint32_t scope = 1, bool pinvoke = true)
{
	// Here 0x2016 is PinvokeImpl, Static and public, with no body; the other branch leaves out
	// PinvokeImpl and gives an rva. Had the cases with a wrong member used the first form, the
	// method row would complain of its missing ImplMap row and hide the message under test.
	if (pinvoke)
		add_method (b, 0, 0, 0x2016);
	else
		add_method (b, 0x2050, 0, 0x16);
	// This is the one ModuleRef row, so the default scope 1 is good and scope 2 is the first value
	// past the end.
	b.tables [0x1A] = { { b.add_string ("libc") } };
	// The default member (1 << 1) | 1 = 3 is MethodDef row 1, so the method added above must be
	// the first in its table. Tag 0 in the low bit would name a field.
	b.tables [0x1C] = { { flags, member, b.add_string ("puts"), scope } };
}

// Messages count rows from 0 while columns count from 1, so Foo is typedef row 1 in a message but
// 2 in a column. A coded index holds row and tag together: 1 in a TypeDefOrRef column is tag 1
// with row 0, which is null, and 3 has a tag that names no table. Names that must be present are
// broken with 0, other heap columns with past_heap. The comma operator runs left to right, so
// two_types () still comes before the change on the same line.
const Case cases [] = {
	{ "GoodImage", [] (Builder &) {}, "" },
	{ "GoodRichImage",
	        [] (Builder &b) {
		        // A field, a method with a body and a param together show that the helpers build
		        // rows the pass accepts. If this case fails, the messages of the later cases say
		        // little about the column they change.
		        b = two_types ();
		        add_field (b, 0x11);
		        add_plain_method (b);
		        add_param (b, 0, 1);
	        },
	        "" },

	// Module
	{ "ModuleTwoRows", [] (Builder &b) { b.tables [0x00].push_back ({ 0, past_heap, 0, 0, 0 }); },
	        "Module table must have exactly one row, but have 2" },
	{ "ModuleEmptyName", [] (Builder &b) { b.tables [0x00][0][1] = 0; }, "Module has an invalid name, string index 0x00000000" },
	{ "ModuleMvid", [] (Builder &b) { b.tables [0x00][0][2] = 9; }, "Module has an invalid Mvid, guid index 9" },
	{ "ModuleEncId", [] (Builder &b) { b.tables [0x00][0][3] = 1; }, "Module has a non zero Enc field 1" },
	{ "ModuleEncBaseId", [] (Builder &b) { b.tables [0x00][0][4] = 1; }, "Module has a non zero EncBase field 1" },

	// TypeDef
	{ "TypeDefNone", [] (Builder &b) { b.tables.erase (0x02); }, "Typedef table must have exactly at least one row" },
	{ "TypeDefFlags", [] (Builder &b) { b = two_types (), b.tables [0x02][1][0] = 0x40; },
	        "Invalid typedef row 1 invalid flags field 0x00000040" },
	{ "TypeDefLayout", [] (Builder &b) { b = two_types (), b.tables [0x02][1][0] = 0x18; },
	        "Invalid typedef row 1 invalid class layout 0x18" },
	{ "TypeDefStringFormat", [] (Builder &b) { b = two_types (), b.tables [0x02][1][0] = 0x30000; },
	        "Invalid typedef row 1 orva doesn't support custom string format" },
	{ "TypeDefInterfaceNotAbstract", [] (Builder &b) { b = two_types (), b.tables [0x02][1][0] = 0x21; },
	        "Invalid typedef row 1 for interface type must be abstract" },
	{ "TypeDefName", [] (Builder &b) { b = two_types (), b.tables [0x02][1][1] = 0; },
	        "Invalid typedef row 1 invalid name token 00000000" },
	{ "TypeDefNamespace", [] (Builder &b) { b = two_types (), b.tables [0x02][1][2] = past_heap; },
	        "Invalid typedef row 1 invalid namespace token 00007000" },
	{ "TypeDefExtendsNullTypeSpec", [] (Builder &b) { b = two_types (), b.tables [0x02][1][3] = 2; },
	        "Invalid typedef row 1 zero coded extend field coded index 0x00000002" },
	{ "TypeDefExtendsTag3", [] (Builder &b) { b = two_types (), b.tables [0x02][1][3] = 3; },
	        "Invalid typedef row 1 extend field coded index 0x00000003" },
	{ "TypeDefNestedWithoutRow", [] (Builder &b) { b = two_types (), b.tables [0x02][1][0] = 0x2; },
	        "Invalid typedef row 1 has nested visibility but no rows in the NestedClass table" },
	{ "TypeDefFieldList0", [] (Builder &b) { b = two_types (), b.tables [0x02][1][4] = 0; },
	        "Invalid typedef row 1 FieldList be be >= 1" },
	{ "TypeDefFieldListPastEnd", [] (Builder &b) { b = two_types (), b.tables [0x02][1][4] = 2; },
	        "Invalid typedef row 1 FieldList rowid 0x00000002 is out of range" },
	{ "TypeDefFieldListAtEnd",
	        [] (Builder &b) {
		        b = two_types ();
		        // With one field, Foo's list of 2 is count + 1, an empty run at the end, and is
		        // accepted; with no fields the same 2 is out of range, as the case above shows.
		        b.tables [0x02][0][4] = 1;
		        // The field falls in the run of <Module>, 1 up to 2, and so is a global. It has to
		        // be static with an allowed visibility, which 0x16 is; an instance field here
		        // would be refused for that instead.
		        add_field (b, 0x16);
		        b.tables [0x02][1][4] = 2;
	        },
	        "" },
	{ "TypeDefFieldListSmaller",
	        [] (Builder &b) {
		        b = two_types ();
		        // The one field makes 2 a legal start for <Module>, being count + 1. Without it
		        // the range check would refuse row 0 before the falling order, 2 and then 1, was
		        // seen.
		        add_field (b, 0x16);
		        b.tables [0x02][0][4] = 2;
	        },
	        "Invalid typedef row 1 FieldList rowid 0x00000001 can't be smaller than of previous row 0x00000002" },
	{ "TypeDefMethodList0", [] (Builder &b) { b = two_types (), b.tables [0x02][1][5] = 0; },
	        "Invalid typedef row 1 MethodList be be >= 1" },
	{ "TypeDefMethodListPastEnd", [] (Builder &b) { b = two_types (), b.tables [0x02][1][5] = 2; },
	        "Invalid typedef row 1 MethodList rowid 0x00000002 is out of range" },
	{ "TypeDefMethodListSmaller",
	        [] (Builder &b) {
		        b = two_types ();
		        // As with the field list, one method keeps the start 2 of row 0 in range, so the
		        // fall from 2 to 1 is what gets reported.
		        add_method (b, 0x2050, 0, 0x16);
		        b.tables [0x02][0][5] = 2;
	        },
	        "Invalid typedef row 1 MethodList rowid 0x00000001 can't be smaller than of previous row 0x00000002" },
	{ "TypeDefDuplicateName",
	        [] (Builder &b) {
		        b = two_types ();
		        // Types are told apart by name, namespace and enclosing type. Both rows give
		        // (Foo,Bar,0), where 0 means not nested, and the later one, row 2 counted from 0,
		        // is the one reported.
		        b.tables [0x02].push_back ({ 0x1, b.add_string ("Foo"), b.add_string ("Bar"), 0, 1, 1 });
	        },
	        "TypeDef table row 2 has duplicate for tuple (Foo,Bar,0)" },
	{ "TypeDefSameNameNestedInTwoTypes",
	        [] (Builder &b) {
		        b = two_types ();
		        uint32_t name = b.add_string ("Inner");
		        // Foo2 is there to be a second enclosing type, so that the two Inner rows can have
		        // different parents.
		        b.tables [0x02].push_back ({ 0x1, b.add_string ("Foo2"), 0, 0, 1, 1 });
		        b.tables [0x02].push_back ({ 0x2, name, 0, 0, 1, 1 });
		        b.tables [0x02].push_back ({ 0x2, name, 0, 0, 1, 1 });
		        // The types are now 1 <Module>, 2 Foo, 3 Foo2, and 4 and 5 both Inner. Nesting 4
		        // in 2 and 5 in 3 gives the keys (Inner,,2) and (Inner,,3), which differ, so the
		        // shared name is no duplicate.
		        b.tables [0x29] = { { 4, 2 }, { 5, 3 } };
	        },
	        "" },
	{ "TypeDefSameNameNestedInOneType",
	        [] (Builder &b) {
		        b = two_types ();
		        uint32_t name = b.add_string ("Inner");
		        b.tables [0x02].push_back ({ 0x2, name, 0, 0, 1, 1 });
		        b.tables [0x02].push_back ({ 0x2, name, 0, 0, 1, 1 });
		        // Types 3 and 4 both sit in type 2, so both have the key (Inner,,2). Type 4 is row
		        // 3 in the message.
		        b.tables [0x29] = { { 3, 2 }, { 4, 2 } };
	        },
	        "TypeDef table row 3 has duplicate for tuple (Inner,,2)" },

	// Field
	{ "FieldFlags", [] (Builder &b) { b = two_types (), add_field (b, 0x8); }, "Invalid field row 0 invalid flags field 0x00000008" },
	{ "FieldAccess7", [] (Builder &b) { b = two_types (), add_field (b, 0x7); }, "Invalid field row 0 invalid field visibility 0x7" },
	{ "FieldInitOnlyLiteral", [] (Builder &b) { b = two_types (), add_field (b, 0x71); },
	        "Invalid field row 0 cannot be InitOnly and Literal at the same time" },
	{ "FieldRtSpecialName", [] (Builder &b) { b = two_types (), add_field (b, 0x401); },
	        "Invalid field row 0 is RTSpecialName but not SpecialName" },
	{ "FieldLiteralNotStatic", [] (Builder &b) { b = two_types (), add_field (b, 0x41); },
	        "Invalid field row 0 is Literal but not Static" },
	{ "FieldMarshalMissing", [] (Builder &b) { b = two_types (), add_field (b, 0x1001); },
	        "Invalid field row 0 has FieldMarshal but there is no corresponding row in the FieldMarshal table" },
	{ "FieldDefaultMissing", [] (Builder &b) { b = two_types (), add_field (b, 0x8011); },
	        "Invalid field row 0 has Default but there is no corresponding row in the Constant table" },
	{ "FieldLiteralConstantMissing", [] (Builder &b) { b = two_types (), add_field (b, 0x51); },
	        "Invalid field row 0 is Literal but there is no corresponding row in the Constant table" },
	{ "FieldLiteralWithConstant",
	        [] (Builder &b) {
		        b = two_types ();
		        add_field (b, 0x8051);
		        // The parent 4 is field row 1, which gives the literal the Constant row it needs,
		        // and the value is 5 as a four-byte little-endian int32. Without this row the
		        // field would be refused, as the two cases above are.
		        add_constant (b, 0x08, (1 << 2) | 0, std::string ("\x05\x00\x00\x00", 4));
	        },
	        "" },
	{ "FieldRvaMissing", [] (Builder &b) { b = two_types (), add_field (b, 0x111); },
	        "Invalid field row 0 has FieldRVA but there is no corresponding row in the FieldRVA table" },
	{ "FieldName",
	        [] (Builder &b) {
		        b = two_types ();
		        add_field (b, 0x1);
		        // The helper writes a good name, so the column is overwritten afterwards; only the
		        // name is then wrong and no other field message can come first.
		        b.tables [0x04][0][1] = 0;
	        },
	        "Invalid field row 0 invalid name token 00000000" },
	{ "FieldSignature",
	        [] (Builder &b) {
		        b = two_types ();
		        add_field (b, 0x1);
		        b.tables [0x04][0][2] = past_heap;
	        },
	        "Invalid field row 0 invalid signature blob token 0x7000" },
	{ "FieldGlobalNotStatic", [] (Builder &b) { add_field (b, 0x1); },
	        "Invalid field row 0 is a global variable but is not static" },
	{ "FieldGlobalVisibility", [] (Builder &b) { add_field (b, 0x13); },
	        "Invalid field row 0 is a global variable but have wrong visibility 3" },

	// MethodDef
	{ "MethodImplFlags", [] (Builder &b) { b = two_types (), add_method (b, 0x2050, 0x200, 0x6); },
	        "Invalid method row 0 invalid implflags field 0x00000200" },
	{ "MethodAccess7", [] (Builder &b) { b = two_types (), add_method (b, 0x2050, 0, 0x7); },
	        "Invalid method row 0 invalid MemberAccessMask 0x7" },
	{ "MethodName",
	        [] (Builder &b) {
		        b = two_types ();
		        add_plain_method (b);
		        b.tables [0x06][0][3] = 0;
	        },
	        "Invalid method row 0 invalid name field 0x00000000" },
	{ "MethodCtorGeneric",
	        [] (Builder &b) {
		        b = two_types ();
		        // The flags 0x1806 are RTSpecialName, SpecialName and public, just what the name
		        // .ctor asks for, so the generic parameter is the one thing wrong with this
		        // method.
		        add_method (b, 0x2050, 0, 0x1806, ".ctor");
		        // The owner (1 << 1) | 1 = 3 is tag 1 with row 1, the method added above.
		        b.tables [0x2A] = { { 0, 0, (1 << 1) | 1, b.add_string ("T") } };
	        },
	        "Invalid method row 0 .ctor or .cctor has generic param" },
	{ "MethodStaticVirtual", [] (Builder &b) { b = two_types (), add_method (b, 0x2050, 0, 0x56); },
	        "Invalid method row 0 is static and (final, virtual or new slot)" },
	{ "MethodAbstractPinvoke", [] (Builder &b) { b = two_types (), add_method (b, 0, 0, 0x2446); },
	        "Invalid method row 0 is Abstract and PinvokeImpl" },
	{ "MethodAbstractFinal", [] (Builder &b) { b = two_types (), add_method (b, 0, 0, 0x466); },
	        "Invalid method row 0 is Abstract and Final" },
	{ "MethodAbstractNotVirtual", [] (Builder &b) { b = two_types (), add_method (b, 0, 0, 0x406); },
	        "Invalid method row 0 is Abstract but not Virtual" },
	{ "MethodRtSpecialName", [] (Builder &b) { b = two_types (), add_method (b, 0x2050, 0, 0x1006); },
	        "Invalid method row 0 is RTSpecialName but not SpecialName" },
	{ "MethodGlobalNotStatic", [] (Builder &b) { add_method (b, 0x2050, 0, 0x6); },
	        "Invalid method row 0 is a global method but not Static" },
	{ "MethodGlobalVisibility", [] (Builder &b) { add_method (b, 0x2050, 0, 0x14); },
	        "Invalid method row 0 is a global method but not CompilerControled, Public, Private or Assembly" },
	{ "MethodFinalNotVirtual", [] (Builder &b) { b = two_types (), add_method (b, 0x2050, 0, 0x26); },
	        "Invalid method row 0 is (Final, NewSlot or Strict) but not Virtual" },
	{ "MethodPinvokeVirtual", [] (Builder &b) { b = two_types (), add_method (b, 0, 0, 0x2046); },
	        "Invalid method row 0 is PinvokeImpl and Virtual" },
	{ "MethodPinvokeNotStatic", [] (Builder &b) { b = two_types (), add_method (b, 0, 0, 0x2006); },
	        "Invalid method row 0 is PinvokeImpl but not Static" },
	{ "MethodNoBody", [] (Builder &b) { b = two_types (), add_method (b, 0, 0, 0x6); },
	        "Invalid method row 0 is not Abstract and neither PinvokeImpl, Runtime, InternalCall or with RVA != 0" },
	{ "MethodCompilerControlledNoBody", [] (Builder &b) { b = two_types (), add_method (b, 0, 0, 0x440); },
	        "Invalid method row 0 is CompilerControlled but neither RVA != 0 or PinvokeImpl" },
	{ "MethodRvaInternalCall", [] (Builder &b) { b = two_types (), add_method (b, 0x2050, 0x1000, 0x6); },
	        "Invalid method row 0 has RVA != 0 but is either Abstract, InternalCall or PinvokeImpl" },
	{ "MethodRvaCodeType2", [] (Builder &b) { b = two_types (), add_method (b, 0x2050, 0x2, 0x6); },
	        "Invalid method row 0 has RVA != 0 but is CodeTypeMask is neither Native, CIL or Runtime" },
	{ "MethodPinvokeWithoutImplMap", [] (Builder &b) { b = two_types (), add_method (b, 0, 0, 0x2016); },
	        "Invalid method row 0 is PinvokeImpl but has no row in the ImplMap table" },
	{ "MethodRtSpecialNameOtherName", [] (Builder &b) { b = two_types (), add_method (b, 0x2050, 0, 0x1806); },
	        "Invalid method row 0 is RtSpecialName but not named .ctor or .cctor" },
	{ "MethodCtorNotRtSpecialName", [] (Builder &b) { b = two_types (), add_method (b, 0x2050, 0, 0x806, ".ctor"); },
	        "Invalid method row 0 is named .ctor or .cctor but is not RtSpecialName" },
	{ "MethodSignature",
	        [] (Builder &b) {
		        b = two_types ();
		        add_plain_method (b);
		        b.tables [0x06][0][4] = past_heap;
	        },
	        "Invalid method row 0 invalid signature blob token 0x7000" },
	{ "MethodParamList0", [] (Builder &b) { b = two_types (), add_plain_method (b, 0); },
	        "Invalid method row 0 ParamList be be >= 1" },
	{ "MethodParamListPastEnd", [] (Builder &b) { b = two_types (), add_plain_method (b, 2); },
	        "Invalid method row 0 ParamList rowid 0x00000002 is out of range" },
	{ "MethodParamListSmaller",
	        [] (Builder &b) {
		        b = two_types ();
		        // The first method's list starts at 2 and the second's at 1. The single param
		        // below makes 2 count + 1 and so in range; without it row 0 would be refused
		        // first.
		        add_plain_method (b, 2);
		        add_plain_method (b, 1);
		        add_param (b, 0, 1);
	        },
	        "Invalid method row 1 ParamList rowid 0x00000001 can't be smaller than of previous row 0x00000002" },

	// Param
	{ "ParamWithoutMethods", [] (Builder &b) { add_param (b, 0, 1); }, "Param table has rows while the method table has zero" },
	{ "ParamFlags",
	        [] (Builder &b) {
		        b = two_types ();
		        add_plain_method (b);
		        add_param (b, 0x4, 1);
	        },
	        "Invalid param row 0 bad Flags value 0x00000004" },
	{ "ParamConstantWithoutHasDefault",
	        [] (Builder &b) {
		        b = two_types ();
		        add_plain_method (b);
		        add_param (b, 0, 1);
		        // The parent 5 is param row 1. The two facts must agree both ways: this param owns
		        // a constant while its flags deny one, and the next case sets HasDefault, 0x1000,
		        // with no constant to match.
		        add_constant (b, 0x08, (1 << 2) | 1, std::string (4, '\0'));
	        },
	        "Invalid param row 0 HasDefault = 0 but has owned row in Contant table" },
	{ "ParamHasDefaultWithoutConstant",
	        [] (Builder &b) {
		        b = two_types ();
		        add_plain_method (b);
		        add_param (b, 0x1000, 1);
	        },
	        "Invalid param row 0 HasDefault = 1 but no owned row in Contant table" },
	{ "ParamMarshalMissing",
	        [] (Builder &b) {
		        b = two_types ();
		        add_plain_method (b);
		        add_param (b, 0x2000, 1);
	        },
	        "Invalid param row 0 HasFieldMarshal = 1 but no owned row in FieldMarshal table" },
	{ "ParamName",
	        [] (Builder &b) {
		        b = two_types ();
		        add_plain_method (b);
		        add_param (b, 0, 1);
		        b.tables [0x08][0][2] = past_heap;
	        },
	        "Invalid param row 0 Name = 1 bad token 0x00007000" },
	{ "ParamSequenceRepeated",
	        [] (Builder &b) {
		        b = two_types ();
		        add_plain_method (b);
		        add_param (b, 0, 1);
		        // Within one method each sequence must be greater than the one before, so 1 after
		        // 1 is refused.
		        add_param (b, 0, 1);
	        },
	        "Invalid param row 1 sequece = 1 previus param has 1" },
	{ "ParamSequenceGapAndNextMethod",
	        [] (Builder &b) {
		        b = two_types ();
		        add_plain_method (b, 1);
		        // The lists 1, 3, 3 give the first method params 1 and 2, the second method none,
		        // and the third param 3.
		        add_plain_method (b, 3);
		        add_plain_method (b, 3);
		        add_param (b, 0, 0);
		        add_param (b, 0, 2);
		        // The first method has sequences 0 and 2, a gap that is allowed. This 1 belongs to
		        // the third method, where the comparison starts afresh; measured against the 2
		        // before it, it would be refused.
		        add_param (b, 0, 1);
	        },
	        "" },

	// InterfaceImpl
	{ "InterfaceImplClassPastEnd",
	        [] (Builder &b) {
		        b = two_types ();
		        add_typeref (b);
		        // There are two types, so class 3 is the first bad one. The interface 5 is the
		        // type reference added above and is good, which leaves the class column to blame.
		        b.tables [0x09] = { { 3, 5 } };
	        },
	        "Invalid InterfaceImpl row 0 Class field 0x00000003" },
	{ "InterfaceImplInterfaceTag3",
	        [] (Builder &b) {
		        b = two_types ();
		        b.tables [0x09] = { { 2, 7 } };
	        },
	        "Invalid InterfaceImpl row 0 Inteface field coded index 0x00000007" },
	{ "InterfaceImplInterfaceNull",
	        [] (Builder &b) {
		        b = two_types ();
		        // The value 1 is tag 1 with row 0: a table that is allowed but no row in it. The 7
		        // of the case above fails earlier, on its tag 3.
		        b.tables [0x09] = { { 2, 1 } };
	        },
	        "Invalid InterfaceImpl row 0 Inteface field is null" },

	// MemberRef
	{ "MemberRefClassTag", [] (Builder &b) { b.tables [0x0A] = { { 7, b.add_string ("m"), method_sig (b) } }; },
	        "Invalid MemberRef row 0 Class field coded index 0x00000007" },
	{ "MemberRefClassNull", [] (Builder &b) { b.tables [0x0A] = { { 1, b.add_string ("m"), method_sig (b) } }; },
	        "Invalid MemberRef row 0 Class field coded is null" },
	{ "MemberRefName",
	        [] (Builder &b) {
		        add_typeref (b);
		        // The class (1 << 3) | 1 = 9 is TypeRef row 1, so the parent is good and the empty
		        // name is what is refused. MemberRef parents use three tag bits, unlike the two of
		        // an interface column.
		        b.tables [0x0A] = { { (1 << 3) | 1, 0, method_sig (b) } };
	        },
	        "Invalid MemberRef row 0 Name field coded is invalid or empty 0x00000000" },
	{ "MemberRefSignature",
	        [] (Builder &b) {
		        add_typeref (b);
		        b.tables [0x0A] = { { (1 << 3) | 1, b.add_string ("m"), past_heap } };
	        },
	        "Invalid MemberRef row 0 invalid signature blob token 0x7000" },

	// Constant
	{ "ConstantType",
	        [] (Builder &b) {
		        b = two_types ();
		        add_field (b, 0x8051);
		        // Type 0x01 is void, which has no constant value. The field still needs its flags
		        // 0x8051 and this row as their match, so that the field check passes and the
		        // constant is reached.
		        add_constant (b, 0x01, (1 << 2) | 0, std::string (4, '\0'));
	        },
	        "Invalid Constant row 0 Type field 0x00000001" },
	{ "ConstantParentTag3",
	        [] (Builder &b) {
		        b = two_types ();
		        // This field has no HasDefault bit because the row below, with a bad parent tag,
		        // does not count as its constant; with 0x8051 the field itself would be refused
		        // first.
		        add_field (b, 0x11);
		        add_constant (b, 0x08, (1 << 2) | 3, std::string (4, '\0'));
	        },
	        "Invalid Constant row 0 Parent field coded index 0x00000007" },
	{ "ConstantParentNull", [] (Builder &b) { add_constant (b, 0x08, 0, std::string (4, '\0')); },
	        "Invalid Constant row 0 Parent field coded is null" },
	{ "ConstantInt32OfTwoBytes",
	        [] (Builder &b) {
		        b = two_types ();
		        add_field (b, 0x8051);
		        // The message shows 4 because that is where the value lies in the blob heap: the
		        // empty entry takes byte 0, and the field signature takes bytes 1 to 3, a length
		        // and two bytes. Adding a blob earlier in this case would change the expected
		        // number.
		        add_constant (b, 0x08, (1 << 2) | 0, std::string (2, '\0'));
	        },
	        "Invalid Constant row 0 Value field 0x00000004" },
	{ "ConstantEmptyString",
	        [] (Builder &b) {
		        b = two_types ();
		        add_field (b, 0x8051);
		        add_constant (b, 0x0E, (1 << 2) | 0, "");
	        },
	        "" },

	// CustomAttribute (parents of tags 20 and 21 pass)
	{ "CustomAttributeOnConstraint",
	        [] (Builder &b) {
		        // The order matters, since add_generic replaces the builder and would drop an
		        // attribute added before it.
		        add_generic (b);
		        b.tables [0x2C] = { { 1, 5 } };
		        // The parent (1 << 5) | 20 = 52 is row 1 of the constraint table filled just
		        // above.
		        add_custom_attribute (b, (1 << 5) | 20);
	        },
	        "" },
	{ "CustomAttributeOnMethodSpec",
	        [] (Builder &b) {
		        b = two_types ();
		        add_custom_attribute (b, (1 << 5) | 21);
		        // The method column (1 << 1) | 0 = 2 is MethodDef row 1, the constructor that
		        // add_custom_attribute has just added. The blob is a generic instantiation with
		        // one argument, int32.
		        b.tables [0x2B] = { { (1 << 1) | 0, b.add_blob ("\x0a\x01\x08") } };
	        },
	        "" },
	{ "CustomAttributeParentTag22",
	        [] (Builder &b) {
		        b = two_types ();
		        add_custom_attribute (b, (1 << 5) | 22);
	        },
	        "Invalid CustomAttribute row 0 Parent field 0x00000036" },
	{ "CustomAttributeParentPastEnd",
	        [] (Builder &b) {
		        b = two_types ();
		        // The parent is the same 0x35 as in the MethodSpec case that loads; with no
		        // MethodSpec row the tag is still accepted but row 1 is out of range.
		        add_custom_attribute (b, (1 << 5) | 21);
	        },
	        "Invalid CustomAttribute row 0 Parent field 0x00000035" },
	{ "CustomAttributeTypeNull",
	        [] (Builder &b) {
		        b = two_types ();
		        add_custom_attribute (b, (2 << 5) | 3);
		        // The parent (2 << 5) | 3 = 67 is Foo and good. The type 2 keeps the method tag
		        // but has row 0, so it is null.
		        b.tables [0x0C][0][1] = 2;
	        },
	        "Invalid CustomAttribute row 0 Type field 0x00000002" },
	{ "CustomAttributeValue",
	        [] (Builder &b) {
		        b = two_types ();
		        add_custom_attribute (b, (2 << 5) | 3);
		        b.tables [0x0C][0][2] = past_heap;
	        },
	        "Invalid CustomAttribute row 0 invalid value blob 0x7000" },

	// The edge rows of the columns that accept one past the last row, and of those that do not.
	{ "MethodImplClassOnePastEnd",
	        [] (Builder &b) {
		        b = two_types ();
		        add_method (b, 0x2050, 0, 0x1C6);
		        // With two types, class 3 is one past the end and is still accepted here. Body and
		        // declaration are both 2, MethodDef row 1, a virtual method, so those columns give
		        // no trouble of their own.
		        b.tables [0x19] = { { 3, (1 << 1) | 0, (1 << 1) | 0 } };
	        },
	        "" },
	{ "ClassLayoutParentOnePastEnd", [] (Builder &b) { b = two_types (), b.tables [0x0F] = { { 8, 0, 3 } }; }, "" },
	{ "EventMapParentOnePastEnd",
	        [] (Builder &b) {
		        b = two_types ();
		        b.tables [0x12] = { { 3, 1 } };
		        b.tables [0x14] = { { 0, b.add_string ("E"), 0 } };
	        },
	        "" },
	{ "PropertyMapParentOnePastEnd",
	        [] (Builder &b) {
		        b = two_types ();
		        b.tables [0x15] = { { 3, 1 } };
		        // The kind byte 0x28 is a property with a has-this, followed by no parameters and
		        // the type int32. The map's parent 3 is again one past the two types.
		        b.tables [0x17] = { { 0, b.add_string ("P"), b.add_blob (std::string ("\x28\x00\x08", 3)) } };
	        },
	        "" },
	{ "NestedClassOnePastEnd", [] (Builder &b) { b = two_types (), b.tables [0x29] = { { 3, 2 } }; },
	        "NestedClass table row 0 has invalid NestedClass token 00000003" },
	{ "PropertySignatureKind",
	        [] (Builder &b) {
		        b = two_types ();
		        b.tables [0x15] = { { 2, 1 } };
		        // The kind 0x20 has the has-this bit but not the property bit 0x08. The message
		        // gives index 1 because two_types adds no blobs, so this is the first one after
		        // the empty entry.
		        b.tables [0x17] = { { 0, b.add_string ("P"), b.add_blob (std::string ("\x20\x00\x08", 3)) } };
	        },
	        "Invalid Property row 0 Type field 00000001" },

	// NestedClass
	{ "NestedClassEnclosing", [] (Builder &b) { b = two_types (), b.tables [0x29] = { { 2, 0 } }; },
	        "NestedClass table row 0 has invalid EnclosingClass token 00000000" },
	{ "NestedClassSelf", [] (Builder &b) { b = two_types (), b.tables [0x29] = { { 2, 2 } }; },
	        "NestedClass table row 0 has same token for NestedClass  and EnclosingClass 00000002" },

	// GenericParam
	{ "GenericParamFlags", [] (Builder &b) { add_generic (b), b.tables [0x2A][0][1] = 0x20; },
	        "GenericParam table row 0 has invalid Flags token 00000020" },
	{ "GenericParamVariance", [] (Builder &b) { add_generic (b), b.tables [0x2A][0][1] = 0x3; },
	        "GenericParam table row 0 has invalid VarianceMask 0x3" },
	{ "GenericParamName", [] (Builder &b) { add_generic (b), b.tables [0x2A][0][3] = 0; },
	        "GenericParam table row 0 has invalid Name token 00000000" },
	{ "GenericParamOwnerPastEnd", [] (Builder &b) { add_generic (b), b.tables [0x2A][0][2] = 3 << 1; },
	        "GenericParam table row 0 has invalid Owner token 00000006" },
	{ "GenericParamOwnerNull", [] (Builder &b) { add_generic (b), b.tables [0x2A][0][2] = 1; },
	        "GenericParam table row 0 has null Owner token" },
	{ "GenericParamNumberOrder",
	        [] (Builder &b) {
		        add_generic (b);
		        // The new parameter has the same owner as the first, whose number is 0, so 1 is
		        // expected and 2 leaves a gap.
		        b.tables [0x2A].push_back ({ 2, 0, (2 << 1) | 0, b.add_string ("U") });
	        },
	        "GenericParam table row 1 Number is out of order 2 expected 1" },

	// GenericParamConstraint
	{ "ConstraintOwner", [] (Builder &b) { add_generic (b), b.tables [0x2C] = { { 2, 5 } }; },
	        "GenericParamConstraint table row 0 has invalid Owner token 00000002" },
	{ "ConstraintTag3", [] (Builder &b) { add_generic (b), b.tables [0x2C] = { { 1, 7 } }; },
	        "GenericParamConstraint table row 0 has invalid Constraint token 00000007" },
	{ "ConstraintNull", [] (Builder &b) { add_generic (b), b.tables [0x2C] = { { 1, 1 } }; },
	        "GenericParamConstraint table row 0 has null Constraint token" },
	{ "ConstraintDuplicate", [] (Builder &b) { add_generic (b), b.tables [0x2C] = { { 1, 5 }, { 1, 5 } }; },
	        "GenericParamConstraint table row 1 has duplicate constraint 0x00000005" },
	{ "ConstraintUnsorted",
	        [] (Builder &b) {
		        add_generic (b);
		        // Constraint owner 2 needs this second parameter. Without it the first constraint
		        // would be refused for its owner, and the sort order, 2 and then 1, would not be
		        // reached.
		        b.tables [0x2A].push_back ({ 1, 0, (2 << 1) | 0, b.add_string ("U") });
		        b.tables [0x2C] = { { 2, 5 }, { 1, 5 } };
	        },
	        "GenericParamConstraint table row 1 is not properly sorted. Previous value of the owner column is 0x00000002 "
	        "current value is 0x00000001" },

	// ImplMap
	{ "ImplMapGood", [] (Builder &b) { b = two_types (), add_pinvoke (b, 0x500); }, "" },
	{ "ImplMapFlags", [] (Builder &b) { b = two_types (), add_pinvoke (b, 0x8100); },
	        "Invalid ImplMap row 0 Flags field 00008100" },
	{ "ImplMapCallConv600", [] (Builder &b) { b = two_types (), add_pinvoke (b, 0x600); },
	        "Invalid ImplMap row 0 Invalid call conv field 600" },
	{ "ImplMapMemberPastEnd", [] (Builder &b) { b = two_types (), add_pinvoke (b, 0x100, (2 << 1) | 1, 1, false); },
	        "Invalid ImplMap row 0 Invalid MemberForward token 5" },
	{ "ImplMapField",
	        [] (Builder &b) {
		        b = two_types ();
		        // The member 2 names field row 1, and the field has to exist so that the refusal
		        // is about its kind and not about a row out of range.
		        add_field (b, 0x11);
		        add_pinvoke (b, 0x100, (1 << 1) | 0, 1, false);
	        },
	        "Invalid ImplMap row 0 only methods are supported token 2" },
	{ "ImplMapNullMethod", [] (Builder &b) { b = two_types (), add_pinvoke (b, 0x100, 1, 1, false); },
	        "Invalid ImplMap row 0 null token" },
	{ "ImplMapImportName",
	        [] (Builder &b) {
		        b = two_types ();
		        add_pinvoke (b, 0x100);
		        b.tables [0x1C][0][2] = 0;
	        },
	        "Invalid ImplMap row 0 ImportName Token 0" },
	{ "ImplMapScope", [] (Builder &b) { b = two_types (), add_pinvoke (b, 0x100, 3, 2); },
	        "Invalid ImplMap row 0 Invalid ImportScope token 2" },

	// Assembly
	{ "AssemblyTwoRows", [] (Builder &b) { b.tables [0x20].push_back (b.tables [0x20][0]); },
	        "Assembly table can have zero or one rows, but now 2" },
	{ "AssemblyHashAlg", [] (Builder &b) { b.tables [0x20][0][0] = 1; }, "Assembly table row 0 has invalid HashAlgId 1" },
	{ "AssemblyFlags", [] (Builder &b) { b.tables [0x20][0][5] = 0x2; }, "Assembly table row 0 has invalid Flags 00000002" },
	{ "AssemblyPublicKey", [] (Builder &b) { b.tables [0x20][0][6] = past_heap; },
	        "Assembly table row 0 has invalid PublicKey 00007000" },
	{ "AssemblyName", [] (Builder &b) { b.tables [0x20][0][7] = 0; }, "Assembly table row 0 has invalid Name 00000000" },
	{ "AssemblyCulture", [] (Builder &b) { b.tables [0x20][0][8] = past_heap; },
	        "Assembly table row 0 has invalid Culture 00007000" },

	// AssemblyRef
	{ "AssemblyRefFlags", [] (Builder &b) { add_typeref (b), b.tables [0x23][0][4] = 0x2; },
	        "AssemblyRef table row 0 has invalid Flags 00000002" },
	{ "AssemblyRefPublicKey", [] (Builder &b) { add_typeref (b), b.tables [0x23][0][5] = past_heap; },
	        "AssemblyRef table row 0 has invalid PublicKeyOrToken 00007000" },
	{ "AssemblyRefName", [] (Builder &b) { add_typeref (b), b.tables [0x23][0][6] = 0; },
	        "AssemblyRef table row 0 has invalid Name 00000000" },
	{ "AssemblyRefCulture", [] (Builder &b) { add_typeref (b), b.tables [0x23][0][7] = past_heap; },
	        "AssemblyRef table row 0 has invalid Culture 00007000" },
	{ "AssemblyRefHash", [] (Builder &b) { add_typeref (b), b.tables [0x23][0][8] = past_heap; },
	        "AssemblyRef table row 0 has invalid HashValue 00007000" },

	// ManifestResource (the image has no resources block, so every offset lies outside it)
	{ "ResourceFlags", [] (Builder &b) { b.tables [0x28] = { { 0, 9, b.add_string ("r"), (1 << 2) | 1 } }; },
	        "ManifestResource table row 0 has invalid Flags 00000009" },
	{ "ResourceVisibility", [] (Builder &b) { b.tables [0x28] = { { 0, 3, b.add_string ("r"), (1 << 2) | 1 } }; },
	        "ManifestResource table row 0 has invalid Flags VisibilityMask 00000003" },
	{ "ResourceName", [] (Builder &b) { b.tables [0x28] = { { 0, 1, 0, (1 << 2) | 1 } }; },
	        "ManifestResource table row 0 has invalid Name 00000000" },
	{ "ResourceImplementationPastEnd", [] (Builder &b) { b.tables [0x28] = { { 0, 1, b.add_string ("r"), (1 << 2) | 1 } }; },
	        "ManifestResource table row 0 has invalid Implementation token 00000005" },
	{ "ResourceInExportedType",
	        [] (Builder &b) {
		        add_typeref (b);
		        // The exported type is well formed, its implementation 5 being the assembly
		        // reference. The resource's 6, (1 << 2) | 2, therefore names a real row and is
		        // refused for the table it lies in.
		        b.tables [0x27] = { { 0, 0, b.add_string ("T"), 0, (1 << 2) | 1 } };
		        b.tables [0x28] = { { 0, 1, b.add_string ("r"), (1 << 2) | 2 } };
	        },
	        "ManifestResource table row 0 has invalid Implementation token table 00000027" },
	{ "ResourceInFileWithOffset",
	        [] (Builder &b) {
		        b.tables [0x26] = { { 0, b.add_string ("f.bin"), 0 } };
		        // The implementation 4 is tag 0 with row 1, the file above. A resource that lives
		        // in a file must have offset 0, so the 4 in the first column is refused.
		        b.tables [0x28] = { { 4, 1, b.add_string ("r"), (1 << 2) | 0 } };
	        },
	        "ManifestResource table row 0 points to a file but has non-zero offset" },
	{ "ResourceOffsetOutside", [] (Builder &b) { b.tables [0x28] = { { 16, 1, b.add_string ("r"), 0 } }; },
	        "ManifestResource table row 0 invalid Offset field 00000010 " },
	{ "ResourceInBlock",
	        [] (Builder &b) {
		        // A resource is a four-byte little-endian length and then its bytes, 4 + 4 = 8
		        // here. The literal is split because a, b, c and d are hex digits: joined to \x00
		        // they would be read as part of the escape.
		        b.resources = std::string ("\x04\x00\x00\x00" "abcd", 8);
		        b.tables [0x28] = { { 0, 1, b.add_string ("r"), 0 } };
	        },
	        "" },
};

// The value of a Constant row that the blob heap cannot hold: a length read at the heap's end, or
// a value that runs past it. The heap is padded to four bytes, so the room left is computed.
TEST (TablePassList, ConstantValuesPastTheHeap)
{
	struct {
		const char *name;
		uint32_t type;
		std::string tail; // appended to the heap; the value is its first byte
		// Builds the inner message from the room left after the length byte, which is not known
		// until the heap is laid out. The first two rows ignore it.
		std::function<std::string (uint32_t room)> detail;
		uint32_t beyond = 0; // added to the value
	} cases [] = {
		{ "offset past the end", 0x08, "", [] (uint32_t) { return std::string ("ContantValue: invalid offset"); }, 4 },
		{ "length at the end", 0x08, "",
		        [] (uint32_t) { return std::string ("ContantValue: not enough space to decode size"); } },
		{ "string past the end", 0x0E, "\x10",
		        [] (uint32_t room) {
			        return "ContantValue: not enough space for string, required 32 but got " + std::to_string (room);
		        } },
		{ "int32 past the end", 0x08, "\x04\x01",
		        [] (uint32_t room) {
			        return "ContantValue: Not enough room for constant, required 4 but have " + std::to_string (room);
		        } },
	};
	for (auto &c : cases) {
		SCOPED_TRACE (c.name);
		Builder b = two_types ();
		add_field (b, 0x8051);
		// The zeros go in front of the tail so that the heap's aligned end is the tail's end;
		// padding added behind it would enlarge the room. The heap here is 4 bytes, so the
		// one-byte tail gets three zeros and the two-byte tail gets two, each ending at 8.
		while ((b.blob.size () + c.tail.size ()) % 4)
			b.blob.push_back ('\0');
		uint32_t value = (uint32_t) b.blob.size () + c.beyond;
		b.blob += c.tail;
		// For the int32 tail the value is 6 and the size 8, so 8 - 6 - 1 = 1 byte is left of the 4
		// required; for the string tail it is 8 - 7 - 1 = 0. With an empty tail the unsigned
		// subtraction wraps, which does no harm as those rows do not use it.
		uint32_t room = (uint32_t) b.blob.size () - value - 1; // after a one-byte length
		// The row is written by hand because add_constant would store a complete blob, while these
		// values must point at a cut-off one or at none.
		b.tables [0x0B] = { { c.type, 0, (1 << 2) | 0, value } };
		char row [64];
		snprintf (row, sizeof row, "Invalid Constant row 0 Value field 0x%08x", value);
		// The whole list is compared, newest message first, so an extra finding fails the test as
		// well.
		EXPECT_EQ (vtest::table_pass_messages (b.build ()), (std::vector<std::string> { row, c.detail (room) }));
	}
}

// Property types nest at most 64 deep: a chain of pointers one longer, or of any length beyond, is
// refused with the nesting message under the parsers' and the row's.
TEST (TablePassList, PropertyTypeNestingIsBounded)
{
	// 64 and 65 pin the limit from both sides. The long chain would expose a parser that goes on
	// descending past the limit, which one level too many could not.
	for (size_t depth : { (size_t) 64, (size_t) 65, (size_t) 100000 }) {
		SCOPED_TRACE (depth);
		Builder b = two_types ();
		// The longest chain takes the blob heap past 0xFFFF bytes, where two-byte blob columns no
		// longer suffice. The same setting is used for all three depths, so they differ in nothing
		// but the chain.
		b.blob_wide = true;
		b.tables [0x15] = { { 2, 1 } };
		// Kind 0x08 is a property without has-this and 00 means no parameters. Each 0x0F is a
		// pointer to what follows, so depth of them stand before the int32 that ends the chain.
		std::string sig = std::string ("\x08\x00", 2) + std::string (depth, '\x0F') + "\x08";
		b.tables [0x17] = { { 0, b.add_string ("P"), b.add_blob (sig) } };
		std::vector<std::string> messages = vtest::table_pass_messages (b.build ());
		if (depth == 64) {
			EXPECT_EQ (messages, std::vector<std::string> {});
			continue;
		}
		// ASSERT stops the test before the indexing below can run off a short list. The count is a
		// minimum because what lies between the property message and the innermost one is not
		// fixed here.
		ASSERT_GE (messages.size (), 3u);
		EXPECT_EQ (messages [0], "Invalid Property row 0 Type field 00000001");
		EXPECT_EQ (messages [1], "PropertySig: Could not parse property type");
		// The list is newest first, so the last element is the first message reported, the one
		// from the level where the parser gave up.
		EXPECT_EQ (messages.back (), "Type: Too deeply nested type signature");
	}
}

class TablePass : public testing::TestWithParam<Case> {};

// Builds the edited image and opens it through the loader, so the result covers what a caller
// sees: the head message and whether an image came back. The rest of the list is checked in the
// TablePassList tests.
TEST_P (TablePass, HeadMessage)
{
	const Case &c = GetParam ();
	Builder b = vtest::base_builder ();
	c.prepare (b);
	vtest::Outcome o = vtest::open_bytes (b.build ());
	EXPECT_EQ (o.head, c.expect);
	// An empty expect makes the right side true, so a case fails when an image is refused without
	// a message, and also when it loads in spite of one.
	EXPECT_EQ (o.loaded, !*c.expect);
}

// The case name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Rows, TablePass, testing::ValuesIn (cases),
        [] (const testing::TestParamInfo<Case> &i) { return std::string (i.param.name); });

// Messages of the inner checks come first, and the row message is the head.
TEST (TablePassList, DetailMessagesPrecedeTheRowMessage)
{
	struct {
		const char *name;
		std::function<void (Builder &)> prepare;
		std::vector<std::string> messages; // newest first
	} cases [] = {
		{ "int32 constant of two bytes",
		        [] (Builder &b) {
			        b = two_types ();
			        add_field (b, 0x8051);
			        add_constant (b, 0x08, (1 << 2) | 0, std::string (2, '\0'));
		        },
		        { "Invalid Constant row 0 Value field 0x00000004", "ContantValue: Expected size 4 but got 2" } },
		{ "class constant that is not null",
		        [] (Builder &b) {
			        b = two_types ();
			        add_field (b, 0x8051);
			        // Type 0x12 is a class, for which the one constant allowed is null, four zero
			        // bytes. The size is right here, so the 01 in the first byte is what is
			        // refused.
			        add_constant (b, 0x12, (1 << 2) | 0, std::string ("\x01\x00\x00\x00", 4));
		        },
		        { "Invalid Constant row 0 Value field 0x00000004", "ContantValue: Type is class but value is not null" } },
		{ "property signature of kind 0x20",
		        [] (Builder &b) {
			        b = two_types ();
			        b.tables [0x15] = { { 2, 1 } };
			        b.tables [0x17] = { { 0, b.add_string ("P"), b.add_blob (std::string ("\x20\x00\x08", 3)) } };
		        },
		        { "Invalid Property row 0 Type field 00000001", "PropertySig: Signature is not 0x28 or 0x08: 20" } },
		{ "property type that does not parse",
		        [] (Builder &b) {
			        b = two_types ();
			        b.tables [0x15] = { { 2, 1 } };
			        // The property kind and the empty parameter list are good and the type 0x01 is
			        // void, which is refused as a property type. Three levels report in turn:
			        // type, signature and row. The newline at the end of the innermost message is
			        // part of its text.
			        b.tables [0x17] = { { 0, b.add_string ("P"), b.add_blob (std::string ("\x08\x00\x01", 3)) } };
		        },
		        { "Invalid Property row 0 Type field 00000001", "PropertySig: Could not parse property type",
		                "Type: Invalid type kind 1\n" } },
		{ "no rows at all", [] (Builder &b) { b.tables.clear (); }, { "table space is either empty or overflowed" } },
	};
	for (auto &c : cases) {
		SCOPED_TRACE (c.name);
		Builder b = vtest::base_builder ();
		c.prepare (b);
		// Calls the table pass for its full list instead of opening the image, because the
		// loader's result shows just the head. Equality fixes the order and the number of messages
		// as well as their text.
		EXPECT_EQ (vtest::table_pass_messages (b.build ()), c.messages);
	}
}

} // namespace table_cases
