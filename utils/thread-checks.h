// Assertion and warning forms shared by the thread utilities (internal).
#pragma once

#include "orvaeg/orvaeg.h"

#define ORVA_T_ASSERT(cond)                                                                                  \
    do {                                                                                                     \
        if (__builtin_expect(!(cond), 0))                                                                    \
            orvaeg_assertion_message("* Assertion at %s:%d, condition `%s' not met\n", __FILE__, __LINE__,   \
                                     #cond);                                                                 \
    } while (0)

#define ORVA_T_NOT_REACHED()                                                                                 \
    orvaeg_assertion_message("* Assertion: should not be reached at %s:%d\n", __FILE__, __LINE__)

#define ORVA_T_WARNING(...) orvaeg_g_log(NULL, 16, __VA_ARGS__)
#define ORVA_T_ERROR(...)                                                                                    \
    do {                                                                                                     \
        orvaeg_g_log(NULL, 4, __VA_ARGS__);                                                                  \
        __builtin_unreachable();                                                                             \
    } while (0)
