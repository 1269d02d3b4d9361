/*
 * Builds the world the array tests translate in and runs short IL bodies through the translator.
 * Helper calls and core library classes are set up once per process, while the token and
 * element-size tables are filled again on each arrays_init_world call. Constructing an ArraysTr
 * resets the tables, fills them and installs a few extra opcode handlers; its run method then
 * prepares and translates one body. Test-specific settings therefore belong between the
 * construction and the run. The remaining functions build IL and list the resulting instructions.
 */
#include "tests/mini/front-end/arrays-intrinsics/arrays_support.h"

#include <stdlib.h>

#include "metadata/types/member-loader.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/domain.h"

void
arrays_register_helpers ()
{
	struct H {
		const char *name;
		gconstpointer func;
		int ret;
		std::vector<int> params;
	};
	static bool done;
	if (done)
		return;
	done = true;
	const H helpers [] = {
		{ "orva_ldftn", (gconstpointer) orva_ldftn, ORVA_TYPE_I, { ORVA_TYPE_I } },
		{ "orva_ldvirtfn", (gconstpointer) orva_ldvirtfn, ORVA_TYPE_I, { ORVA_TYPE_OBJECT, ORVA_TYPE_I } },
		{ "orva_ldvirtfn_gshared", (gconstpointer) orva_ldvirtfn_gshared, ORVA_TYPE_I, { ORVA_TYPE_OBJECT, ORVA_TYPE_I } },
		{ "arrays_marker_alloc", (gconstpointer) arrays_marker_alloc, ORVA_TYPE_OBJECT, {} },
		{ "orva_debugger_agent_user_break", (gconstpointer) orva_debugger_agent_user_break, ORVA_TYPE_VOID, {} },
		{ "orva_array_new_specific", (gconstpointer) orva_array_new_specific, ORVA_TYPE_OBJECT, { ORVA_TYPE_I, ORVA_TYPE_I4 } },
	};
	for (const H &h : helpers) {
		register_test_icall (h.name, h.func);
		std::vector<OrvaType *> params;
		for (int p : h.params)
			params.push_back (harness_type (p));
		// The signature is attached through a lookup by address, so the helper has to be
		// registered first.
		orva_find_jit_icall_by_addr (h.func)->sig = make_sig (harness_type (h.ret), params);
	}
}

static OrvaClass *
corlib_class (const char *ns, const char *name, bool valuetype = false)
{
	OrvaClass *k = harness_class (ns, name, valuetype);
	k->image = orva_defaults.corlib;
	return k;
}

OrvaClass *
struct12_class ()
{
	// Kept in a static because the token and size tables and the tests identify the class by its
	// pointer.
	static OrvaClass *k = harness_class ("Tests", "Twelve", true);
	return k;
}

void
arrays_init_world ()
{
	harness_init_classes ();
	arrays_register_helpers ();
	// The corlib pointer doubles as the flag that this block has run. The string and object
	// classes are used as they are, so just their image is set here.
	if (!orva_defaults.corlib) {
		orva_defaults.corlib = (OrvaImage *) calloc (1, sizeof (OrvaImage));
		orva_defaults.array_class = corlib_class ("System", "Array");
		orva_defaults.thread_class = corlib_class ("System.Threading", "Thread");
		orva_defaults.monitor_class = corlib_class ("System.Threading", "Monitor");
		orva_defaults.multicastdelegate_class = corlib_class ("System", "MulticastDelegate");
		orva_defaults.argumenthandle_class = corlib_class ("System", "RuntimeArgumentHandle", true);
		orva_defaults.string_class->image = orva_defaults.corlib;
		orva_defaults.object_class->image = orva_defaults.corlib;
	}
	ArraysWorld &w = arrays ();
	w.classes [TOK_INT32] = orva_defaults.int32_class;
	w.classes [TOK_BYTE] = orva_defaults.byte_class;
	w.classes [TOK_DOUBLE] = orva_defaults.double_class;
	w.classes [TOK_OBJECT] = orva_defaults.object_class;
	w.classes [TOK_STRUCT12] = struct12_class ();
	w.classes [TOK_STRING] = orva_defaults.string_class;
	w.classes [TOK_PAIR] = test_struct_class ();
	// Twelve is not a power of two, so it cannot be reached by an index shift and forces the
	// multiply form of element addressing.
	w.element_sizes [struct12_class ()] = 12;
}

ArraysTr::ArraysTr ()
{
	arrays_reset ();
	arrays_init_world ();
	orva_opcode_handlers [0x14] = [] (OrvaTranslator *t) {
		if (!orva_stack_room (t, 1))
			return ORVA_TRANSLATE_UNVERIFIED;
		// Null is the integer constant 0 retagged as an object, so that reference stores accept
		// it.
		OrvaInst *ins = emit_iconst (t->cfg, 0);
		ins->type = STACK_OBJ;
		*t->sp++ = ins;
		t->ip++;
		return ORVA_TRANSLATE_OK;
	};
	orva_opcode_handlers [0x1F] = [] (OrvaTranslator *t) {
		// The operand check comes before ip [1] is read. The byte is signed, so 0xFF pushes -1.
		if (!orva_stack_room (t, 1) || !orva_operand_fits (t, t->ip, 1))
			return ORVA_TRANSLATE_UNVERIFIED;
		*t->sp++ = emit_iconst (t->cfg, (gint8) t->ip [1]);
		t->ip += 2;
		return ORVA_TRANSLATE_OK;
	};
	orva_opcode_handlers [0x25] = [] (OrvaTranslator *t) {
		if (!orva_stack_has (t, 1) || !orva_stack_room (t, 1))
			return ORVA_TRANSLATE_UNVERIFIED;
		// Both stack slots share one instruction; no copy is emitted.
		t->sp [0] = t->sp [-1];
		t->sp++;
		t->ip++;
		return ORVA_TRANSLATE_OK;
	};
}

int
ArraysTr::run (std::vector<OrvaType *> locals, std::vector<guint8> il, guint32 opt)
{
	t.locals = locals;
	t.il = il;
	// The options and domain are set after prepare and before run, so that the translation sees
	// them.
	t.prepare ();
	t.cfg ()->opt = opt;
	t.cfg ()->domain = orva_domain_get ();
	return t.run ();
}

bool
ArraysTr::invalid () const
{
	// Both conditions count: a failure with another message, such as a type load error, is not
	// invalid IL.
	return t.result < 0 && t.message.find ("Invalid IL") != std::string::npos;
}

OrvaType *
array_of (OrvaClass *eclass, int rank)
{
	return &arrays_array_class (eclass, rank)->byval_arg;
}

std::vector<guint8>
il_tok (std::vector<guint8> head, guint32 token, std::vector<guint8> tail)
{
	put_i32 (head, (gint32) token);
	head.insert (head.end (), tail.begin (), tail.end ());
	return head;
}

std::vector<std::string>
all_names (OrvaCompile *cfg)
{
	std::vector<std::string> out;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			out.push_back (ins->opcode >= OP_LOAD ? orva_inst_name (ins->opcode) : "il?");
	// Opcodes below OP_LOAD are not looked up by name; they appear as "il?" so that the list keeps
	// one entry per instruction.
	return out;
}

bool
has_name (OrvaCompile *cfg, const char *name)
{
	for (const std::string &n : all_names (cfg))
		if (n == name)
			return true;
	return false;
}
