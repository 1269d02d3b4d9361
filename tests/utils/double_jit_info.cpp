// Test double of the table of compiled-code ranges.
#include "double_jit_info.h"

#include "metadata/jit-info-services.h"

std::atomic<bool> jit_double_all_code_compiled{false};
static char fake_jit_info;

extern "C" OrvaJitInfo *orva_jit_info_table_find(OrvaDomain *domain, char *addr)
{
    (void)addr;
    return domain && jit_double_all_code_compiled ? (OrvaJitInfo *)&fake_jit_info : nullptr;
}

extern "C" OrvaMethod *orva_jit_info_get_method(OrvaJitInfo *ji)
{
    return (OrvaMethod *)ji;
}
