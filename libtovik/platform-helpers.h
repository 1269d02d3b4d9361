// platform-helpers.h: locale, time zones, logging, memory warnings and the class dump, and the
// TVSupport class that start-up keeps for the life of the process.
#ifndef TOVIK_PLATFORM_HELPERS_H
#define TOVIK_PLATFORM_HELPERS_H

#include <stdint.h>

#include "platform/objc/runtime.h"

extern "C" {
// The TVSupport class, built on first use.
Class tovik_support_class (void);
char *tovik_get_locale_country_code (void);
void tovik_log (const uint16_t *message);
char *tovik_timezone_get_data (const char *name, int32_t *length);
char **tovik_timezone_get_names (int32_t *count);
void tovik_start_wwan (const char *uri);
void tovik_dump_objc_api (Class klass);
}

#endif
