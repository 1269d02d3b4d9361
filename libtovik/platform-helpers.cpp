// platform-helpers.cpp: placeholder bodies until the platform-helpers work lands.
#include "platform-helpers.h"

#include "platform/foundation/foundation.h"

extern "C" {
Class
tovik_support_class (void)
{
	standin_foundation_init ();
	Class klass = objc_getClass ("TVSupport");
	if (!klass) {
		klass = objc_allocateClassPair (objc_getClass ("NSObject"), "TVSupport", 0);
		objc_registerClassPair (klass);
	}
	return klass;
}

char *
tovik_get_locale_country_code (void)
{
	return NULL;
}

void
tovik_log (const uint16_t *message)
{
	(void) message;
}

char *
tovik_timezone_get_data (const char *name, int32_t *length)
{
	(void) name;
	*length = 0;
	return NULL;
}

char **
tovik_timezone_get_names (int32_t *count)
{
	*count = 0;
	return NULL;
}

void
tovik_start_wwan (const char *uri)
{
	(void) uri;
}

void
tovik_dump_objc_api (Class klass)
{
	(void) klass;
}
}
