// Doubles of the opcode-emulation registry.
#include "tests/mini-lower/doubles/lower_doubles.h"

#include <map>

#include "mini/lower.h"
#include "tests/mini-frontend2/frontend2_support.h"

static std::map<int, OrvaJitICallInfo> &emulations()
{
    static std::map<int, OrvaJitICallInfo> m;
    return m;
}

OrvaJitICallInfo *register_test_emulation(int opcode, const char *name, gconstpointer func, OrvaType *ret,
                                          std::vector<OrvaType *> params)
{
    register_test_icall(name, func);
    OrvaJitICallInfo *info = orva_find_jit_icall_by_addr(func);
    info->sig = make_sig(ret, params);
    // The map holds a copy, so later changes to the icall's own record do not reach it.
    // Registering an opcode again overwrites its entry in place.
    emulations()[opcode] = *info;
    return &emulations()[opcode];
}

void clear_test_emulations()
{
    emulations().clear();
}

// Returns a pointer into the map, which later insertions leave valid but clear_test_emulations()
// does not.
extern "C" OrvaJitICallInfo *orva_find_jit_opcode_emulation(int opcode)
{
    auto it = emulations().find(opcode);
    return it == emulations().end() ? nullptr : &it->second;
}
