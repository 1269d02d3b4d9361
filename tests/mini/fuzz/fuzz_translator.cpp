// libFuzzer target of the translator driver: IL bytes, maximum stack and a locals and clause
// choice for a synthetic method, translated with the test handlers and verified.
#include <stddef.h>
#include <stdint.h>

#include "tests/mini/translator_harness.h"

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
	translator_fuzz_one (data, size);
	return 0;
}
