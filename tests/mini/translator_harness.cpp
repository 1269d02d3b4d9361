/*
 * Builds a synthetic method from the fields a test fills in, translates it to IR and has the
 * verifier look at a successful result. The constructor makes the primitive classes available; run
 * calls prepare, which turns locals, clauses, parameters and IL into a header, a signature and
 * variables, and then starts the driver on them. Set the input fields before the first prepare or
 * run, because prepare does its work once per object. The compile context in ir is shared by all
 * these steps, and block_at, text and the destructor read it afterwards.
 */
#include "tests/mini/translator_harness.h"

#include <map>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/loader/metadata-internals.h"
#include "mini/ir/ir-canonical.h"
#include "mini/ir/ir-verify.h"
#include "mini/ir/jit-core.h"

Translation::Translation ()
{
	harness_init_classes ();
}

Translation::~Translation ()
{
	if (page)
		munmap (page, 2 * sysconf (_SC_PAGESIZE));
	// The clause array and unguarded IL come from the compile's mempool, so neither is freed here.
	free (header);
	if (method) {
		free (method->signature);
		free (method->klass);
		free (method);
	}
	free (ir.cfg->exception_message);
	orvaeg_g_slist_free (ir.cfg->headers_to_free);
}

void
Translation::prepare ()
{
	if (prepared)
		return;
	prepared = true;
	OrvaCompile *c = ir.cfg;
	size_t nloc = locals.size ();
	header = (OrvaMethodHeader *) calloc (1, sizeof (OrvaMethodHeader) + nloc * sizeof (OrvaType *));
	// With empty set the size is 0 even if il holds bytes, while code still points at a buffer.
	header->code_size = empty ? 0 : il.size ();
	header->max_stack = max_stack;
	header->num_locals = nloc;
	header->init_locals = 1;
	for (size_t i = 0; i < nloc; ++i)
		header->locals [i] = locals [i];
	if (!clauses.empty ()) {
		header->num_clauses = clauses.size ();
		header->clauses = (OrvaExceptionClause *) orva_mempool_alloc0 (c->mempool, clauses.size () * sizeof (OrvaExceptionClause));
		for (size_t i = 0; i < clauses.size (); ++i) {
			OrvaExceptionClause *cl = &header->clauses [i];
			cl->flags = clauses [i].flags;
			cl->try_offset = clauses [i].try_offset;
			cl->try_len = clauses [i].try_len;
			cl->handler_offset = clauses [i].handler_offset;
			cl->handler_len = clauses [i].handler_len;
			cl->data.filter_offset = clauses [i].filter_offset;
		}
	}
	size_t ps = sysconf (_SC_PAGESIZE);
	guint8 *code;
	if (guard_page) {
		page = mmap (nullptr, 2 * ps, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		mprotect ((char *) page + ps, ps, PROT_NONE);
		// The IL ends exactly at the page boundary: with 4096-byte pages and 10 bytes of IL it
		// starts at offset 4086, and reading byte 10 faults. The IL must therefore fit in one
		// page.
		code = (guint8 *) page + ps - il.size ();
	} else {
		code = (guint8 *) orva_mempool_alloc0 (c->mempool, il.size () + 1);
	}
	if (!il.empty ())
		memcpy (code, il.data (), il.size ());
	header->code = code;

	OrvaMethodWrapper *mw = (OrvaMethodWrapper *) calloc (1, sizeof (OrvaMethodWrapper));
	method = &mw->method;
	mw->header = header;
	method->is_emitted = 1;
	method->name = "M";
	method->klass = harness_class ("Tests", "Synthetic", false);
	method->klass->image = harness_image (nullptr);
	OrvaMethodSignature *sig = (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature) + params.size () * sizeof (OrvaType *));
	sig->ret = &orva_defaults.void_class->byval_arg;
	sig->param_count = params.size ();
	sig->hasthis = hasthis;
	for (size_t i = 0; i < params.size (); ++i)
		sig->params [i] = params [i];
	method->signature = sig;

	c->method = method;
	c->header = header;
	c->next_vreg = ORVA_MAX_IREGS;
	int nargs = params.size () + (hasthis ? 1 : 0);
	c->args = (OrvaInst **) orva_mempool_alloc0 (c->mempool, (nargs + 1) * sizeof (OrvaInst *));
	for (int i = 0; i < nargs; ++i) {
		// With hasthis set, argument 0 is this and params [i] becomes args [i + 1]. A void
		// parameter gets an I4 variable, while the signature keeps the void.
		OrvaType *t = hasthis && i == 0 ? &method->klass->byval_arg : params [i - (hasthis ? 1 : 0)];
		c->args [i] = orva_compile_create_var (c, t->type == ORVA_TYPE_VOID ? harness_type (ORVA_TYPE_I4) : t, OP_ARG);
	}
	c->locals = (OrvaInst **) orva_mempool_alloc0 (c->mempool, (nloc + 1) * sizeof (OrvaInst *));
	for (size_t i = 0; i < nloc; ++i)
		c->locals [i] = orva_compile_create_var (c, locals [i]->type == ORVA_TYPE_VOID ? harness_type (ORVA_TYPE_I4) : locals [i], OP_LOCAL);
}

int
Translation::run ()
{
	prepare ();
	OrvaCompile *c = ir.cfg;
	// The switch is global, so it is raised for this one call and cleared before anything else can
	// translate.
	test_skip_verification = skip_verification;
	result = orva_method_to_ir (c, method, nullptr, nullptr, nullptr, nullptr, nullptr, 0, FALSE);
	test_skip_verification = false;
	kind = c->exception_type;
	message = c->exception_message ? c->exception_message : "";
	// A negative result means failure, and then no IR is verified; kind and message describe it
	// instead.
	if (result >= 0) {
		char *msg = nullptr;
		verified = orva_ir_verify (c, &msg);
		verify_message = msg ? msg : "";
		free (msg);
		EXPECT_TRUE (verified) << verify_message << "\n"
		                       << canonical_ir (c);
	}
	return result;
}

OrvaBasicBlock *
Translation::block_at (int offset)
{
	OrvaCompile *c = ir.cfg;
	if (offset < 0 || offset >= c->cil_offset_to_bb_len)
		return nullptr;
	return c->cil_offset_to_bb [offset];
}

std::string
Translation::text ()
{
	return canonical_ir (ir.cfg);
}

std::string
canonical_ir (OrvaCompile *cfg)
{
	char *text = orva_ir_canonical_text (cfg, 0);
	std::string out = text;
	orvaeg_g_free (text);
	return out;
}
