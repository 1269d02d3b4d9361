// Test support of the compile pipeline and the doubles of the services it reaches.
#include "pipeline_support.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>

#include "metadata/loader/assembly.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/metadata-internals.h"
#include "mini/ir/ir-emit.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/driver/jit-startup.h"

extern "C" void orva_domain_set_root (OrvaDomain *domain);

TestCompile::TestCompile ()
{
	cfg = (OrvaCompile *) orvaeg_malloc0 (sizeof (OrvaCompile));
	cfg->mempool = orva_mempool_new ();
	// Virtual registers are numbered from here up, clear of the numbers below ORVA_MAX_IREGS.
	cfg->next_vreg = ORVA_MAX_IREGS;
	cfg->domain = test_domain ();
}

TestCompile::~TestCompile ()
{
	// Blocks come from the context's mempool, so pointers to them must not be kept past this call.
	orva_destroy_compile (cfg);
}

OrvaBasicBlock *
TestCompile::new_block ()
{
	OrvaBasicBlock *bb = (OrvaBasicBlock *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock));
	// The number is the count before the increment, so the first block is 0. The block is not
	// linked into the graph.
	bb->block_num = cfg->num_bblocks++;
	// -1 means outside every exception clause; the zero left by the allocation would read as a
	// region value.
	bb->region = (guint32) -1;
	return bb;
}

OrvaInst *
TestCompile::new_ins (int opcode)
{
	OrvaInst *ins = inst_new (cfg, opcode);
	return ins;
}

OrvaDomain *
test_domain ()
{
	static OrvaDomain *root;
	static std::once_flag once;
	// Threads racing for the first use wait until the set-up is complete. The collector comes up
	// before the domain is created, and the last step makes the domain current for the thread
	// running this block alone.
	std::call_once (once, [] {
		orva_gc_base_init ();
		orva_domain_init_tls ();
		root = orva_domain_create ();
		mini_create_jit_domain_info (root);
		orva_domain_set_root (root);
		orva_domain_set_internal (root);
	});
	return root;
}

OrvaClass *
test_class (const char *name_space, const char *name, bool valuetype, int size, int align)
{
	OrvaClass *k = (OrvaClass *) calloc (1, sizeof (OrvaClass));
	k->name_space = name_space;
	k->name = name;
	static OrvaImage *image;
	if (!image) {
		// an assembly whose optimiser answer is known (no DebuggableAttribute)
		OrvaAssembly *a = (OrvaAssembly *) calloc (1, sizeof (OrvaAssembly));
		a->jit_optimizer_disabled_inited = 1;
		image = (OrvaImage *) calloc (1, sizeof (OrvaImage));
		image->assembly = a;
	}
	k->image = image;
	k->inited = 1;
	k->size_inited = 1;
	k->valuetype = valuetype;
	k->min_align = (guint8) align;
	// The instance size includes the object header: 8 bytes of data give 8 + sizeof (OrvaObject).
	// For reference types the size argument is ignored.
	k->instance_size = (gint32) (valuetype ? size + sizeof (OrvaObject) : sizeof (OrvaObject));
	k->byval_arg.type = valuetype ? ORVA_TYPE_VALUETYPE : ORVA_TYPE_CLASS;
	k->byval_arg.data.klass = k;
	// Copied after byval_arg is complete, so the two differ in byref alone.
	k->this_arg = k->byval_arg;
	k->this_arg.byref = 1;
	return k;
}

OrvaMethod *
test_method (const char *name, OrvaClass *klass)
{
	// Allocated at the size of the wrapper structure, so code that views the method as a wrapper
	// reads zeros inside the block.
	OrvaMethod *m = (OrvaMethod *) calloc (1, sizeof (OrvaMethodWrapper));
	m->name = name;
	m->klass = klass ? klass : test_class ("Tests", "Owner");
	return m;
}

OrvaType *
test_type (int element_type)
{
	OrvaType *t = (OrvaType *) calloc (1, sizeof (OrvaType));
	t->type = (OrvaTypeEnum) element_type;
	return t;
}

int test_cctor_runs;
static std::map<OrvaClass *, OrvaVTable *> vtables;
// Two threads compiling at once both ask for the class's vtable, as the runtime's callers may.
static std::mutex vtables_lock;

OrvaVTable *
test_vtable (OrvaClass *klass)
{
	// Held over both lookup and insertion, so a class never gets two vtables with separate static
	// data.
	std::lock_guard<std::mutex> hold (vtables_lock);
	auto it = vtables.find (klass);
	if (it != vtables.end ())
		return it->second;
	// The extra pointer makes room for slot 0, which here holds the 64 zeroed bytes of static
	// data.
	OrvaVTable *vt = (OrvaVTable *) calloc (1, sizeof (OrvaVTable) + sizeof (gpointer));
	vt->klass = klass;
	vt->domain = test_domain ();
	vt->flags = ORVA_VTABLE_HAS_STATIC_FIELDS;
	vt->vtable [0] = calloc (1, 64);
	vtables [klass] = vt;
	return vt;
}

#define DOUBLE extern "C"

extern "C" OrvaVTable *
orva_class_vtable (OrvaDomain *, OrvaClass *klass)
{
	return test_vtable (klass);
}
extern "C" gpointer
orva_vtable_get_static_field_data (OrvaVTable *vt)
{
	return vt->vtable [0];
}
extern "C" void
orva_runtime_class_init (OrvaVTable *vt)
{
	// Runs once per vtable: the flag is set on the first call, and later calls leave the counter
	// alone.
	if (!(vt->flags & ORVA_VTABLE_INITIALIZED)) {
		vt->flags |= ORVA_VTABLE_INITIALIZED;
		test_cctor_runs++;
	}
}
extern "C" OrvaException *
orva_runtime_class_init_full (OrvaVTable *vtable, gboolean)
{
	orva_runtime_class_init (vtable);
	return NULL;
}

// The front end's handlers of br and ret, where the front end has none yet: the driver tests
// compile methods made of these alone.
namespace {

OrvaTranslateStatus
h_br (OrvaTranslator *t)
{
	bool shortf = *t->ip == 0x2B;
	int size = shortf ? 1 : 4;
	if (!orva_operand_fits (t, t->ip, size) || t->sp != t->stack_start)
		return ORVA_TRANSLATE_UNVERIFIED;
	// The displacement is signed and counts from the next instruction. For 2B FE it is -2 and next
	// is ip + 2, so the branch targets itself.
	gint32 disp = shortf ? (gint8) t->ip [1] : (gint32) (t->ip [1] | t->ip [2] << 8 | t->ip [3] << 16 | (guint32) t->ip [4] << 24);
	const guint8 *next = t->ip + 1 + size;
	OrvaBasicBlock *target = block_for_il (t->cfg, next + disp);
	if (!target)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaCompile *cfg = t->cfg;
	orva_link_bblock (cfg, cfg->cbb, target);
	OrvaInst *br = inst_new (cfg, OP_BR);
	br->inst_target_bb = target;
	inst_append (cfg->cbb, br);
	// Nothing falls through an unconditional branch, so the IL after it needs a block of its own.
	t->start_new_bblock = 1;
	t->ip = next;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
h_ret (OrvaTranslator *t)
{
	if (t->sp != t->stack_start)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaCompile *cfg = t->cfg;
	// In an inlined body a return goes to the block where the inlined code ends, not to the exit
	// of the whole method. The stack must be empty above, so just returns without a value are
	// accepted.
	OrvaBasicBlock *exit_bb = t->is_root ? cfg->bb_exit : t->end_bblock;
	OrvaInst *br = inst_new (cfg, OP_BR);
	br->inst_target_bb = exit_bb;
	inst_append (cfg->cbb, br);
	orva_link_bblock (cfg, cfg->cbb, exit_bb);
	t->start_new_bblock = 1;
	t->ip++;
	return ORVA_TRANSLATE_OK;
}

} // namespace

void
install_test_handlers ()
{
	if (!orva_opcode_handlers [0x2B])
		orva_opcode_handlers [0x2B] = h_br;
	if (!orva_opcode_handlers [0x38])
		orva_opcode_handlers [0x38] = h_br;
	if (!orva_opcode_handlers [0x2A])
		orva_opcode_handlers [0x2A] = h_ret;
}

void
register_test_thread ()
{
	test_domain ();
	int base;
	orva_gc_register_thread (&base);
	// Needed although test_domain was called above: the one-time set-up made the domain current
	// only on the thread that ran it.
	orva_domain_set_internal (test_domain ());
}
