#pragma once
#include <vector>

struct ProfilerChunkEvent {
	bool created;
	void *chunk;
	int size;
};
extern std::vector<ProfilerChunkEvent> profiler_chunk_events;
// Puts the recording events in the profiler's hook record, as the profiler does at its start.
void double_profiler_install_hooks ();
