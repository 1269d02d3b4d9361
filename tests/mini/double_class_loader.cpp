// Stand-in for the class loader's enumeration query: the tests mark an enumeration by giving
// its class an instance-type record through enum_basetypes.
#include <map>

#include "metadata/class-internals.h"
#include "tests/mini/ir_fixture.h"

std::map<OrvaClass *, OrvaType *> &enum_basetypes()
{
    static std::map<OrvaClass *, OrvaType *> m;
    return m;
}

OrvaType *orva_class_enum_basetype(OrvaClass *klass)
{
    auto it = enum_basetypes().find(klass);
    return it == enum_basetypes().end() ? nullptr : it->second;
}
