// Names of types, signatures and methods; method patterns; the IL disassembler.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "metadata/types/basic-block.h"
#include "metadata/types/debug-helpers.h"
#include "tests/metadata/double_member_services.h"
#include "metadata/types/class-internals.h"
#include "metadata/loader/metadata-internals.h"
#include "utils/orva-property-hash.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/object.h"

namespace {

// Checks type and method names, method patterns, the disassembler, basic-block splitting and the
// object dumper against exact results, on metadata records put together in memory instead of read
// from an assembly. World hands out zeroed classes, types, signatures and methods and frees them
// together, so it has to outlive what a test builds with it. Emitted adds a method body and a
// user-string heap to a World. Strings that the tested functions return pass through take, which
// copies and frees them. World also clears the process-wide member_doubles registry at both ends
// of its life.
std::string
take (char *s)
{
	std::string r = s ? s : "(null)";
	orvaeg_g_free (s);
	return r;
}

// Records built by hand and released at the end of each test.
struct World {
	// Sole owner of the records. They point at one another, a class even at itself, so none of
	// them may be freed on its own.
	std::vector<void *> blocks;
	OrvaImage *image;

	World ()
	{
		// The registry is keyed by class address, and calloc may hand out an address that an
		// earlier test has freed; a leftover entry would give the new class foreign methods.
		member_doubles::reset ();
		image = (OrvaImage *) alloc (sizeof (OrvaImage));
		image->name = (char *) "names.dll";
		image->assembly_name = "names";
		image->property_hash = orva_property_hash_new ();
	}
	~World ()
	{
		// Goes before the loop below, which frees the image that holds the pointer to the hash.
		orva_property_hash_destroy (image->property_hash);
		for (void *p : blocks)
			free (p);
		member_doubles::reset ();
	}
	void *alloc (size_t size)
	{
		// Zeroed memory is part of the contract: the builders set a few fields and rely on the
		// rest reading as 0 or null.
		void *p = calloc (1, size);
		blocks.push_back (p);
		return p;
	}
	OrvaClass *klass (const char *ns, const char *name, guint8 code = ORVA_TYPE_CLASS, OrvaClass *nesting = nullptr)
	{
		OrvaClass *k = (OrvaClass *) alloc (sizeof (OrvaClass));
		k->element_class = k;
		k->image = image;
		k->name = name;
		k->name_space = ns;
		k->byval_arg.type = code;
		k->byval_arg.data.klass = k;
		// Copied after the type code and klass are filled in, then marked byref, so that the two
		// types differ in that flag alone.
		k->this_arg = k->byval_arg;
		k->this_arg.byref = 1;
		if (nesting)
			k->nesting_class = nesting;
		// Initialised and laid out as far as the class loader asks; the fields are none.
		k->inited = 1;
		k->size_inited = 1;
		k->fields_inited = 1;
		k->fields_setup_started = 1;
		k->instance_size = 8;
		return k;
	}
	// The data member stays zero; the caller fills in the part that fits the code. An MVAR left
	// that way is the "<unknown>" case of the Types test.
	OrvaType *type (guint8 code, bool byref = false)
	{
		OrvaType *t = (OrvaType *) alloc (sizeof (OrvaType));
		t->type = code;
		t->byref = byref;
		return t;
	}
	OrvaGenericInst *inst (std::vector<OrvaType *> args)
	{
		// The argument pointers trail the struct in the same block, so the block grows by one
		// pointer for each argument.
		OrvaGenericInst *g = (OrvaGenericInst *) alloc (sizeof (OrvaGenericInst) + args.size () * sizeof (OrvaType *));
		g->type_argc = (guint32) args.size ();
		for (size_t i = 0; i < args.size (); ++i)
			g->type_argv [i] = args [i];
		return g;
	}
	OrvaMethodSignature *sig (std::vector<OrvaType *> params)
	{
		OrvaMethodSignature *s = (OrvaMethodSignature *) alloc (sizeof (OrvaMethodSignature) + params.size () * sizeof (OrvaType *));
		// Each signature returns void, and hasthis and the calling convention stay zero; a test
		// that needs more sets it on the result.
		s->ret = type (ORVA_TYPE_VOID);
		s->param_count = (guint16) params.size ();
		for (size_t i = 0; i < params.size (); ++i)
			s->params [i] = params [i];
		return s;
	}
	OrvaMethod *method (OrvaClass *k, const char *name, OrvaMethodSignature *s)
	{
		// Allocated at the size of the larger inflated record, so that a test may cast the result
		// to OrvaMethodInflated and fill in declaring and context without writing past the block.
		OrvaMethod *m = (OrvaMethod *) alloc (sizeof (OrvaMethodInflated));
		m->klass = k;
		m->name = name;
		m->signature = s;
		m->slot = -1;
		// The fake class owns its method array; the class loader takes it as set up.
		std::vector<OrvaMethod *> &list = member_doubles::class_methods [k];
		list.push_back (m);
		// push_back can move the vector's storage, so the class gets the array pointer again after
		// each added method; a pointer kept from the first call could dangle after the second.
		k->methods = list.data ();
		k->method.count = (guint32) list.size ();
		return m;
	}
};

TEST (Names, Types)
{
	World w;
	OrvaClass *pair = w.klass ("N", "Pair");
	OrvaClass *outer = w.klass ("Ns", "Outer");
	OrvaClass *inner = w.klass ("", "Inner", ORVA_TYPE_VALUETYPE, outer);
	// The type code decides the printed name: with ORVA_TYPE_I4 the element reads "int" and not
	// "System.Int32".
	OrvaClass *int_class = w.klass ("System", "Int32", ORVA_TYPE_I4);
	OrvaClass *string_class = w.klass ("System", "String", ORVA_TYPE_STRING);

	// A single-dimension array keeps its element class in data.klass. The text grows outwards:
	// "int", then "[]", then "&" for byref.
	OrvaType *int_array_ref = w.type (ORVA_TYPE_SZARRAY, true);
	int_array_ref->data.klass = int_class;

	OrvaArrayType *shape = (OrvaArrayType *) w.alloc (sizeof (OrvaArrayType));
	shape->element_class = string_class;
	// The rank is printed as a number, so two dimensions read "string[2]" and not "string[,]".
	shape->rank = 2;
	OrvaType *string_2d = w.type (ORVA_TYPE_ARRAY);
	string_2d->data.array = shape;

	OrvaGenericClass *gclass = (OrvaGenericClass *) w.alloc (sizeof (OrvaGenericClass));
	gclass->container_class = pair;
	gclass->context.class_inst = w.inst ({ w.type (ORVA_TYPE_I4), w.type (ORVA_TYPE_STRING) });
	OrvaType *pair_inst = w.type (ORVA_TYPE_GENERICINST);
	pair_inst->data.generic_class = gclass;

	OrvaGenericContainer *container = (OrvaGenericContainer *) w.alloc (sizeof (OrvaGenericContainer));
	OrvaGenericParam named{}, ownerless{};
	// An owned parameter with a name prints that name. Without an owner the number is used, behind
	// "!" for a type parameter and "!!" for a method parameter: num 1 gives "!1" and "!!1".
	named.owner = container;
	named.name = "T";
	ownerless.num = 1;
	OrvaType *var_t = w.type (ORVA_TYPE_VAR);
	var_t->data.generic_param = &named;
	OrvaType *var_1 = w.type (ORVA_TYPE_VAR);
	var_1->data.generic_param = &ownerless;
	OrvaType *mvar_1 = w.type (ORVA_TYPE_MVAR);
	mvar_1->data.generic_param = &ownerless;
	OrvaType *unknown = w.type (ORVA_TYPE_MVAR);

	OrvaType *int_ptr = w.type (ORVA_TYPE_PTR);
	int_ptr->data.type = w.type (ORVA_TYPE_I4);

	struct {
		OrvaType *type;
		const char *full;
	} cases [] = {
		{ int_array_ref, "int[]&" },
		{ string_2d, "string[2]" },
		{ pair_inst, "N.Pair<int, string>" },
		{ &inner->byval_arg, "Ns.Outer/Inner" },
		{ &inner->this_arg, "Ns.Outer/Inner&" },
		{ var_t, "T" },
		{ var_1, "!1" },
		{ mvar_1, "!!1" },
		{ unknown, "<unknown>" },
		{ int_ptr, "int*" },
		{ w.type (ORVA_TYPE_FNPTR), "*()" },
		{ w.type (ORVA_TYPE_U), "uintptr" },
		{ w.type (ORVA_TYPE_R4), "single" },
		{ w.type (ORVA_TYPE_TYPEDBYREF), "typedbyref" },
	};
	for (auto &c : cases)
		EXPECT_EQ (take (orva_type_full_name (c.type)), c.full);

	OrvaegString *s = orvaeg_g_string_new ("");
	// FALSE leaves out the namespace: "N.Pair<int, string>" becomes "Pair<int, string>".
	orva_type_get_desc (s, pair_inst, FALSE);
	EXPECT_STREQ (s->str, "Pair<int, string>");
	orvaeg_g_string_free (s, TRUE);

	OrvaClassField field{};
	field.parent = pair;
	field.name = "first";
	EXPECT_EQ (take (orva_field_full_name (&field)), "N.Pair:first");
	// An empty namespace must not leave a dot in front of the class name.
	field.parent = w.klass ("", "Global");
	EXPECT_EQ (take (orva_field_full_name (&field)), "Global:first");
}

TEST (Names, SignaturesContextsAndMethods)
{
	World w;
	// Signature arguments are joined by a bare comma, while generic arguments take a comma and a
	// space. Method patterns are compared with the first form.
	EXPECT_EQ (take (orva_signature_get_desc (w.sig ({ w.type (ORVA_TYPE_I4), w.type (ORVA_TYPE_STRING) }), TRUE)), "int,string");
	EXPECT_EQ (take (orva_signature_get_desc (w.sig ({}), TRUE)), "");
	EXPECT_EQ (take (orva_signature_get_desc (nullptr, TRUE)), "<invalid signature>");

	// A semicolon parts the class arguments from the method arguments; commas part the arguments
	// within one group.
	OrvaGenericContext context{ w.inst ({ w.type (ORVA_TYPE_I4) }), w.inst ({ w.type (ORVA_TYPE_STRING), w.type (ORVA_TYPE_U1) }) };
	EXPECT_EQ (take (orva_context_get_desc (&context)), "<int; string, byte>");

	OrvaClass *console = w.klass ("System", "Console");
	OrvaMethod *beep = w.method (console, "Beep", w.sig ({ w.type (ORVA_TYPE_I4), w.type (ORVA_TYPE_I4) }));
	beep->wrapper_type = ORVA_WRAPPER_MANAGED_TO_NATIVE;
	EXPECT_EQ (take (orva_method_full_name (beep, TRUE)), "(wrapper managed-to-native) System.Console:Beep (int,int)");
	EXPECT_EQ (take (orva_method_full_name (beep, FALSE)), "(wrapper managed-to-native) System.Console:Beep");

	OrvaGenericContainer *container = (OrvaGenericContainer *) w.alloc (sizeof (OrvaGenericContainer));
	OrvaGenericParam params [2] = {};
	params [0].name = "T";
	params [1].name = "U";
	container->type_argc = 2;
	container->is_method = 1;
	container->type_params = params;
	OrvaMethod *generic = w.method (console, "Map", w.sig ({}));
	// An open generic method prints the parameter names of its container, "<T, U>". The inflated
	// one below prints the arguments of its context, "<int, object>".
	generic->is_generic = 1;
	orva_method_set_generic_container (generic, container);
	EXPECT_EQ (take (orva_method_full_name (generic, TRUE)), "System.Console:Map<T, U> ()");

	OrvaMethodInflated *inflated = (OrvaMethodInflated *) w.method (console, "Map", w.sig ({}));
	inflated->method.method.is_inflated = 1;
	inflated->declaring = generic;
	inflated->context.method_inst = w.inst ({ w.type (ORVA_TYPE_I4), w.type (ORVA_TYPE_OBJECT) });
	EXPECT_EQ (take (orva_method_full_name (&inflated->method.method, FALSE)), "System.Console:Map<int, object>");
}

// One pattern and the fields it should parse into. When valid is false the rest of the row is not
// read. Null args means the pattern has no parentheses, "" means an empty list, and num_args
// counts only where args is given.
struct Desc {
	const char *pattern;
	bool valid;
	const char *name_space, *klass, *name, *args;
	int num_args;
	bool glob;
};

TEST (MethodDesc, Parsing)
{
	// The class part splits at its last dot, so "A.B.C" is namespace "A.B" and class "C".
	// Arguments are counted by commas, those inside angle brackets included, which makes
	// "N.Pair<int,string>" count as 2. A pattern needs a colon, and an opened parenthesis must be
	// closed.
	const Desc cases [] = {
		{ "System.String:Concat", true, "System", "String", "Concat", nullptr, 0, false },
		{ "Foo::.ctor(int,string)", true, nullptr, "Foo", ".ctor", "int,string", 2, false },
		{ "Foo:Bar (int)", true, nullptr, "Foo", "Bar", "int", 1, false },
		{ "Foo:Bar()", true, nullptr, "Foo", "Bar", "", 0, false },
		{ "A.B.C:M", true, "A.B", "C", "M", nullptr, 0, false },
		{ "*:Main", true, nullptr, "*", "Main", nullptr, 0, true },
		{ "Foo*:M*", true, nullptr, "Foo*", "M*", nullptr, 0, true },
		{ "N.Pair:M(N.Pair<int,string>)", true, "N", "Pair", "M", "N.Pair<int,string>", 2, false },
		{ "Foo:Bar(", false, nullptr, nullptr, nullptr, nullptr, 0, false },
		{ "FooBar", false, nullptr, nullptr, nullptr, nullptr, 0, false },
		{ "Foo.Bar(int)", false, nullptr, nullptr, nullptr, nullptr, 0, false },
	};
	for (const Desc &c : cases) {
		SCOPED_TRACE (c.pattern);
		OrvaMethodDesc *d = orva_method_desc_new (c.pattern, TRUE);
		ASSERT_EQ (d != nullptr, c.valid);
		if (!d)
			continue;
		// "(none)" takes the place of null, which std::string cannot hold, so that a null field
		// and an empty one still compare as different.
		EXPECT_EQ (d->name_space ? std::string (d->name_space) : "(none)", c.name_space ? c.name_space : "(none)");
		EXPECT_STREQ (d->klass, c.klass);
		EXPECT_STREQ (d->name, c.name);
		EXPECT_EQ (d->args ? std::string (d->args) : "(none)", c.args ? c.args : "(none)");
		if (c.args) {
			EXPECT_EQ (d->num_args, c.num_args);
		}
		EXPECT_EQ ((bool) d->klass_glob, c.glob);
		EXPECT_TRUE (d->include_namespace);
		orva_method_desc_free (d);
	}
}

TEST (MethodDesc, Matching)
{
	World w;
	OrvaClass *foo = w.klass ("", "Foo");
	OrvaClass *foox = w.klass ("", "FooX");
	OrvaClass *baz = w.klass ("", "Baz");
	OrvaClass *a = w.klass ("Outer.Ns", "A");
	// The namespace sits on the outermost class; B and C are reached through nesting_class. lone_c
	// has the name of C but no outer class, so a nested pattern has to reject it.
	OrvaClass *b = w.klass ("", "B", ORVA_TYPE_CLASS, a);
	OrvaClass *c = w.klass ("", "C", ORVA_TYPE_CLASS, b);
	OrvaClass *lone_c = w.klass ("", "C");
	OrvaClass *n_foo = w.klass ("N", "Foo");
	OrvaMethod *foo_bar_int = w.method (foo, "Bar", w.sig ({ w.type (ORVA_TYPE_I4) }));
	OrvaMethod *foo_bar_long = w.method (foo, "Bar", w.sig ({ w.type (ORVA_TYPE_I8) }));
	OrvaMethod *foox_bar_int = w.method (foox, "Bar", w.sig ({ w.type (ORVA_TYPE_I4) }));
	OrvaMethod *baz_bar_int = w.method (baz, "Bar", w.sig ({ w.type (ORVA_TYPE_I4) }));
	OrvaMethod *baz_main = w.method (baz, "Main", w.sig ({}));
	OrvaMethod *c_m = w.method (c, "M", w.sig ({}));
	OrvaMethod *lone_c_m = w.method (lone_c, "M", w.sig ({}));
	OrvaMethod *n_foo_bar = w.method (n_foo, "Bar", w.sig ({ w.type (ORVA_TYPE_STRING), w.type (ORVA_TYPE_I4) }));
	OrvaMethod *star = w.method (foo, "M*", w.sig ({}));
	OrvaMethod *foo_m = w.method (foo, "Mx", w.sig ({}));

	// For nested classes a pattern may start partway up the chain, as "B/C" does, but each part it
	// names has to match: "X/B/C" fails, and so does a wrong namespace. Arguments compare as text,
	// so the space in "(string, int)" is enough to miss "string,int".
	struct {
		const char *pattern;
		OrvaMethod *method;
		bool full;
	} cases [] = {
		{ "Foo:Bar(int)", foo_bar_int, true },
		{ "Foo:Bar(int)", foox_bar_int, true }, // the class part is a prefix
		{ "Foo:Bar(int)", foo_bar_long, false },
		{ "Foo:Bar(int)", baz_bar_int, false },
		{ "Foo:Bar", foo_bar_long, true },
		{ "*:Main", baz_main, true },
		{ "*:Main", foo_bar_int, false },
		{ "Fo*:Bar", foo_bar_int, false }, // only a lone "*" is a wildcard
		{ "Foo:M*", star, true }, // method names compare literally
		{ "Foo:M*", foo_m, false },
		{ "A/B/C:M", c_m, true },
		{ "Outer.Ns.A/B/C:M", c_m, true },
		{ "Other.A/B/C:M", c_m, false },
		{ "X/B/C:M", c_m, false },
		{ "A/B/C:M", lone_c_m, false },
		{ "B/C:M", c_m, true },
		{ "N.Foo:Bar(string,int)", n_foo_bar, true },
		{ "N.Foo:Bar(string, int)", n_foo_bar, false },
		{ "M.Foo:Bar", n_foo_bar, false },
	};
	for (auto &t : cases) {
		SCOPED_TRACE (t.pattern);
		OrvaMethodDesc *d = orva_method_desc_new (t.pattern, TRUE);
		ASSERT_NE (d, nullptr);
		EXPECT_EQ ((bool) orva_method_desc_full_match (d, t.method), t.full);
		orva_method_desc_free (d);
	}

	// orva_method_desc_match looks at name and arguments and leaves the class aside, so the class
	// part "Anything" does no harm here; orva_method_desc_full_match checks the class as well.
	OrvaMethodDesc *d = orva_method_desc_new ("Anything:Bar(long)", TRUE);
	EXPECT_TRUE (orva_method_desc_match (d, foo_bar_long));
	EXPECT_FALSE (orva_method_desc_match (d, foo_bar_int));
	EXPECT_EQ (orva_method_desc_search_in_class (d, foo), foo_bar_long);
	EXPECT_EQ (orva_method_desc_search_in_class (d, baz), nullptr);
	orva_method_desc_free (d);

	OrvaMethodDesc *from = orva_method_desc_from_method (n_foo_bar);
	EXPECT_STREQ (from->name_space, "N");
	EXPECT_STREQ (from->klass, "Foo");
	EXPECT_STREQ (from->name, "Bar");
	// A pattern made from a method carries no arguments, so it fits any overload of that name in
	// the class. foo_bar_int is turned down by its missing namespace.
	EXPECT_EQ (from->args, nullptr);
	EXPECT_TRUE (orva_method_desc_full_match (from, n_foo_bar));
	EXPECT_FALSE (orva_method_desc_full_match (from, foo_bar_int));
	orva_method_desc_free (from);
	from = orva_method_desc_from_method (foo_bar_int);
	EXPECT_EQ (from->name_space, nullptr);
	orva_method_desc_free (from);
}

// ---- disassembler ----

struct Emitted {
	// The header and the image's heap_us point into the code and us vectors of this object.
	// Neither vector may be resized after construction, and a copied Emitted would still point
	// into the object it was copied from.
	World w;
	std::vector<guint8> code;
	std::vector<char> us;
	OrvaMethodWrapper *mw;
	OrvaMethodHeader header{};

	Emitted (std::vector<guint8> il)
	    : code (std::move (il))
	{
		// #US: index 0 empty, index 1 "hello" (five UTF-16 units and the flag byte).
		us = { 0, 11, 'h', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0, 0 };
		w.image->heap_us.data = us.data ();
		w.image->heap_us.size = (guint32) us.size ();
		header.code = code.data ();
		header.code_size = (guint32) code.size ();
		mw = (OrvaMethodWrapper *) w.alloc (sizeof (OrvaMethodWrapper));
		mw->method.klass = w.klass ("Fixtures", "Dis");
		mw->method.name = "Body";
		mw->method.is_emitted = 1;
		mw->header = &header;
	}
	OrvaMethod *method () { return &mw->method; }
};

extern "C" void orva_metadata_free_mh (OrvaMethodHeader *);

TEST (Disassembler, GoldenListing)
{
	Emitted e ({
	        0x72, 0x01, 0x00, 0x00, 0x70, // ldstr "hello"
	        0x28, 0x02, 0x00, 0x00, 0x0A, // call 0x0a000002
	        0x1F, 0xFD, // ldc.i4.s -3
	        0x45, 0x02, 0, 0, 0, 0x02, 0, 0, 0, 0xFC, 0xFF, 0xFF, 0xFF, // switch
	        0x2B, 0x00, // br.s
	        0x23, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, // ldc.r8 1.5
	        0xFE, 0x0C, 0x03, 0x00, // ldloc 3
	        0x21, 1, 2, 3, 4, 5, 6, 7, 8, // ldc.i8 (not printed)
	        0xF0, 0x00, 0x07, 0, 0, 0, // orva_icall 7
	        0xF0, 0x0F, // orva_dyn_call
	        0x2A, // ret
	});
	// Switch targets count from the end of the instruction: it starts at 0x0c and takes 1 + 4 + 2
	// * 4 = 13 bytes, so the base is 0x19, and offsets 2 and -4 give 0x1b and 0x15. Mnemonics are
	// padded to ten characters; orva_icall fills all ten, so its operand follows with no space.
	const char *expected =
	        "IL_0000: ldstr     \"hello\"\n"
	        "IL_0005: call      0x0a000002\n"
	        "IL_000a: ldc.i4.s  -3\n"
	        "IL_000c: switch    (IL_001b, IL_0015)\n"
	        "IL_0019: br.s      IL_001b\n"
	        "IL_001b: ldc.r8    1.5\n"
	        "IL_0024: ldloc     3\n"
	        "IL_0028: ldc.i8    \n"
	        "IL_0031: orva_icall7\n"
	        "IL_0037: orva_dyn_call\n"
	        "IL_0039: ret       \n";
	const guint8 *start = e.code.data ();
	EXPECT_EQ (take (orva_disasm_code (nullptr, e.method (), start, start + e.code.size ())), expected);

	const guint8 *next = nullptr;
	// The label counts from the start of the body, not from the pointer passed in, and next is
	// left on the following instruction: 0x0c + 13 = 0x19.
	EXPECT_EQ (take (orva_disasm_code_one (nullptr, e.method (), start + 0x0c, &next)), "IL_000c: switch    (IL_001b, IL_0015)\n");
	EXPECT_EQ (next, start + 0x19);
}

char *
tokener (OrvaDisHelper *, OrvaMethod *, guint32 token)
{
	return orvaeg_g_strdup_printf ("<tok %x>", token);
}

char *
indenter (OrvaDisHelper *dh, OrvaMethod *, guint32 offset)
{
	return orvaeg_g_strdup_printf ("%s%u|", (const char *) dh->user_data, offset);
}

TEST (Disassembler, HelpersAndBounds)
{
	Emitted e ({ 0x28, 0x02, 0x00, 0x00, 0x0A, 0x2B, 0xFE, 0x20, 0x01, 0x02 });
	// With the two null entries br.s shows its raw displacement, 0xFE read as -2, instead of a
	// target label. user_data reaches indenter as the string ">".
	OrvaDisHelper dh = { " ; ", nullptr, nullptr, indenter, tokener, (gpointer) ">" };
	// The end passed below is start + 100 though the body has 10 bytes. The instruction at offset
	// 7 needs four operand bytes and has two, so it prints as <invalid>.
	const guint8 *start = e.code.data ();
	// The last instruction is cut short: the listing stops there, reading nothing past the body.
	EXPECT_EQ (take (orva_disasm_code (&dh, e.method (), start, start + 100)),
	        ">0|call      <tok a000002> ; >5|br.s      -2 ; >7|<invalid>  ; ");

	// A string token that lies outside #US prints as a token.
	Emitted bad ({ 0x72, 0x40, 0x00, 0x00, 0x70 });
	EXPECT_EQ (take (orva_disasm_code (nullptr, bad.method (), bad.code.data (), bad.code.data () + 5)),
	        "IL_0000: ldstr     0x70000040\n");
}

TEST (BasicBlocks, MethodWithoutHeader)
{
	World w;
	OrvaMethod *m = w.method (w.klass ("", "Abstract"), "M", w.sig ({}));
	m->flags = METHOD_ATTRIBUTE_ABSTRACT;
	OrvaError error;
	EXPECT_EQ (orva_basic_block_split (m, &error), nullptr);
	EXPECT_STREQ (orva_error_get_message (&error), "Could not decode header");
	// Releases the message before the same error variable is passed to the second call.
	orva_error_cleanup (&error);

	// br.s at 0 jumps by 1 from offset 2 to the ret at 3. Nothing reaches the byte at 2, so the
	// second block starts there and is marked dead.
	Emitted e ({ 0x2B, 0x01, 0x00, 0x2A });
	OrvaSimpleBasicBlock *bb = orva_basic_block_split (e.method (), &error);
	ASSERT_NE (bb, nullptr);
	EXPECT_TRUE (orva_error_ok (&error));
	EXPECT_EQ (bb->next->start, 2);
	EXPECT_TRUE (bb->next->dead);
	orva_basic_block_free (bb);
}

} // namespace

namespace {

TEST (ObjectDumper, ObjectsAndFields)
{
	World w;
	OrvaClass *string_class = w.klass ("System", "String", ORVA_TYPE_STRING);
	// The global default is swapped for a record that dies with World, so it has to be put back
	// before the test ends.
	OrvaClass *saved = orva_defaults.string_class;
	orva_defaults.string_class = string_class;

	std::string text (70, 'a');
	// Index 56 is the last of the 57 characters printed before "...": a cut one character early
	// would lose the 'b', and one character late would add an 'a'.
	text [56] = 'b';
	/* A managed string as the object model lays it out: length, then UTF-16 units. */
	std::vector<char> str (sizeof (OrvaString) + (text.size () + 1) * sizeof (gunichar2));
	OrvaString *managed = (OrvaString *) str.data ();
	managed->object.vtable = (OrvaVTable *) string_class;
	managed->length = (gint32) text.size ();
	for (size_t i = 0; i < text.size (); i++)
		managed->chars [i] = (gunichar2) text [i];

	OrvaClass *outer = w.klass ("Ns", "Outer");
	OrvaClass *point = w.klass ("", "Point", ORVA_TYPE_CLASS, outer);
	OrvaClass *base = w.klass ("Ns", "Base");
	point->parent = base;
	OrvaType *i4 = w.type (ORVA_TYPE_I4), *boolean = w.type (ORVA_TYPE_BOOLEAN), *str_type = w.type (ORVA_TYPE_STRING);
	OrvaType *static_i4 = w.type (ORVA_TYPE_I4);
	// With this attribute count drops out of the instance listing and shows up under
	// orva_class_describe_statics instead.
	static_i4->attrs = 0x10;
	// Offsets 8, 12 and 16 match x, label and flag in obj below when pointers take 4 bytes: a
	// header of two pointers, a gint32, then one pointer. The expected text prints the real member
	// addresses, so the two have to agree.
	OrvaClassField point_fields [] = { { i4, "x", point, 8 }, { static_i4, "count", point, 0 }, { str_type, "label", point, 12 } };
	OrvaClassField base_fields [] = { { boolean, "flag", base, 16 } };
	point->fields = point_fields;
	point->field.count = 3;
	base->fields = base_fields;
	base->field.count = 1;
	struct {
		OrvaObject header;
		gint32 x;
		OrvaObject *label;
		guint8 flag;
	} obj = { { (OrvaVTable *) point, nullptr }, -7, nullptr, 1 };
	gint32 statics = 42;
	// The class's vtable in the current domain, published in its domain table as vtable
	// creation leaves it, with the static-data word after the slots.
	std::vector<gpointer> vt_block (sizeof (OrvaVTable) / sizeof (gpointer) + point->vtable_size + 1);
	OrvaVTable *vt = (OrvaVTable *) vt_block.data ();
	vt->klass = point;
	vt->domain = orva_domain_get ();
	vt->flags = ORVA_VTABLE_HAS_STATIC_FIELDS;
	// The word behind the last slot holds the address of the static data. Field count has offset 0
	// in it, so the dump reads statics itself, 42.
	vt->vtable [point->vtable_size] = &statics;
	int domain_id = orva_domain_get ()->domain_id;
	// Entry 0 holds the highest domain index and the vtable of domain n sits at n + 1, hence two
	// more entries than the id: for domain 1 the table is the limit, an empty entry and vt.
	std::vector<gpointer> domain_table (domain_id + 2);
	domain_table [0] = (gpointer) (gsize) domain_id; /* the highest index, in the first 16 bits */
	domain_table [1 + domain_id] = vt;
	point->domain_vtables = domain_table.data ();

	testing::internal::CaptureStdout ();
	orva_object_describe (nullptr);
	orva_object_describe ((OrvaObject *) str.data ());
	orva_object_describe (&obj.header);
	orva_object_describe_fields (&obj.header);
	orva_class_describe_statics (point);
	std::string out = testing::internal::GetCapturedStdout ();
	orva_defaults.string_class = saved;

	char expected [1024];
	// Built at run time because the listing contains addresses of locals, which differ from run to
	// run.
	snprintf (expected, sizeof (expected),
	        "(null)\n"
	        "String at %p, length: 70, '%s...'\n"
	        "Ns.Outer/Point object at %p (klass: %p)\n"
	        "At %p (ofs:  8) x: -7\n"
	        "At %p (ofs: 12) label: (null)\n"
	        "In class Ns.Base:\n"
	        "At %p (ofs: 16) flag: True (1)\n"
	        "At %p (ofs:  0) count: 42\n",
	        (void *) str.data (), text.substr (0, 57).c_str (), (void *) &obj, (void *) point, (void *) &obj.x,
	        (void *) &obj.label, (void *) &obj.flag, (void *) &statics);
	EXPECT_EQ (out, expected);
}

} // namespace
