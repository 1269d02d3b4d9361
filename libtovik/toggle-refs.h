// toggle-refs.h: finalization callbacks, the framework-peer lock and toggle references.
#ifndef TOVIK_TOGGLE_REFS_H
#define TOVIK_TOGGLE_REFS_H

// The binding's NSObject and its fields (tovik_nsobject_class, ...) are declared with the other
// binding lookups in bridge-init.h.
#include "bridge-init.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/gc/gc-services.h"

extern "C" {
// Bit of the NSObject flags byte: the collector has queued the peer for finalization.
enum { TOVIK_NSOBJECT_FLAG_IN_FINALIZER_QUEUE = 0x10 };

gboolean is_class_finalization_aware (OrvaClass *klass);
void object_queued_for_finalization (OrvaObject *object);
void tovik_framework_peer_lock (void);
void tovik_framework_peer_unlock (void);
// Switches toggle references on: the collector asks gc_toggleref_callback about every peer that
// the binding registered through the internal call, while gc_event_callback holds the peer lock.
void gc_enable_new_refcount (void);
OrvaToggleRefStatus gc_toggleref_callback (OrvaObject *object);
void gc_register_toggleref (OrvaObject *object);
void gc_event_callback (OrvaProfiler *prof, int event, int generation);
}

#endif
