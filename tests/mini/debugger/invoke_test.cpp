// The storage of an invoke's arguments: a box the decoder makes for one argument is referenced
// from that storage alone while the next arguments are decoded and the call runs, so the storage
// must be memory the collector scans.
#include <gtest/gtest.h>

#include <string.h>

#include "agent_runtime.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/type-records.h"

namespace {

// Probe.Inner { x, y } as a value sent for an object parameter.
std::vector<guint8>
boxed_inner (OrvaClass *klass, gint32 x, double y)
{
	OrvaAgentBuffer buf;
	buffer_init (&buf, 32);
	buffer_add_byte (&buf, ORVA_TYPE_VALUETYPE);
	buffer_add_byte (&buf, 0);
	buffer_add_typeid (&buf, root_domain, klass);
	buffer_add_int (&buf, 2);
	buffer_add_byte (&buf, ORVA_TYPE_I4);
	buffer_add_int (&buf, (guint32) x);
	buffer_add_byte (&buf, ORVA_TYPE_R8);
	gint64 bits;
	memcpy (&bits, &y, sizeof (bits));
	buffer_add_long (&buf, (guint64) bits);
	std::vector<guint8> v = bytes_of (&buf);
	buffer_free (&buf);
	return v;
}

void
decode_arg (OrvaInvokeArgs *args, int i, const std::vector<guint8> &v)
{
	std::vector<guint8> body = v;
	guint8 *end = NULL;
	ASSERT_EQ (invoke_arg_decode (args, i, root_domain, body.data (), &end, body.data () + body.size ()), ERR_OK);
	EXPECT_EQ (end, body.data () + body.size ());
}

__attribute__ ((noinline)) void
clobber_stack (void)
{
	volatile char junk [16384];
	memset ((char *) junk, 0, sizeof (junk));
}

TEST (InvokeArgs, BoxesOfEarlierArgumentsSurviveCollectionsBeforeTheNextDecode)
{
	OrvaMethod *m = orva_class_get_method_from_name (orva_defaults.object_class, "ReferenceEquals", 2);
	ASSERT_NE (m, nullptr);
	OrvaClass *inner = fixture_class ("Probe", "Inner");
	enum { N = 32 };
	// The calls' storage, held from this stack as the invoking thread holds its own.
	OrvaInvokeArgs *calls [N];
	guint32 weak [N];
	for (int i = 0; i < N; ++i) {
		calls [i] = invoke_args_new (m);
		decode_arg (calls [i], 0, boxed_inner (inner, i, i + 0.5));
		weak [i] = orva_gchandle_new_weakref ((OrvaObject *) calls [i]->params [0], FALSE);
	}

	// Collections, and boxes of the same size with other contents to land on freed memory.
	clobber_stack ();
	orva_gc_collect (orva_gc_max_generation ());
	guint8 other [64];
	memset (other, 0xA5, sizeof (other));
	for (int i = 0; i < 20000; ++i)
		orva_value_box (root_domain, inner, other);
	orva_gc_collect (orva_gc_max_generation ());

	for (int i = 0; i < N; ++i)
		decode_arg (calls [i], 1, boxed_inner (inner, 1000 + i, 0.25));
	for (int i = 0; i < N; ++i) {
		OrvaObject *box = (OrvaObject *) calls [i]->params [0];
		EXPECT_EQ (orva_gchandle_get_target (weak [i]), box) << i;
		EXPECT_EQ (*(OrvaObject **) calls [i]->slots [0], box) << i;
		gint32 x;
		double y;
		memcpy (&x, (guint8 *) box + field_of (inner, "x")->offset, sizeof (x));
		memcpy (&y, (guint8 *) box + field_of (inner, "y")->offset, sizeof (y));
		EXPECT_EQ (x, i);
		EXPECT_EQ (y, i + 0.5);
		orva_gchandle_free (weak [i]);
	}
}

} // namespace
