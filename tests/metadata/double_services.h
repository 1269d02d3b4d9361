// What the test doubles of later subsystems record, for the tests to check.
#pragma once

#include <string>
#include <vector>

struct FakeException {
	std::string kind; // "System.MissingMethodException", ...
	std::string first, second;
};

namespace doubles {
extern std::vector<std::pair<void *, int>> module_events; // (image, code)
extern std::vector<std::pair<void *, int>> module_loaded; // (image, result)
extern int verifier_pe_fail; // when set, the PE pass fails with a message
// Puts the recording module events in the profiler's hook record, as the profiler does at its start.
void install_profiler_hooks ();
}
