// toggle-refs.h: finalization callbacks, the framework-peer lock and toggle references.
#ifndef TOVIK_TOGGLE_REFS_H
#define TOVIK_TOGGLE_REFS_H

#include "metadata/runtime/object-internals.h"

extern "C" {
gboolean is_class_finalization_aware (OrvaClass *klass);
void object_queued_for_finalization (OrvaObject *object);
void tovik_framework_peer_lock (void);
void tovik_framework_peer_unlock (void);
void gc_enable_new_refcount (void);
}

#endif
