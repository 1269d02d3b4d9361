// The real compiled-code table, compiled into the utilities' tests, over a bare domain record.
#include "double_jit_info.h"

#include "metadata/runtime/jit-info.cpp"

extern "C" OrvaDomain *
orva_get_root_domain (void)
{
	return nullptr;
}

OrvaDomain *
jit_double_domain ()
{
	static OrvaDomain *domain = [] {
		OrvaDomain *d = (OrvaDomain *) orvaeg_malloc0 (sizeof (OrvaDomain));
		InitializeCriticalSection (&d->lock);
		d->jit_info_table = orva_jit_info_table_new (d);
		d->num_jit_info_tables = 1;
		return d;
	}();
	return domain;
}

static OrvaJitInfo *all_code [2];

void
jit_double_register_all_code (bool on)
{
	static char method;
	OrvaDomain *d = jit_double_domain ();
	for (int i = 0; i < 2; ++i) {
		if (on) {
			OrvaJitInfo *ji = (OrvaJitInfo *) orvaeg_malloc0 (ORVA_SIZEOF_JIT_INFO);
			ji->d.method = (OrvaMethod *) &method;
			// Two halves: a code size is a signed 32-bit number.
			ji->code_start = (gpointer) (uintptr_t) (i == 0 ? 0x1000u : 0x80000000u);
			ji->code_size = 0x7ffff000;
			all_code [i] = ji;
			orva_jit_info_table_add (d, ji);
		} else if (all_code [i]) {
			orva_jit_info_table_remove (d, all_code [i]);
			all_code [i] = nullptr;
		}
	}
}
