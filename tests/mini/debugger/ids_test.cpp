// Object ids and typed ids: one live object keeps one id, a collected one answers "bad object"
// and its reused address gets a new id; a class seen from two domains has two ids, and freeing
// one domain makes only its id answer "unloaded".
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "agent_runtime.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"

extern "C" {
OrvaDomain *orva_domain_create_appdomain (char *friendly_name, char *configuration_file);
void orva_domain_try_unload (OrvaDomain *domain, OrvaObject **exc);
}

namespace {

enum { NOBJECTS = 64 };

// Ids of objects that nothing references once this returns; their addresses kept complemented,
// so that no word the collector scans points at them.
__attribute__ ((noinline)) void
make_unreferenced (OrvaClass *klass, std::vector<int> &ids, std::vector<gsize> &hidden)
{
	for (int i = 0; i < NOBJECTS; ++i) {
		OrvaObject *o = orva_object_new (root_domain, klass);
		ids.push_back (get_objref (o)->id);
		hidden.push_back (~(gsize) o);
	}
}

// Overwrites the stack the allocations used, so that stale words do not keep the objects.
__attribute__ ((noinline)) void
clobber_stack (void)
{
	volatile char junk [16384];
	memset ((char *) junk, 0, sizeof (junk));
}

TEST (Ids, OneObjectKeepsOneId)
{
	OrvaClass *klass = fixture_class ("Probe", "StringsCase");
	OrvaObject *a = orva_object_new (root_domain, klass);
	OrvaObject *b = orva_object_new (root_domain, klass);
	int id = get_objref (a)->id;
	EXPECT_GT (id, 0);
	EXPECT_EQ (get_objref (a)->id, id);
	EXPECT_NE (get_objref (b)->id, id);
	EXPECT_EQ (get_objref (NULL), nullptr);

	OrvaObject *back = NULL;
	EXPECT_EQ (get_object (id, &back), ERR_OK);
	EXPECT_EQ (back, a);

	// Never-issued ids, 0 included, name no object.
	for (int bad : { 0, -1, id + 100000 }) {
		back = a;
		EXPECT_EQ (get_object (bad, &back), ERR_BAD_OBJECT) << bad;
		EXPECT_EQ (back, nullptr) << bad;
	}
}

TEST (Ids, CollectedObjectAnswersBadObjectAndItsAddressGetsANewId)
{
	OrvaClass *klass = fixture_class ("Probe", "SelfRefCase");
	std::vector<int> ids;
	std::vector<gsize> hidden;
	make_unreferenced (klass, ids, hidden);
	clobber_stack ();
	orva_gc_collect (orva_gc_max_generation ());

	int collected = 0;
	std::vector<gsize> freed;
	for (int i = 0; i < NOBJECTS; ++i) {
		OrvaObject *o = NULL;
		ErrorCode err = get_object (ids [i], &o);
		if (err == ERR_BAD_OBJECT) {
			collected++;
			freed.push_back (hidden [i]);
		} else {
			// Still alive: still the same object.
			EXPECT_EQ (err, ERR_OK);
			EXPECT_EQ (~(gsize) o, hidden [i]);
		}
	}
	ASSERT_GE (collected, NOBJECTS / 2) << "the collector kept most of the objects";

	// New objects of the same size land on freed addresses; such an object is a new object.
	bool reused = false;
	for (int i = 0; i < 20000 && !reused; ++i) {
		OrvaObject *o = orva_object_new (root_domain, klass);
		for (size_t j = 0; j < freed.size (); ++j) {
			if (~(gsize) o != freed [j])
				continue;
			int id = get_objref (o)->id;
			for (int old : ids)
				EXPECT_NE (id, old);
			OrvaObject *back = NULL;
			EXPECT_EQ (get_object (id, &back), ERR_OK);
			EXPECT_EQ (back, o);
			reused = true;
			break;
		}
	}
	EXPECT_TRUE (reused) << "no freed address was handed out again";
	for (int i = 0; i < NOBJECTS; ++i) {
		OrvaObject *o = NULL;
		if (std::find (freed.begin (), freed.end (), hidden [i]) != freed.end ()) {
			EXPECT_EQ (get_object (ids [i], &o), ERR_BAD_OBJECT);
		}
	}
}

// Reads a typed id from the bytes of one int.
gpointer
read_id (int id, OrvaIdKind kind, OrvaDomain **domain, ErrorCode *err)
{
	guint8 body [4] = { (guint8) (id >> 24), (guint8) (id >> 16), (guint8) (id >> 8), (guint8) id };
	guint8 *end = body;
	*err = ERR_OK;
	return decode_ptr_id (body, &end, body + 4, kind, domain, err);
}

TEST (Ids, AClassInTwoDomainsHasTwoIdsAndAFreedDomainsIdIsUnloaded)
{
	OrvaClass *klass = fixture_class ("Probe", "All");
	OrvaDomain *second = orva_domain_create_appdomain ((char *) "second", NULL);
	ASSERT_NE (second, nullptr);

	int in_root = get_id (root_domain, ID_TYPE, klass);
	int in_second = get_id (second, ID_TYPE, klass);
	EXPECT_NE (in_root, in_second);
	EXPECT_EQ (get_id (root_domain, ID_TYPE, klass), in_root);
	EXPECT_EQ (get_id (second, ID_TYPE, klass), in_second);

	OrvaDomain *d = NULL;
	ErrorCode err;
	EXPECT_EQ (read_id (in_second, ID_TYPE, &d, &err), klass);
	EXPECT_EQ (err, ERR_OK);
	EXPECT_EQ (d, second);

	OrvaObject *exc = NULL;
	orva_domain_try_unload (second, &exc);
	ASSERT_EQ (exc, nullptr);

	EXPECT_EQ (read_id (in_second, ID_TYPE, &d, &err), nullptr);
	EXPECT_EQ (err, ERR_UNLOADED);
	EXPECT_EQ (read_id (in_root, ID_TYPE, &d, &err), klass);
	EXPECT_EQ (err, ERR_OK);
	EXPECT_EQ (d, root_domain);
	// The same class asked for again in the live domain keeps its id.
	EXPECT_EQ (get_id (root_domain, ID_TYPE, klass), in_root);
}

TEST (Ids, TypedIdsNeverIssuedAreBadArguments)
{
	OrvaClass *klass = fixture_class ("Probe", "Pair");
	int issued = get_id (root_domain, ID_TYPE, klass);
	struct Case {
		int id;
		OrvaIdKind kind;
		ErrorCode err;
		bool found;
	} cases [] = {
		{ issued, ID_TYPE, ERR_OK, true },
		{ 0, ID_TYPE, ERR_OK, false },
		{ -1, ID_TYPE, ERR_BAD_ARGUMENT, false },
		{ (int) 0x80000000, ID_TYPE, ERR_BAD_ARGUMENT, false },
		{ issued + 100000, ID_TYPE, ERR_BAD_ARGUMENT, false },
		{ 100000, ID_PROPERTY, ERR_BAD_ARGUMENT, false },
	};
	for (const Case &c : cases) {
		ErrorCode err;
		OrvaDomain *d = NULL;
		gpointer v = read_id (c.id, c.kind, &d, &err);
		EXPECT_EQ (err, c.err) << c.id;
		EXPECT_EQ (v != nullptr, c.found) << c.id;
	}
	// A short body reads nothing.
	guint8 body [3] = { 0, 0, 1 };
	guint8 *end = body;
	ErrorCode err = ERR_OK;
	EXPECT_EQ (decode_ptr_id (body, &end, body + 3, ID_TYPE, NULL, &err), nullptr);
	EXPECT_EQ (err, ERR_BAD_ARGUMENT);
	EXPECT_EQ (end, body);
}

} // namespace
