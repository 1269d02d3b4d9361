#pragma once
#include <vector>

struct ProfilerChunkEvent {
    bool created;
    void *chunk;
    int size;
};
extern std::vector<ProfilerChunkEvent> profiler_chunk_events;
