#pragma once
#include <atomic>

// When set, every address counts as compiled code of the domain.
extern std::atomic<bool> jit_double_all_code_compiled;
