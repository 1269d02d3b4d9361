// The process's environment as objects: NSBundle, NSUserDefaults, NSLocale and CFLocale,
// NSTimeZone, and NSLog.
#include "foundation/internal.h"
#include "foundation/standin-support.h"

#include <plist/plist.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace standin;

namespace {

struct BundleObj {
	Class isa;
	id path; // NSString
};

struct DefaultsObj {
	Class isa;
	id values; // NSDictionary
};

struct LocaleObj {
	Class isa;
	id identifier;
	id language; // nil when the setting names none
	id country;
};

struct ZoneObj {
	Class isa;
	id name;
	id data;
};

// Set by define_environment_classes; the getters below allocate from these, so environment_init
// has to come first.
Class g_bundle, g_defaults, g_locale, g_zone;
// Each is filled inside its getter's pthread_once and holds a reference that is not released here,
// so the object lasts as long as the process.
id g_main_bundle, g_standard_defaults, g_current_locale, g_local_zone;

id
owned_string (const char *text)
{
	// The length comes from strlen, so text must not be null.
	return string_new (text, strlen (text));
}

// ---- NSBundle ----

id
bundle_main (id, SEL)
{
	static pthread_once_t once = PTHREAD_ONCE_INIT;
	// Threads that arrive during the first call wait here until the object is complete, so none
	// sees a bundle without its path.
	pthread_once (&once, [] {
		g_main_bundle = send (reinterpret_cast<id> (g_bundle), STANDIN_SEL ("alloc"));
		reinterpret_cast<BundleObj *> (g_main_bundle)->path = owned_string (standin_bundle_path ());
	});
	return g_main_bundle;
}

id
bundle_path (id self, SEL)
{
	return reinterpret_cast<BundleObj *> (self)->path;
}

id
bundle_path_for_resource (id self, SEL, id name, id type)
{
	const char *n = standin_string_utf8 (name);
	const char *t = standin_string_utf8 (type);
	// A name without text, or an empty one, finds nothing; a missing type is allowed and just
	// leaves out the dot and extension.
	if (n == nullptr || n [0] == '\0')
		return nil;
	std::string path = string_utf8 (reinterpret_cast<BundleObj *> (self)->path);
	path += '/';
	path += n;
	if (t != nullptr && t [0] != '\0') {
		path += '.';
		path += t;
	}
	// With the bundle at "/app", name "a" and type "txt" this tests "/app/a.txt". F_OK asks only
	// whether the path exists, so a directory is found as well as a file.
	if (access (path.c_str (), F_OK) != 0)
		return nil;
	return autorelease_if_pool (owned_string (path.c_str ()));
}

// ---- NSUserDefaults ----

// The plist named by STANDIN_USER_DEFAULTS, then the "-key value" words of the command line,
// which win. A word starting with "--" is no key (it is a long option of the program).
id
load_defaults ()
{
	// The vectors run in parallel, keys [i] belonging to values [i], and hold owned references,
	// because dictionary_new_adopting takes them over. The file's entries go in before those of
	// the command line.
	std::vector<id> keys, values;
	const char *file = getenv ("STANDIN_USER_DEFAULTS");
	if (file != nullptr && file [0] != '\0') {
		plist_t root = static_cast<plist_t> (standin_plist_read_file (file));
		if (root != nullptr && plist_get_node_type (root) == PLIST_DICT) {
			id dict = object_from_plist (root);
			id all = send (dict, STANDIN_SEL ("allKeys"));
			for (size_t i = 0; i < array_count (all); i++) {
				id key = array_at (all, i);
				// Key and value are retained on their own account, since the dictionary they come
				// from is released below.
				keys.push_back (objc_retain (key));
				values.push_back (objc_retain (dictionary_get (dict, key)));
			}
			// With a pool the key array is autoreleased; without one nobody owns it, so it is
			// released by hand.
			if (standin_autorelease_pool_depth () == 0)
				objc_release (all);
			objc_release (dict);
		}
		if (root != nullptr)
			plist_free (root);
	}
	int argc = standin_argc ();
	char **argv = standin_argv ();
	// The scan skips the program name and stops one word early, so a last word such as "-key" with
	// nothing after it is not taken as a key.
	for (int i = 1; i + 1 < argc; i++) {
		const char *word = argv [i];
		if (word [0] == '-' && word [1] != '\0' && word [1] != '-') {
			keys.push_back (owned_string (word + 1));
			values.push_back (owned_string (argv [i + 1]));
			// The value is stepped over even when it starts with a dash: "-a -b c" gives a = "-b",
			// and "-b" is not read as a key.
			i++;
		}
	}
	return dictionary_new_adopting (keys.data (), values.data (), keys.size ());
}

id
defaults_standard (id, SEL)
{
	static pthread_once_t once = PTHREAD_ONCE_INIT;
	pthread_once (&once, [] {
		g_standard_defaults = send (reinterpret_cast<id> (g_defaults), STANDIN_SEL ("alloc"));
		reinterpret_cast<DefaultsObj *> (g_standard_defaults)->values = load_defaults ();
	});
	return g_standard_defaults;
}

id
defaults_object (id self, SEL, id key)
{
	return dictionary_get (reinterpret_cast<DefaultsObj *> (self)->values, key);
}

id
defaults_string (id self, SEL, id key)
{
	id value = defaults_object (self, nullptr, key);
	if (value == nil)
		return nil;
	if (is_kind (value, cls_NSString ()))
		return value;
	// Numbers are given as their text; other kinds, such as arrays, fall through to nil.
	if (is_kind (value, cls_NSNumber ()))
		return send (value, STANDIN_SEL ("stringValue"));
	return nil;
}

BOOL
defaults_bool (id self, SEL, id key)
{
	id value = defaults_object (self, nullptr, key);
	long long n = 0;
	double d = 0;
	// Either form being nonzero is enough, so 0.5 is YES through d even where its integer form is
	// 0.
	if (number_value (value, &n, &d, nullptr))
		return (n != 0 || d != 0) ? YES : NO;
	const char *text = string_utf8 (value);
	if (text == nullptr)
		return NO;
	while (*text == ' ')
		text++;
	// strchr also matches the terminating zero, so the second test keeps an empty string from
	// counting as YES.
	if (strchr ("YyTt", text [0]) != nullptr && text [0] != '\0')
		return YES;
	// Other text is read as a decimal number: "12" is YES, while "0" and "no" both give 0 and so
	// NO.
	return strtol (text, nullptr, 10) != 0 ? YES : NO;
}

NSInteger
defaults_integer (id self, SEL, id key)
{
	id value = defaults_object (self, nullptr, key);
	long long n = 0;
	if (number_value (value, &n, nullptr, nullptr))
		return static_cast<NSInteger> (n);
	const char *text = string_utf8 (value);
	// strtol stops at the first character that is no digit, so "42abc" gives 42 and text without a
	// number gives 0. A missing key or a value that is neither number nor string gives 0 too.
	return text != nullptr ? static_cast<NSInteger> (strtol (text, nullptr, 10)) : 0;
}

// ---- NSLocale ----

id
locale_current (id, SEL)
{
	static pthread_once_t once = PTHREAD_ONCE_INIT;
	pthread_once (&once, [] {
		StandinLocaleParts parts;
		standin_locale_parse (standin_locale_setting (), &parts);
		g_current_locale = send (reinterpret_cast<id> (g_locale), STANDIN_SEL ("alloc"));
		LocaleObj *l = reinterpret_cast<LocaleObj *> (g_current_locale);
		l->identifier = owned_string (parts.identifier);
		// An empty part is stored as nil, so asking for it answers nil and not an empty string.
		l->language = parts.language [0] ? owned_string (parts.language) : nil;
		l->country = parts.country [0] ? owned_string (parts.country) : nil;
	});
	return g_current_locale;
}

id
locale_object_for_key (id self, SEL, id key)
{
	LocaleObj *l = reinterpret_cast<LocaleObj *> (self);
	if (key == nil)
		return nil;
	// Keys are matched with isEqual:, so a string with the same text works as well as the constant
	// itself.
	if (send<BOOL> (key, STANDIN_SEL ("isEqual:"), NSLocaleCountryCode))
		return l->country;
	if (send<BOOL> (key, STANDIN_SEL ("isEqual:"), NSLocaleLanguageCode))
		return l->language;
	if (send<BOOL> (key, STANDIN_SEL ("isEqual:"), NSLocaleIdentifier))
		return l->identifier;
	return nil;
}

id
locale_identifier (id self, SEL)
{
	return reinterpret_cast<LocaleObj *> (self)->identifier;
}

// ---- NSTimeZone ----

id
zone_init_name (id self, SEL, id name)
{
	const char *text = standin_string_utf8 (name);
	size_t length = 0;
	uint8_t *bytes = text != nullptr ? standin_tz_read (text, &length) : nullptr;
	// A failed init consumes the object: self is released and nil returned, so the caller must go
	// on with the result and not with what alloc gave. Text that is null takes the same way out.
	if (bytes == nullptr) {
		objc_release (self);
		return nil;
	}
	ZoneObj *z = reinterpret_cast<ZoneObj *> (self);
	z->name = owned_string (text);
	z->data = data_new (bytes, length);
	free (bytes);
	return self;
}

id
zone_with_name (id cls, SEL, id name)
{
	// alloc goes to the class that got the message, so a subclass makes its own kind of object.
	id obj = send (cls, STANDIN_SEL ("alloc"));
	return autorelease_if_pool (send (obj, STANDIN_SEL ("initWithName:"), name));
}

id
zone_local (id, SEL)
{
	static pthread_once_t once = PTHREAD_ONCE_INIT;
	pthread_once (&once, [] {
		char *name = standin_tz_local_name ();
		id text = owned_string (name);
		free (name);
		id zone = send (send (reinterpret_cast<id> (g_zone), STANDIN_SEL ("alloc")),
		        STANDIN_SEL ("initWithName:"), text);
		if (zone == nil) {
			// No zone file at all (not even UTC's): the name alone, with empty data.
			zone = send (reinterpret_cast<id> (g_zone), STANDIN_SEL ("alloc"));
			// The zone takes its own reference, because text is released below whichever way the
			// zone was made.
			reinterpret_cast<ZoneObj *> (zone)->name = objc_retain (text);
			reinterpret_cast<ZoneObj *> (zone)->data = data_new (nullptr, 0);
		}
		objc_release (text);
		g_local_zone = zone;
	});
	return g_local_zone;
}

id
zone_known_names (id, SEL)
{
	size_t count = 0;
	char **names = standin_tz_known_names (&count);
	std::vector<id> items;
	for (size_t i = 0; i < count; i++)
		items.push_back (owned_string (names [i]));
	// The strings were made from the names above, so the C list can go before the array is built.
	standin_tz_free_names (names, count);
	// The array takes over the string references, so they are not released here.
	return autorelease_if_pool (array_new_adopting (items.data (), items.size (), false));
}

id
zone_name (id self, SEL)
{
	return reinterpret_cast<ZoneObj *> (self)->name;
}
id
zone_data (id self, SEL)
{
	return reinterpret_cast<ZoneObj *> (self)->data;
}

void
zone_dealloc (id self, SEL sel)
{
	ZoneObj *z = reinterpret_cast<ZoneObj *> (self);
	// The fields go first, as the object must not be touched after the base dealloc. After a
	// failed initWithName: they are still nil, which objc_release accepts.
	objc_release (z->name);
	objc_release (z->data);
	send_super<void> (self, cls_NSObject (), sel);
}

// One method row: selector name, implementation and type encoding. The encoding gives the result,
// then self (@) and the selector (:), then the arguments, and must agree with the function's
// signature.
#define M(sel, fn, types) \
	{ \
		sel, imp (fn), types \
	}
// The tables are passed without a count; this null row closes each one.
#define END \
	{ \
		nullptr, nullptr, nullptr \
	}

// Each class derives from NSObject and takes its instance size from its struct, which is why the
// structs must begin with isa.
void
define_environment_classes ()
{
	Class object = cls_NSObject ();
	static const standin_method_def bundle_i [] = {
		M ("bundlePath", bundle_path, "@@:"),
		M ("pathForResource:ofType:", bundle_path_for_resource, "@@:@@"),
		END
	};
	static const standin_method_def bundle_c [] = { M ("mainBundle", bundle_main, "@@:"), END };
	g_bundle = standin_class_define ("NSBundle", object, sizeof (BundleObj), bundle_i, bundle_c);

	static const standin_method_def defaults_i [] = {
		M ("objectForKey:", defaults_object, "@@:@"),
		M ("stringForKey:", defaults_string, "@@:@"),
		M ("boolForKey:", defaults_bool, "c@:@"),
		M ("integerForKey:", defaults_integer, "l@:@"),
		END
	};
	static const standin_method_def defaults_c [] = {
		M ("standardUserDefaults", defaults_standard, "@@:"), END
	};
	g_defaults = standin_class_define ("NSUserDefaults", object, sizeof (DefaultsObj), defaults_i,
	        defaults_c);

	static const standin_method_def locale_i [] = {
		M ("objectForKey:", locale_object_for_key, "@@:@"),
		M ("localeIdentifier", locale_identifier, "@@:"),
		END
	};
	static const standin_method_def locale_c [] = { M ("currentLocale", locale_current, "@@:"), END };
	g_locale = standin_class_define ("NSLocale", object, sizeof (LocaleObj), locale_i, locale_c);

	static const standin_method_def zone_i [] = {
		M ("initWithName:", zone_init_name, "@@:@"),
		M ("name", zone_name, "@@:"),
		M ("description", zone_name, "@@:"),
		M ("data", zone_data, "@@:"),
		M ("dealloc", zone_dealloc, "v@:"),
		END
	};
	// localTimeZone and systemTimeZone share one function and so return the same object.
	static const standin_method_def zone_c [] = {
		M ("timeZoneWithName:", zone_with_name, "@@:@"),
		M ("localTimeZone", zone_local, "@@:"),
		M ("systemTimeZone", zone_local, "@@:"),
		M ("knownTimeZoneNames", zone_known_names, "@@:"),
		END
	};
	g_zone = standin_class_define ("NSTimeZone", object, sizeof (ZoneObj), zone_i, zone_c);
}

#undef M
#undef END

pthread_once_t g_env_once = PTHREAD_ONCE_INIT;

} // namespace

void
standin::environment_init ()
{
	// The base classes must exist before the ones here can name NSObject as their superclass.
	foundation_init ();
	pthread_once (&g_env_once, define_environment_classes);
}

extern "C" {

CFLocaleRef
CFLocaleCopyCurrent (void)
{
	environment_init ();
	// The extra retain is the caller's, to be balanced with CFRelease; the shared locale keeps its
	// own.
	return reinterpret_cast<CFLocaleRef> (objc_retain (locale_current (nil, nullptr)));
}

CFStringRef
CFLocaleGetIdentifier (CFLocaleRef locale)
{
	if (locale == nullptr)
		return nullptr;
	return reinterpret_cast<CFStringRef> (
	        locale_identifier (reinterpret_cast<id> (const_cast<__CFLocale *> (locale)), nullptr));
}

CFTypeRef
CFLocaleGetValue (CFLocaleRef locale, CFStringRef key)
{
	if (locale == nullptr)
		return nullptr;
	// A null key arrives as nil and gives a null result, like an unknown key.
	return locale_object_for_key (reinterpret_cast<id> (const_cast<__CFLocale *> (locale)), nullptr,
	        reinterpret_cast<id> (const_cast<__CFString *> (key)));
}

void
NSLogv (id format, va_list args)
{
	foundation_init ();
	size_t length = 0;
	char *message = standin_log_vformat (describe_object, &length, standin_string_utf8 (format), args);
	if (message == nullptr)
		return;
	// The length travels with the text, so a zero byte printed by "%c" does not cut the line
	// short.
	size_t line_length = 0;
	char *line = standin_log_line (message, length, &line_length);
	free (message);
	if (line != nullptr)
		standin_log_write_stderr (line, line_length);
	free (line);
}

void
NSLog (id format, ...)
{
	va_list ap;
	va_start (ap, format);
	NSLogv (format, ap);
	va_end (ap);
}

} // extern "C"
