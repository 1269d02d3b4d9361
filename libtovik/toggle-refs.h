// toggle-refs.h: finalization callbacks, the framework-peer lock and toggle references.
#ifndef TOVIK_TOGGLE_REFS_H
#define TOVIK_TOGGLE_REFS_H

// The binding's NSObject and its fields (tovik_nsobject_class, ...) are declared with the other
// binding lookups in bridge-init.h.
#include "bridge-init.h"

extern "C" {
// Bit of the NSObject flags byte: the collector has queued the peer for finalization.
enum { TOVIK_NSOBJECT_FLAG_IN_FINALIZER_QUEUE = 0x10 };

gboolean is_class_finalization_aware (OrvaClass *klass);
void object_queued_for_finalization (OrvaObject *object);
void tovik_framework_peer_lock (void);
void tovik_framework_peer_unlock (void);
void gc_enable_new_refcount (void);
}

#endif
