// Test double of the profiler's event mask and IO-map event: records the reports.
#ifndef TESTS_UTILS_DOUBLE_PROFILER_IOMAP_H
#define TESTS_UTILS_DOUBLE_PROFILER_IOMAP_H

#include <string>
#include <vector>

#include "orvaeg/orvaeg.h"

struct IomapEvent {
	bool has_report;
	std::string report, requested, found;
};

// The mask orva_profiler_get_events answers; the events orva_profiler_iomap received.
extern guint32 double_profiler_events;
extern std::vector<IomapEvent> double_iomap_events;
// Puts the two in the profiler's hook record, as the profiler does at its start.
void double_profiler_iomap_install_hooks ();

#endif
