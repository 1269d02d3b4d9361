/*
 * method-to-ir-security.h: what the front end uses of the security layer: the managed security
 * manager's record, declarative security of methods and link demands (jit-declsec.h), and the
 * CoreCLR platform-image test (security-core-clr.h).
 */
#ifndef ORVA_MINI_METHOD_TO_IR_SECURITY_H
#define ORVA_MINI_METHOD_TO_IR_SECURITY_H

#include "metadata/types/method-records.h"
#include "metadata/runtime/security-manager.h"
#include "metadata/runtime/security-core-clr.h"
#include "mini/driver/jit-declsec.h"

#endif
