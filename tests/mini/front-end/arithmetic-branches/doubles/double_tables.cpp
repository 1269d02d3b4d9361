// The tables the doubles answer from; a file of its own, so that no double is linked only
// because a test fills a table.
#include "tests/mini/front-end/arithmetic-branches/doubles/front_end_doubles.h"

std::map<std::pair<OrvaClass *, std::string>, OrvaMethod *> &
test_methods_by_name ()
{
	static std::map<std::pair<OrvaClass *, std::string>, OrvaMethod *> m;
	return m;
}

std::map<OrvaClass *, int> &
test_value_sizes ()
{
	static std::map<OrvaClass *, int> m;
	return m;
}

std::map<OrvaClass *, OrvaVTable *> &
test_vtables ()
{
	static std::map<OrvaClass *, OrvaVTable *> m;
	return m;
}

std::map<OrvaMethod *, int> &
test_imt_slots ()
{
	static std::map<OrvaMethod *, int> m;
	return m;
}

std::map<OrvaClass *, int> &
test_context_used ()
{
	static std::map<OrvaClass *, int> m;
	return m;
}

std::vector<OrvaObject *> &
test_kept_alive ()
{
	static std::vector<OrvaObject *> v;
	return v;
}

guint32 test_wrapper_subtype;
int test_mrgctx_lookups;
