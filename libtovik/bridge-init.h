// bridge-init.h: binding the managed platform assembly, the initialisation options record it
// receives, the callbacks it hands back and the bundle's assembly registration.
#ifndef TOVIK_BRIDGE_INIT_H
#define TOVIK_BRIDGE_INIT_H

#include <stdint.h>

#include "metadata/loader/assembly.h"
#include "metadata/runtime/object-internals.h"

extern "C" {

// One managed method for a class and selector: the method object and the semantic word (bits
// 0-1 the argument semantic, 1 meaning copy; bit 10 asks for a retained result). Returned by the
// managed side as one 64-bit value, low word the method.
typedef struct {
	OrvaObject *method;
	int32_t semantic;
} TovikMethodDescription;

typedef struct {
	void *tovik_get_class;
	void *tovik_get_selector;
	void *get_method_for_selector;
	void *tovik_try_get_nsobject;
	void *tovik_get_nsobject;
	void *tovik_get_handle_for_inative_object;
	void *tovik_unregister_object;
	void *get_method_direct;
	void *get_generic_method_direct;
	void *tovik_try_get_or_construct_nsobject;
	void *tovik_get_inative_object_dynamic;
	void *tovik_get_inative_object_static;
	void *tovik_get_nsobject_with_type;
	void *dispose_managed_object;
	void *tovik_is_parameter_transient;
	void *get_method_and_object_for_selector;
	void *throw_tovik_exception;
} TovikManagedCallbacks;

typedef struct {
	void *tramp;
	void *stret_tramp;
	void *fpret_single_tramp;
	void *fpret_double_tramp;
	void *release_tramp;
	void *retain_tramp;
	void *dealloc_tramp;
	void *static_tramp;
	void *ctor_tramp;
	void *x86_double_abi_stret_tramp;
	void *static_fpret_single_tramp;
	void *static_fpret_double_tramp;
	void *static_stret_tramp;
	void *static_x86_double_abi_stret_tramp;
	void *longret_tramp;
	void *static_longret_tramp;
} TovikTrampolines;

// Shared with managed code by layout: 152 bytes, zero-filled before use.
typedef struct {
	int32_t size;
	TovikManagedCallbacks callbacks;
	TovikTrampolines trampolines;
	uint8_t new_refcount;
	uint8_t pad1 [3];
	int32_t map_count;
	void *class_map;
	uint8_t use_old_dynamic_registrar;
	uint8_t pad2 [3];
} TovikInitializationOptions;

extern int32_t use_old_dynamic_registrar;

// The callbacks that Runtime.Initialize writes into the record, kept for the bridge's calls.
extern void *tovik_get_class;
extern void *tovik_get_selector;
extern void *get_method_for_selector;
extern void *tovik_try_get_nsobject;
extern void *tovik_get_nsobject;
extern void *tovik_get_handle_for_inative_object;
extern void *tovik_unregister_object;
extern void *get_method_direct;
extern void *get_generic_method_direct;
extern void *tovik_try_get_or_construct_nsobject;
extern void *tovik_get_inative_object_dynamic;
extern void *tovik_get_inative_object_static;
extern void *tovik_get_nsobject_with_type;
extern void *dispose_managed_object;
extern void *tovik_is_parameter_transient;
extern void *get_method_and_object_for_selector;
extern void *throw_tovik_exception;

// The binding's image and the members the bridge uses, found by name in tovik_init.
extern OrvaImage *tovik_image;
extern OrvaClass *tovik_inativeobject_class;
extern OrvaClass *tovik_nsobject_class;
extern OrvaClass *tovik_transient_attribute_class;
extern OrvaMethod *tovik_register_nsobject;
extern OrvaMethod *tovik_tovik_exception_intptr_ctor;
extern OrvaMethod *tovik_register_assembly;
extern OrvaMethod *tovik_inativeobject_get_handle;
extern OrvaMethod *tovik_runtime_get_wrapper_creator;
extern OrvaMethod *tovik_runtime_create_block_proxy;
extern OrvaMethod *tovik_register_path;
extern OrvaClassField *tovik_nsobject_handle_field;
extern OrvaClassField *tovik_nsobject_flags_field;
extern OrvaClassField *tovik_class_handle_field;
extern OrvaClassField *tovik_selector_handle_field;

// The static class map: only stored and handed to Runtime.Initialize.
extern bool has_classmap;
extern void *class_map;
extern int32_t map_count;

// Keeps the callbacks Runtime.Initialize wrote into the record.
void tovik_take_managed_callbacks (const TovikManagedCallbacks *callbacks);
void tovik_init (void);
OrvaAssembly *tovik_open_assembly (const char *name);
OrvaClass *get_class_from_name (const char *name_space, const char *name);
void tovik_register (OrvaAssembly *assembly);
OrvaAssembly *tovik_open_and_register (const char *name);
void tovik_register_all (const char *path);
void tovik_setup_classmap (void *map, int32_t count);
void *tovik_pump_gc (void *arg);
}

#endif
