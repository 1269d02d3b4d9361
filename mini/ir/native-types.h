/*
 * native-types.h: the platform binding's word-sized structs nint, nuint and nfloat, which the
 * JIT treats as native int and float32 values (native-types.cpp). Their operators become IR in
 * the front end (mini-native-types.cpp).
 */
#ifndef ORVA_MINI_NATIVE_TYPES_H
#define ORVA_MINI_NATIVE_TYPES_H

#include "metadata/types/type-records.h"

ORVAEG_BEGIN_DECLS

/* Whether the class is the binding's nint or nuint (System namespace of its assembly). */
gboolean orva_class_is_magic_int (OrvaClass *klass);
/* Whether the class is the binding's nfloat. */
gboolean orva_class_is_magic_float (OrvaClass *klass);
/* The platform binding's nint/nuint/nfloat structs as native int or float32; any other type is
 * returned as it is. */
OrvaType *mini_native_type_replace_type (OrvaType *type);

ORVAEG_END_DECLS

#endif
