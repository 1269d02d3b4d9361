#include "thread_test_support.h"

#include <mutex>

#include "utils/hazard-pointer.h"
#include "utils/thread-registry.h"

bool orva_test_threads_init()
{
    static std::once_flag once;
    bool did = false;
    std::call_once(once, [&] {
        orva_thread_smr_init();
        did = true;
    });
    return did;
}

void orva_test_ensure_small_id()
{
    orva_test_threads_init();
    if (orva_thread_info_get_small_id() < 0)
        orva_thread_info_register_small_id();
}
