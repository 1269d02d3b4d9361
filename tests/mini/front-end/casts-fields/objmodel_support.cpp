/*
 * Builds the classes, fields, vtables and tokens that the object-model tests translate against,
 * and installs the few extra opcode handlers their IL needs. An ObjModelTest has to exist before
 * the builders are used, because its constructor empties the shared tables and sets up the base
 * classes they take as parents. The builders then enter their records in those tables, and the
 * tokens handed out for them go into the IL, through which the translation finds the records
 * again.
 */
#include "tests/mini/front-end/casts-fields/objmodel_support.h"

#include <stdlib.h>
#include <string.h>

#include "metadata/types/class-setup.h"
#include "metadata/gc/gc-services.h"
#include "mini/driver/jit-startup.h"

extern OrvaDebugOptions test_debug_options;

namespace {

OrvaTranslateStatus
h_ldnull (OrvaTranslator *t)
{
	if (!orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *ins = emit_pconst (t->cfg, nullptr);
	ins->type = STACK_OBJ;
	*t->sp++ = ins;
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

// Opcodes 0x02 to 0x05 stand for arguments 0 to 3, so 0x04 loads argument 2. The bounds check
// comes before args is indexed.
OrvaTranslateStatus
h_ldarg (OrvaTranslator *t)
{
	int n = *t->ip - 0x02;
	if (n >= t->num_args || !orva_stack_room (t, 1))
		return ORVA_TRANSLATE_UNVERIFIED;
	*t->sp++ = emit_temp_load (t->cfg, t->cfg->args [n]);
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

// volatile. (0xFE 0x13) sets the prefix flag; ceq etc. stay with the arithmetic family.
OrvaOpcodeHandler saved_fe;
OrvaTranslateStatus
h_fe (OrvaTranslator *t)
{
	// The operand check guards the read of ip [1] when 0xFE is the last byte. Other opcodes reach
	// the saved handler with ip unmoved, as it decodes the second byte itself.
	if (orva_operand_fits (t, t->ip, 1) && t->ip [1] == 0x13) {
		t->ins_flag |= INST_FLAG_VOLATILE;
		t->ip += 2;
		return ORVA_TRANSLATE_OK;
	}
	return saved_fe (t);
}

OrvaClass *
object_class_with_depth ()
{
	OrvaClass *o = orva_defaults.object_class;
	orva_class_setup_supertypes (o);
	return o;
}

} // namespace

ObjModelTest::ObjModelTest ()
{
	harness_init_classes ();
	objw_reset ();
	// Calls of earlier translations point into their freed pools.
	call_lowering_log () = CallLoweringLog ();
	test_debug_options = OrvaDebugOptions ();
	object_class_with_depth ();
	// value_class reaches ValueType through enum_class->parent, so both classes have to exist
	// before it is called.
	if (!orva_defaults.enum_class) {
		OrvaClass *vt = harness_class ("System", "ValueType", false);
		vt->parent = orva_defaults.object_class;
		orva_defaults.enum_class = harness_class ("System", "Enum", false);
		orva_defaults.enum_class->parent = vt;
	}
	static OrvaMethodSignature *class_init_sig = make_sig (harness_type (ORVA_TYPE_VOID), {});
	helper_sig_class_init_trampoline = class_init_sig;
	register_helper ("test_alloc_helper", (gconstpointer) test_alloc_helper, "object");
	register_helper ("orva_get_special_static_data", (gconstpointer) orva_get_special_static_data, "object");
	register_helper ("orva_class_static_field_address", (gconstpointer) orva_class_static_field_address, "object");
	orva_opcode_handlers [0x14] = h_ldnull;
	for (int op = 0x02; op <= 0x05; ++op)
		orva_opcode_handlers [op] = h_ldarg;
	// Must be set before h_fe is installed, since h_fe hands over to it whatever is not volatile.
	saved_fe = handlers.saved [0xFE];
	orva_opcode_handlers [0xFE] = h_fe;
}

// The options are global, so a test's changes would otherwise carry over into the next one.
ObjModelTest::~ObjModelTest ()
{
	test_debug_options = OrvaDebugOptions ();
}

OrvaClass *
ref_class (const char *name, OrvaClass *parent, guint32 flags)
{
	OrvaClass *k = harness_class ("Tests", name, false);
	k->parent = parent ? parent : orva_defaults.object_class;
	k->flags = flags;
	k->inited = 1;
	orva_class_setup_supertypes (k);
	return k;
}

// Depth 3 creates D2 below Object and D3 below D2; a depth of 1 or less returns Object itself. The
// names are duplicated because the class keeps the pointer while the std::string is a temporary.
OrvaClass *
class_at_depth (int depth)
{
	OrvaClass *k = orva_defaults.object_class;
	for (int d = 2; d <= depth; ++d)
		k = ref_class (strdup (("D" + std::to_string (d)).c_str ()), k);
	return k;
}

// The flags are interface and abstract. Neither a parent nor supertypes are set, so the interface
// id is what identifies it in checks.
OrvaClass *
interface_class (const char *name, guint16 iid)
{
	OrvaClass *k = harness_class ("Tests", name, false);
	k->flags = 0x20 | 0x80;
	k->interface_id = iid;
	return k;
}

// Rank 1 with md set gives ORVA_TYPE_ARRAY, the same kind as rank 2, although the rank is still 1.
OrvaClass *
array_class (OrvaClass *element, int rank, bool md)
{
	OrvaClass *k = harness_class ("Tests", "Array", false);
	k->rank = rank;
	k->element_class = element;
	k->cast_class = element;
	k->parent = orva_defaults.object_class;
	k->byval_arg.type = (rank == 1 && !md) ? ORVA_TYPE_SZARRAY : ORVA_TYPE_ARRAY;
	k->byval_arg.data.klass = element;
	orva_class_setup_supertypes (k);
	return k;
}

OrvaClass *
value_class (const char *name, int value_size)
{
	OrvaClass *k = harness_class ("Tests", name, true);
	k->element_class = k;
	k->cast_class = k;
	k->parent = orva_defaults.enum_class->parent;
	orva_class_setup_supertypes (k);
	test_value_sizes () [k] = value_size;
	return k;
}

// With a static_size of 0 no static data is entered for the vtable. A second call for the same
// class replaces the vtable registered before.
OrvaVTable *
vtable_of (OrvaClass *klass, int static_size, bool initialised)
{
	OrvaVTable *vt = (OrvaVTable *) calloc (1, sizeof (OrvaVTable) + 8 * sizeof (gpointer));
	vt->klass = klass;
	if (initialised)
		vt->flags |= ORVA_VTABLE_INITIALIZED;
	test_vtables () [klass] = vt;
	if (static_size)
		objw ().static_data [vt] = calloc (1, static_size);
	return vt;
}

// attrs go into a private copy, since t_int () and its like may serve many fields. The name is
// kept as a pointer and has to outlive the field; reusing a name in one class replaces its entry
// by name.
OrvaClassField *
add_field (OrvaClass *klass, const char *name, OrvaType *type, int offset, guint16 attrs)
{
	OrvaClassField *f = (OrvaClassField *) calloc (1, sizeof (OrvaClassField));
	OrvaType *t = (OrvaType *) calloc (1, sizeof (OrvaType));
	*t = *type;
	t->attrs = attrs;
	f->type = t;
	f->name = name;
	f->parent = klass;
	f->offset = offset;
	objw ().fields_by_name [{ klass, name }] = f;
	return f;
}

// The token comes from the table size: the first class gets 0x02000001, the next 0x02000002.
// Registering a class twice gives two tokens, and removing an entry would make a later token
// collide.
guint32
class_token (OrvaClass *klass)
{
	guint32 tok = 0x02000001 + (guint32) objw ().classes.size ();
	objw ().classes [tok] = klass;
	return tok;
}

guint32
field_token (OrvaClassField *field)
{
	guint32 tok = 0x04000001 + (guint32) objw ().fields.size ();
	objw ().fields [tok] = { field, field->parent };
	return tok;
}

void
op_tok (std::vector<guint8> &il, guint8 op, guint32 token)
{
	il.push_back (op);
	put_i32 (il, (gint32) token);
}

OrvaType *
t_object ()
{
	return harness_type (ORVA_TYPE_OBJECT);
}
OrvaType *
t_int ()
{
	return harness_type (ORVA_TYPE_I4);
}
// Points into the class itself, so it is valid as long as the class and shows later changes to
// byval_arg.
OrvaType *
t_ref (OrvaClass *klass)
{
	return &klass->byval_arg;
}

int
count_op (OrvaCompile *cfg, int opcode)
{
	return count_ins (cfg, opcode);
}

std::vector<std::string>
all_names (OrvaCompile *cfg)
{
	std::vector<std::string> out;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			if (ins->opcode != OP_NOP)
				out.push_back (orva_inst_name (ins->opcode));
	return out;
}
