// platform-helpers.cpp: the country code, the time-zone database, the system log and the class
// dump that the managed class library asks for, and TVSupport, whose memory-warning observer
// turns each warning into a full collection.
#include "platform-helpers.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "metadata/gc/gc-services.h"
#include "platform/foundation/foundation.h"

namespace {

template <typename R = id, typename... A>
R
send (id self, const char *sel, A... args)
{
	return STANDIN_FN_CAST (R (*) (id, SEL, A...), objc_msgSend) (self, sel_registerName (sel), args...);
}

id
cls (const char *name)
{
	return reinterpret_cast<id> (objc_getClass (name));
}

void
support_start (id, SEL)
{
}

void
support_memory_warning (id, SEL, id)
{
	orva_gc_collect (orva_gc_max_generation ());
}

Class support_class;

void
define_support_class ()
{
	standin_foundation_init ();
	Class klass = objc_allocateClassPair (objc_getClass ("NSObject"), "TVSupport", 0);
	if (klass == Nil) {
		// Someone registered the name first; keep theirs rather than fail.
		support_class = objc_getClass ("TVSupport");
		return;
	}
	class_addMethod (klass, sel_registerName ("start"), STANDIN_FN_CAST (IMP, support_start), "v@:");
	class_addMethod (klass, sel_registerName ("memoryWarning:"), STANDIN_FN_CAST (IMP, support_memory_warning),
	        "v@:@");
	objc_registerClassPair (klass);
	support_class = klass;
}

} // namespace

extern "C" {
Class
tovik_support_class (void)
{
	static pthread_once_t once = PTHREAD_ONCE_INIT;
	pthread_once (&once, define_support_class);
	return support_class;
}

char *
tovik_get_locale_country_code (void)
{
	standin_foundation_init ();
	id locale = send (cls ("NSLocale"), "currentLocale");
	id country = send (locale, "objectForKey:", NSLocaleCountryCode);
	// A locale such as "fr" has no country: NULL rather than an empty text.
	if (country == nil)
		return NULL;
	const char *text = send<const char *> (country, "UTF8String");
	return text != NULL ? strdup (text) : NULL;
}

void
tovik_log (const uint16_t *message)
{
	NSLog (STANDIN_STR ("%S"), message);
}

char *
tovik_timezone_get_data (const char *name, int32_t *length)
{
	standin_foundation_init ();
	id zone;
	if (name != NULL) {
		id text = send (send (cls ("NSString"), "alloc"), "initWithUTF8String:", name);
		zone = send (send (cls ("NSTimeZone"), "alloc"), "initWithName:", text);
		send<void> (text, "release");
	} else {
		zone = send (cls ("NSTimeZone"), "localTimeZone");
	}
	// An unknown name leaves zone nil, and a message to nil answers 0: length 0, no buffer.
	id data = send (zone, "data");
	NSUInteger size = send<NSUInteger> (data, "length");
	*length = (int32_t) size;
	char *bytes = NULL;
	if (size > 0) {
		bytes = (char *) malloc (size);
		memcpy (bytes, send<const void *> (data, "bytes"), size);
	}
	if (name != NULL)
		send<void> (zone, "release");
	return bytes;
}

char **
tovik_timezone_get_names (int32_t *count)
{
	standin_foundation_init ();
	id names = send (cls ("NSTimeZone"), "knownTimeZoneNames");
	NSUInteger n = send<NSUInteger> (names, "count");
	*count = (int32_t) n;
	char **result = (char **) malloc ((n > 0 ? n : 1) * sizeof (char *));
	for (NSUInteger i = 0; i < n; i++)
		result [i] = strdup (send<const char *> (send (names, "objectAtIndex:", i), "UTF8String"));
	return result;
}

void
tovik_start_wwan (const char *uri)
{
	// No cellular radio to wake on this platform.
	(void) uri;
}

void
tovik_dump_objc_api (Class klass)
{
	unsigned int count = 0;
	printf ("Dumping class %p = %s\n", (void *) klass, class_getName (klass));

	Ivar *ivars = class_copyIvarList (klass, &count);
	printf ("\t%i instance variables:\n", (int) count);
	for (unsigned int i = 0; i < count; i++)
		printf ("\t\t#%i: %s\n", (int) i + 1, ivar_getName (ivars [i]));
	free (ivars);

	Method *methods = class_copyMethodList (klass, &count);
	printf ("\t%i instance methods:\n", (int) count);
	for (unsigned int i = 0; i < count; i++)
		printf ("\t\t#%i: %s\n", (int) i + 1, sel_getName (method_getName (methods [i])));
	free (methods);

	objc_property_t *properties = class_copyPropertyList (klass, &count);
	printf ("\t%i instance properties:\n", (int) count);
	for (unsigned int i = 0; i < count; i++)
		printf ("\t\t#%i: %s\n", (int) i + 1, property_getName (properties [i]));
	free (properties);

	fflush (stdout);
}
}
