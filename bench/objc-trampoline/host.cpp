// host.cpp: the benchmark's launcher. Its loop sends add:to: to the managed object the app hands
// it, the way native code calls a method a managed class implements.
#include <stdint.h>

#include "platform/objc/runtime.h"

int tovik_launcher_main (int argc, char **argv);

extern "C" int32_t
bench_send_loop (id target, int32_t n)
{
	int32_t (*send) (id, SEL, int32_t, int32_t) = STANDIN_FN_CAST (int32_t (*) (id, SEL, int32_t, int32_t), objc_msgSend);
	SEL sel = sel_registerName ("add:to:");
	int32_t sum = 0;
	for (int32_t i = 0; i < n; i++)
		sum = send (target, sel, sum, i & 7);
	return sum;
}

int
main (int argc, char **argv)
{
	return tovik_launcher_main (argc, argv);
}
