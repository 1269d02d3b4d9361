// Value classes: NSString (and CFString), NSArray, NSMutableArray, NSDictionary, NSNumber,
// NSData, NSDate, string constants, and property lists read into them.
#include "foundation/internal.h"
#include "foundation/standin-support.h"

#include <math.h>
#include <plist/plist.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>
#include <string>
#include <unordered_map>

using namespace standin;

namespace {

// ---- Instance layouts ----

struct StringObj {
	Class isa;
	char *utf8; // zero-terminated, valid UTF-8
	// Length without the terminator; the text may hold zero bytes, which this count covers but
	// strlen does not.
	size_t bytes;
	uint16_t *utf16; // the same text in UTF-16 units
	// What length reports and characterAtIndex: is bounded by. U+00E9 takes two bytes but one
	// unit; U+1F600 takes four bytes and two units.
	size_t units;
	// Computed once in string_fill, so the text must not change afterwards.
	uint32_t hash;
};

struct ArrayObj {
	Class isa;
	// Holds one reference for each of the first count slots.
	id *items;
	size_t count;
	// Slots allocated in items. It is zero for an array made by plain alloc and init, which
	// array_add_object allows for.
	size_t capacity;
};

struct DictObj {
	Class isa;
	// keys, values and hashes run in parallel: entry i uses index i in all three, in the order the
	// keys were first added.
	id *keys;
	id *values;
	// Each key's hash cut to 32 bits, kept so that dict_find can skip most isEqual: messages.
	uint32_t *hashes;
	size_t count;
};

enum NumberKind {
	kBool,
	kInt,
	kReal
};
struct NumberObj {
	Class isa;
	// Decides which field counts: kBool and kInt use i, kReal uses d.
	int kind;
	long long i;
	double d;
};

struct DataObj {
	Class isa;
	uint8_t *bytes;
	size_t length;
};

struct DateObj {
	Class isa;
	double since_reference; // seconds since 2001-01-01 00:00:00 UTC
};

Class g_object, g_string, g_constant_string, g_array, g_mutable_array, g_dictionary, g_number,
        g_data, g_date;

StringObj *
as_string (id o)
{
	return reinterpret_cast<StringObj *> (o);
}
ArrayObj *
as_array (id o)
{
	return reinterpret_cast<ArrayObj *> (o);
}
DictObj *
as_dict (id o)
{
	return reinterpret_cast<DictObj *> (o);
}
NumberObj *
as_number (id o)
{
	return reinterpret_cast<NumberObj *> (o);
}
DataObj *
as_data (id o)
{
	return reinterpret_cast<DataObj *> (o);
}
DateObj *
as_date (id o)
{
	return reinterpret_cast<DateObj *> (o);
}

// ---- UTF-8 ----

// Decodes strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF) into UTF-16.
bool
utf8_to_utf16 (const char *s, size_t n, uint16_t *out, size_t *units)
{
	// Counted even when out is null, so one call can measure the text and a second can write it.
	size_t u = 0;
	const unsigned char *p = reinterpret_cast<const unsigned char *> (s);
	for (size_t i = 0; i < n;) {
		uint32_t c = p [i];
		size_t extra;
		// Smallest value that needs this many bytes. The pair C0 80 decodes to 0, below 0x80, and
		// is refused as overlong.
		uint32_t min;
		if (c < 0x80) {
			extra = 0;
			min = 0;
		} else if ((c & 0xE0) == 0xC0) {
			extra = 1;
			min = 0x80;
			c &= 0x1F;
		} else if ((c & 0xF0) == 0xE0) {
			extra = 2;
			min = 0x800;
			c &= 0x0F;
		} else if ((c & 0xF8) == 0xF0) {
			extra = 3;
			min = 0x10000;
			c &= 0x07;
		} else
			return false;
		// A sequence cut off by the end of the text is refused before its missing bytes are read:
		// with n = 2, E2 82 needs index 2, and 0 + 2 >= 2.
		if (i + extra >= n)
			return false;
		for (size_t k = 1; k <= extra; k++) {
			if ((p [i + k] & 0xC0) != 0x80)
				return false;
			// Each following byte adds six bits. E2 82 AC starts as 0x02, becomes 0x82 and ends as
			// 0x20AC.
			c = (c << 6) | (p [i + k] & 0x3F);
		}
		if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
			return false;
		if (c >= 0x10000) {
			if (out) {
				// Values above 0xFFFF become a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
				// top ten bits give D83D and its low ten give DE00.
				out [u] = static_cast<uint16_t> (0xD800 + ((c - 0x10000) >> 10));
				out [u + 1] = static_cast<uint16_t> (0xDC00 + ((c - 0x10000) & 0x3FF));
			}
			u += 2;
		} else {
			if (out)
				out [u] = static_cast<uint16_t> (c);
			u++;
		}
		i += extra + 1;
	}
	*units = u;
	return true;
}

uint32_t
hash_units (const uint16_t *units, size_t n)
{
	// FNV-1a, but mixing in whole 16-bit units instead of bytes; the multiplication wraps modulo
	// 2^32.
	uint32_t h = 2166136261u;
	for (size_t i = 0; i < n; i++) {
		h ^= units [i];
		h *= 16777619u;
	}
	return h;
}

// Fills a string's fields from UTF-8; false (fields untouched) for invalid text.
bool
string_fill (StringObj *s, const char *utf8, size_t bytes)
{
	size_t units = 0;
	// The first pass only validates and counts, so bad text is refused before anything is
	// allocated or assigned.
	if (!utf8_to_utf16 (utf8, bytes, nullptr, &units))
		return false;
	char *copy = static_cast<char *> (malloc (bytes + 1));
	uint16_t *wide = static_cast<uint16_t *> (malloc ((units + 1) * sizeof (uint16_t)));
	memcpy (copy, utf8, bytes);
	copy [bytes] = '\0';
	// Cannot fail here, since the same bytes have just passed the measuring call.
	utf8_to_utf16 (utf8, bytes, wide, &units);
	wide [units] = 0;
	// The old pointers are overwritten without being freed, so s must be a string that has not
	// been filled yet.
	s->utf8 = copy;
	s->bytes = bytes;
	s->utf16 = wide;
	s->units = units;
	s->hash = hash_units (wide, units);
	return true;
}

// ---- Constants ----

// Constants that other code may name before any call into the stand-in: static storage, made
// into immortal strings by foundation_init.
struct StaticString {
	// The exported constants at the end of the file hold this member's address, which is fixed at
	// load time; its class and text arrive later, in define_classes.
	StringObj obj;
	const char *text;
};
StaticString k_range{ {}, "NSRangeException" };
StaticString k_locale_identifier{ {}, "localeIdentifier" };
StaticString k_locale_language{ {}, "kCFLocaleLanguageCodeKey" };
StaticString k_locale_country{ {}, "kCFLocaleCountryCodeKey" };
StaticString k_memory_warning{ {}, "UIApplicationDidReceiveMemoryWarningNotification" };
StaticString k_default_mode{ {}, "kCFRunLoopDefaultMode" };
StaticString k_common_modes{ {}, "kCFRunLoopCommonModes" };
// define_classes walks this table, so a constant left out of it would get neither a class nor its
// text.
StaticString *const k_statics [] = { &k_range, &k_locale_identifier, &k_locale_language,
	&k_locale_country, &k_memory_warning, &k_default_mode,
	&k_common_modes };

// Guards lookups and insertions in g_constants; the map itself is created earlier, inside the
// one-time initialisation.
std::mutex g_constants_lock;
// Strings made by standin_string_constant, keyed by their UTF-8 text. Entries stay for the life of
// the process.
std::unordered_map<std::string, id> *g_constants;

// ---- NSObject additions ----

id
object_description (id self, SEL)
{
	char text [128];
	snprintf (text, sizeof (text), "<%s: %p>", object_getClassName (self), (void *) self);
	return autorelease_if_pool (string_new (text, strlen (text)));
}

// ---- NSString ----

id
str_alloc_with_utf8 (Class cls, const char *utf8)
{
	// Checked before alloc, so a null text creates no object to clean up.
	if (utf8 == nullptr)
		return nil;
	id obj = send (reinterpret_cast<id> (cls), STANDIN_SEL ("alloc"));
	return send (obj, STANDIN_SEL ("initWithUTF8String:"), utf8);
}

id
str_init_utf8 (id self, SEL, const char *utf8)
{
	// A failed init gives up the receiver that alloc returned, so the caller has nothing to
	// release. str_dealloc then frees two null pointers, which is harmless.
	if (utf8 == nullptr || !string_fill (as_string (self), utf8, strlen (utf8))) {
		objc_release (self);
		return nil;
	}
	return self;
}

id
str_class_with_utf8 (id cls, SEL, const char *utf8)
{
	return autorelease_if_pool (str_alloc_with_utf8 (reinterpret_cast<Class> (cls), utf8));
}

id
str_class_with_chars (id, SEL, const uint16_t *units, NSUInteger length)
{
	// The receiving class is ignored: string_new_utf16 builds a plain NSString.
	return autorelease_if_pool (string_new_utf16 (units, length));
}

const char *
str_utf8 (id self, SEL)
{
	// Points into the object, so it is valid only as long as the string lives.
	return as_string (self)->utf8;
}
NSUInteger
str_length (id self, SEL)
{
	return as_string (self)->units;
}
NSUInteger
str_hash (id self, SEL)
{
	return as_string (self)->hash;
}

unichar
str_char_at (id self, SEL, NSUInteger index)
{
	StringObj *s = as_string (self);
	// The index counts UTF-16 units, so a character above U+FFFF can be read as two separate
	// halves.
	if (index >= s->units)
		standin_raise ("NSRangeException", "-[NSString characterAtIndex:]: index %lu beyond bounds %lu",
		        (unsigned long) index, (unsigned long) s->units);
	return s->utf16 [index];
}

BOOL
str_is_equal (id self, SEL, id other)
{
	if (self == other)
		return YES;
	if (other == nil)
		return NO;
	StringObj *a = as_string (self);
	if (!is_kind (other, g_string)) {
		// The runtime's own early strings (exception names) compare by their text.
		const char *text = standin_string_utf8 (other);
		return text != nullptr && strcmp (text, a->utf8) == 0 ? YES : NO;
	}
	StringObj *b = as_string (other);
	// Valid UTF-8 has one form per text, so comparing bytes is enough. memcmp with the stored
	// length also compares what follows a zero byte.
	return a->bytes == b->bytes && memcmp (a->utf8, b->utf8, a->bytes) == 0;
}

id
str_self (id self, SEL)
{
	return self;
}
id
str_copy_with_zone (id self, SEL, void *)
{
	// An immutable object can stand as its own copy with one more reference. The dictionary,
	// number, data and date classes register this same function.
	return objc_retain (self);
}

void
str_dealloc (id self, SEL sel)
{
	StringObj *s = as_string (self);
	// The buffers go first, because the superclass dealloc ends the object's life and its fields
	// cannot be read after it.
	free (s->utf8);
	free (s->utf16);
	send_super<void> (self, g_object, sel);
}

// ---- NSArray ----

id
array_class_empty (id cls, SEL)
{
	// Messages go to cls, so a subclass gets an instance of itself. No buffer is allocated until
	// the first object is added.
	return autorelease_if_pool (send (send (cls, STANDIN_SEL ("alloc")), STANDIN_SEL ("init")));
}

id
array_init_objects (id self, SEL, const id *objects, NSUInteger count)
{
	ArrayObj *a = as_array (self);
	// All objects are checked before any is retained, so on a nil only the receiver has to be
	// released before raising.
	for (NSUInteger i = 0; i < count; i++) {
		if (objects [i] == nil) {
			objc_release (self);
			standin_raise ("NSInvalidArgumentException",
			        "-[NSArray initWithObjects:count:]: attempt to insert nil object at %lu",
			        (unsigned long) i);
		}
	}
	// An empty array still gets one slot, which keeps items non-null and lets later doubling work.
	// A previous buffer is not freed, so this must run once per object.
	a->items = static_cast<id *> (calloc (count ? count : 1, sizeof (id)));
	a->capacity = count ? count : 1;
	for (NSUInteger i = 0; i < count; i++)
		a->items [i] = objc_retain (objects [i]);
	a->count = count;
	return self;
}

id
array_class_with_objects (id cls, SEL, const id *objects, NSUInteger count)
{
	id obj = send (cls, STANDIN_SEL ("alloc"));
	return autorelease_if_pool (send (obj, STANDIN_SEL ("initWithObjects:count:"), objects, count));
}

id
array_class_with_capacity (id cls, SEL, NSUInteger)
{
	// The requested capacity is only a hint and is dropped; array_add_object grows the buffer as
	// needed.
	return array_class_empty (cls, nullptr);
}

NSUInteger
array_count_m (id self, SEL)
{
	return as_array (self)->count;
}

id
array_object_at (id self, SEL, NSUInteger index)
{
	ArrayObj *a = as_array (self);
	// Three items give "[0 .. 2]". The empty case has its own text because count - 1 would wrap
	// around to a huge number.
	if (index >= a->count)
		standin_raise ("NSRangeException", "-[NSArray objectAtIndex:]: index %lu beyond bounds %s",
		        (unsigned long) index,
		        a->count == 0 ? "for empty array" : std::string ("[0 .. " + std::to_string (a->count - 1) + "]").c_str ());
	return a->items [index];
}

void
array_add_object (id self, SEL, id object)
{
	if (object == nil)
		standin_raise ("NSInvalidArgumentException",
		        "-[NSMutableArray addObject:]: object cannot be nil");
	ArrayObj *a = as_array (self);
	// Capacity goes 0, 4, 8, 16 and so on, but an array that started with one slot goes 1, 2, 4.
	// realloc may move the buffer, so pointers into items do not survive an add.
	if (a->count == a->capacity) {
		size_t cap = a->capacity ? a->capacity * 2 : 4;
		a->items = static_cast<id *> (realloc (a->items, cap * sizeof (id)));
		a->capacity = cap;
	}
	a->items [a->count++] = objc_retain (object);
}

void
array_remove_all (id self, SEL)
{
	ArrayObj *a = as_array (self);
	size_t n = a->count;
	// Cleared before the releases, so a dealloc they trigger that looks at this array finds it
	// empty. The buffer stays for reuse.
	a->count = 0;
	for (size_t i = 0; i < n; i++)
		objc_release (a->items [i]);
}

BOOL
array_is_equal (id self, SEL, id other)
{
	if (self == other)
		return YES;
	if (other == nil || !is_kind (other, g_array))
		return NO;
	ArrayObj *a = as_array (self), *b = as_array (other);
	if (a->count != b->count)
		return NO;
	for (size_t i = 0; i < a->count; i++) {
		// Elements decide equality themselves, so an array holding the integer 1 equals one
		// holding the real 1.0.
		if (!send<BOOL> (a->items [i], STANDIN_SEL ("isEqual:"), b->items [i]))
			return NO;
	}
	return YES;
}

NSUInteger
array_hash (id self, SEL)
{
	// Equal arrays have equal counts, which is all a hash must respect. A mutable array's hash
	// changes as it grows.
	return as_array (self)->count;
}

id
array_copy_with_zone (id self, SEL, void *)
{
	// Tests the exact class, not is_kind: a mutable array can still change, so it is copied into a
	// new NSArray instead of shared.
	if (object_getClass (self) == g_array)
		return objc_retain (self);
	ArrayObj *a = as_array (self);
	id copy = send (reinterpret_cast<id> (g_array), STANDIN_SEL ("alloc"));
	// Called directly on a fresh instance. Stored items are non-nil, so the check for nil has
	// nothing to find, and each item gains a reference for the copy.
	return array_init_objects (copy, nullptr, a->items, a->count);
}

void
array_dealloc (id self, SEL sel)
{
	// Releases the items but keeps the buffer, which is therefore freed separately on the next
	// line.
	array_remove_all (self, sel);
	free (as_array (self)->items);
	send_super<void> (self, g_object, sel);
}

// ---- NSDictionary ----

uint32_t
key_hash (id key)
{
	// On 64-bit platforms the upper half is dropped. Two keys may then share a hash, which
	// dict_find settles with isEqual:.
	return static_cast<uint32_t> (send<NSUInteger> (key, STANDIN_SEL ("hash")));
}

ssize_t
dict_find (DictObj *d, id key)
{
	if (key == nil)
		return -1;
	uint32_t h = key_hash (key);
	for (size_t i = 0; i < d->count; i++) {
		// A linear scan: the cheap hash test comes first, then identity, and isEqual: is sent only
		// when the hashes match but the pointers differ.
		if (d->hashes [i] == h && (d->keys [i] == key || send<BOOL> (d->keys [i], STANDIN_SEL ("isEqual:"), key)))
			return static_cast<ssize_t> (i);
	}
	return -1;
}

id
dict_class_with_contents (id cls, SEL, id path)
{
	id obj = send (cls, STANDIN_SEL ("alloc"));
	// The init may return nil after releasing the object; autorelease_if_pool passes nil through.
	return autorelease_if_pool (send (obj, STANDIN_SEL ("initWithContentsOfFile:"), path));
}

// Fills an allocated dictionary, taking over the references in keys and values.
void
dict_fill_adopting (DictObj *d, id *keys, id *values, size_t count)
{
	// d must be newly allocated with count 0, since the old arrays are not freed and entries are
	// appended from count.
	d->keys = static_cast<id *> (calloc (count ? count : 1, sizeof (id)));
	d->values = static_cast<id *> (calloc (count ? count : 1, sizeof (id)));
	d->hashes = static_cast<uint32_t *> (calloc (count ? count : 1, sizeof (uint32_t)));
	for (size_t i = 0; i < count; i++) {
		// Searches only the entries stored so far. Keys a, b, a with values 1, 2, 3 leave two
		// entries, a = 3 and b = 2. The first key object and its position stay, while the repeated
		// key and the replaced value are released.
		ssize_t at = dict_find (d, keys [i]);
		if (at >= 0) { // a repeated key: the later value wins
			objc_release (keys [i]);
			objc_release (d->values [at]);
			d->values [at] = values [i];
			continue;
		}
		d->hashes [d->count] = key_hash (keys [i]);
		d->keys [d->count] = keys [i];
		d->values [d->count] = values [i];
		d->count++;
	}
}

id
dict_init_contents (id self, SEL, id path)
{
	// Null for a nil path or one that is not an NSString; both then end as a failed init.
	const char *p = string_utf8 (path);
	plist_t root = p ? static_cast<plist_t> (standin_plist_read_file (p)) : nullptr;
	// A property list may have any type at its root, but only a dictionary can fill this object.
	if (root == nullptr || plist_get_node_type (root) != PLIST_DICT) {
		if (root)
			plist_free (root);
		objc_release (self);
		return nil;
	}
	id converted = object_from_plist (root);
	plist_free (root);
	if (converted == nil) {
		objc_release (self);
		return nil;
	}
	// Move the converted entries into self.
	DictObj *src = as_dict (converted);
	size_t n = src->count;
	id *keys = static_cast<id *> (malloc ((n ? n : 1) * sizeof (id)));
	id *values = static_cast<id *> (malloc ((n ? n : 1) * sizeof (id)));
	for (size_t i = 0; i < n; i++) {
		// Each entry is retained before converted is released, because that release may destroy
		// the dictionary holding the other reference.
		keys [i] = objc_retain (src->keys [i]);
		values [i] = objc_retain (src->values [i]);
	}
	objc_release (converted);
	// Takes over the references gathered above, so only the two temporary arrays are freed
	// afterwards.
	dict_fill_adopting (as_dict (self), keys, values, n);
	free (keys);
	free (values);
	return self;
}

id
dict_class_with_objects (id cls, SEL, const id *objects, const id *keys, NSUInteger count)
{
	// Every pair is checked before anything is allocated or copied, so raising leaves nothing
	// behind.
	for (NSUInteger i = 0; i < count; i++) {
		if (objects [i] == nil || keys [i] == nil)
			standin_raise ("NSInvalidArgumentException",
			        "+[NSDictionary dictionaryWithObjects:forKeys:count:]: nil at %lu",
			        (unsigned long) i);
	}
	id *k = static_cast<id *> (malloc ((count ? count : 1) * sizeof (id)));
	id *v = static_cast<id *> (malloc ((count ? count : 1) * sizeof (id)));
	for (NSUInteger i = 0; i < count; i++) {
		// Keys are copied so that a later change to a mutable key cannot disagree with the hash
		// stored for it. Values are only retained.
		k [i] = send (keys [i], STANDIN_SEL ("copy"));
		v [i] = objc_retain (objects [i]);
	}
	id obj = send (cls, STANDIN_SEL ("alloc"));
	// Fills the new object directly, without an init message; this works because
	// dict_fill_adopting needs only the zeroed fields left by alloc.
	dict_fill_adopting (as_dict (obj), k, v, count);
	free (k);
	free (v);
	return autorelease_if_pool (obj);
}

NSUInteger
dict_count (id self, SEL)
{
	return as_dict (self)->count;
}

id
dict_object_for_key (id self, SEL, id key)
{
	DictObj *d = as_dict (self);
	ssize_t at = dict_find (d, key);
	return at >= 0 ? d->values [at] : nil;
}

id
dict_all_keys (id self, SEL)
{
	DictObj *d = as_dict (self);
	id *keys = static_cast<id *> (malloc ((d->count ? d->count : 1) * sizeof (id)));
	// The new array adopts these references, so each key needs one of its own beside the
	// dictionary's.
	for (size_t i = 0; i < d->count; i++)
		keys [i] = objc_retain (d->keys [i]);
	id array = array_new_adopting (keys, d->count, false);
	free (keys);
	return autorelease_if_pool (array);
}

BOOL
dict_is_equal (id self, SEL, id other)
{
	if (self == other)
		return YES;
	if (other == nil || !is_kind (other, g_dictionary))
		return NO;
	DictObj *a = as_dict (self), *b = as_dict (other);
	if (a->count != b->count)
		return NO;
	// With equal counts and no repeated keys, finding each of a's keys in b with an equal value is
	// enough; b need not be walked. Order does not matter.
	for (size_t i = 0; i < a->count; i++) {
		id v = dictionary_get (other, a->keys [i]);
		if (v == nil || !send<BOOL> (a->values [i], STANDIN_SEL ("isEqual:"), v))
			return NO;
	}
	(void) b;
	return YES;
}

NSUInteger
dict_hash (id self, SEL)
{
	// Equal dictionaries have equal counts, so this agrees with dict_is_equal whatever the order
	// of entries.
	return as_dict (self)->count;
}

void
dict_dealloc (id self, SEL sel)
{
	DictObj *d = as_dict (self);
	for (size_t i = 0; i < d->count; i++) {
		objc_release (d->keys [i]);
		objc_release (d->values [i]);
	}
	free (d->keys);
	free (d->values);
	free (d->hashes);
	send_super<void> (self, g_object, sel);
}

// ---- NSNumber ----

id
num_with_bool (id, SEL, BOOL v)
{
	// Any nonzero BOOL is stored as 1, so a value of 5 equals one made from YES.
	return autorelease_if_pool (number_new_bool (v != NO));
}
id
num_with_int (id, SEL, int v)
{
	return autorelease_if_pool (number_new_int (v));
}
id
num_with_integer (id, SEL, NSInteger v)
{
	return autorelease_if_pool (number_new_int (v));
}
id
num_with_long_long (id, SEL, long long v)
{
	return autorelease_if_pool (number_new_int (v));
}
id
num_with_double (id, SEL, double v)
{
	return autorelease_if_pool (number_new_double (v));
}

long long
num_as_int (NumberObj *n)
{
	if (n->kind != kReal)
		return n->i;
	// NaN has to be caught first: both range tests below are false for it, and converting it to an
	// integer is undefined.
	if (isnan (n->d))
		return 0;
	// The limit is 2^63 as a double, the first value too large for long long. 1e19 therefore gives
	// INT64_MAX instead of an undefined conversion.
	if (n->d >= 9.2233720368547758e18)
		return INT64_MAX;
	if (n->d <= -9.2233720368547758e18)
		return INT64_MIN;
	// Drops the fraction toward zero: 2.7 gives 2 and -2.7 gives -2.
	return static_cast<long long> (n->d);
}

double
num_as_double (NumberObj *n)
{
	// Integers beyond 2^53 may be rounded here, since a double has 53 bits of precision.
	return n->kind == kReal ? n->d : static_cast<double> (n->i);
}

BOOL
num_bool (id self, SEL)
{
	// The second test is for reals that truncate to zero: 0.5 becomes 0 as an integer but still
	// counts as true.
	return num_as_int (as_number (self)) != 0 || (as_number (self)->kind == kReal && as_number (self)->d != 0) ? YES : NO;
}
int
num_int (id self, SEL)
{
	// Keeps the low 32 bits of the 64-bit value, so 4294967297 gives 1. Reals are first clamped by
	// num_as_int: 1e19 becomes INT64_MAX and then -1.
	return static_cast<int> (num_as_int (as_number (self)));
}
NSInteger
num_integer (id self, SEL)
{
	return static_cast<NSInteger> (num_as_int (as_number (self)));
}
long long
num_long_long (id self, SEL)
{
	return num_as_int (as_number (self));
}
double
num_double (id self, SEL)
{
	return num_as_double (as_number (self));
}

std::string
number_text (NumberObj *n)
{
	char text [64];
	if (n->kind == kReal)
		snprintf (text, sizeof (text), "%.17g", n->d);
	else
		snprintf (text, sizeof (text), "%lld", n->i);
	if (n->kind == kReal) {
		// The shortest text that reads back as the same double.
		for (int prec = 1; prec <= 17; prec++) {
			char shorter [64];
			snprintf (shorter, sizeof (shorter), "%.*g", prec, n->d);
			// 0.1 stops at one digit with "0.1", where 17 digits would give "0.10000000000000001".
			// NaN equals nothing, not even itself, so it runs through the loop and keeps the text
			// made above.
			if (strtod (shorter, nullptr) == n->d) {
				return shorter;
			}
		}
	}
	return text;
}

id
num_description (id self, SEL)
{
	std::string t = number_text (as_number (self));
	return autorelease_if_pool (string_new (t.c_str (), t.size ()));
}

BOOL
num_is_equal (id self, SEL, id other)
{
	if (self == other)
		return YES;
	if (other == nil || !is_kind (other, g_number))
		return NO;
	NumberObj *a = as_number (self), *b = as_number (other);
	// One real is enough to compare both as doubles, so 1 equals 1.0. Booleans and integers
	// compare by i, so true equals 1.
	if (a->kind == kReal || b->kind == kReal)
		return num_as_double (a) == num_as_double (b);
	return a->i == b->i;
}

NSUInteger
num_hash (id self, SEL)
{
	NumberObj *n = as_number (self);
	double d = num_as_double (n);
	// A whole real hashes like the integer: 2.0 and 2 are equal to num_is_equal, so they must also
	// share a hash to be found as the same key.
	if (n->kind != kReal || d == floor (d))
		return static_cast<NSUInteger> (num_as_int (n));
	uint64_t bits;
	memcpy (&bits, &d, sizeof (bits));
	// Folds the high half into the low half, because key_hash keeps only 32 bits. 0.5 and 0.25
	// have all-zero low halves and would otherwise collide.
	return static_cast<NSUInteger> (bits ^ (bits >> 32));
}

// ---- NSData ----

id
data_class_with_bytes (id, SEL, const void *bytes, NSUInteger length)
{
	return autorelease_if_pool (data_new (bytes, length));
}
const void *
data_bytes (id self, SEL)
{
	return as_data (self)->bytes;
}
NSUInteger
data_length (id self, SEL)
{
	return as_data (self)->length;
}

BOOL
data_is_equal (id self, SEL, id other)
{
	if (self == other)
		return YES;
	if (other == nil || !is_kind (other, g_data))
		return NO;
	DataObj *a = as_data (self), *b = as_data (other);
	// The length test keeps memcmp away from empty objects, whose pointer may be null if they came
	// from plain alloc and init.
	return a->length == b->length && (a->length == 0 || memcmp (a->bytes, b->bytes, a->length) == 0);
}

NSUInteger
data_hash (id self, SEL)
{
	// Reads no bytes: equal data has equal length, and data of the same length simply collides.
	return as_data (self)->length;
}

void
data_dealloc (id self, SEL sel)
{
	free (as_data (self)->bytes);
	send_super<void> (self, g_object, sel);
}

// ---- NSDate ----

const double kReferenceTo1970 = 978307200.0;

id
date_class_with_interval (id, SEL, double t)
{
	return autorelease_if_pool (date_new (t));
}
double
date_interval (id self, SEL)
{
	return as_date (self)->since_reference;
}
double
date_since_1970 (id self, SEL)
{
	// Moves the origin from 2001 back to 1970: a stored 0 gives 978307200.
	return as_date (self)->since_reference + kReferenceTo1970;
}

BOOL
date_is_equal (id self, SEL, id other)
{
	return other != nil && is_kind (other, g_date) &&
	        as_date (self)->since_reference == as_date (other)->since_reference;
}

NSUInteger
date_hash (id self, SEL)
{
	// The fraction is dropped, so dates within the same second may collide; date_is_equal still
	// tells them apart.
	return static_cast<NSUInteger> (as_date (self)->since_reference);
}

// ---- Descriptions ----

void
describe_into (std::string &out, id obj, int depth)
{
	if (obj == nil) {
		out += "(null)";
		return;
	}
	// Bounds the recursion, which also ends the description of a mutable array that contains
	// itself.
	if (depth > 64) {
		out += "...";
		return;
	}
	if (is_kind (obj, g_string)) {
		// Added without quotes or escapes, and through a C pointer, so text after a zero byte is
		// not shown.
		out += as_string (obj)->utf8;
	} else if (is_kind (obj, g_number)) {
		out += number_text (as_number (obj));
	} else if (is_kind (obj, g_array)) {
		ArrayObj *a = as_array (obj);
		out += "(";
		for (size_t i = 0; i < a->count; i++) {
			// The separator goes before each item but the first, giving "(1, 2)".
			out += i ? ", " : "";
			describe_into (out, a->items [i], depth + 1);
		}
		out += ")";
	} else if (is_kind (obj, g_dictionary)) {
		DictObj *d = as_dict (obj);
		out += "{";
		for (size_t i = 0; i < d->count; i++) {
			// Each entry ends with its own semicolon and only the space is a separator, giving "{a
			// = 1; b = 2;}".
			out += i ? " " : "";
			describe_into (out, d->keys [i], depth + 1);
			out += " = ";
			describe_into (out, d->values [i], depth + 1);
			out += ";";
		}
		out += "}";
	} else if (is_kind (obj, g_data)) {
		DataObj *d = as_data (obj);
		out += "<";
		for (size_t i = 0; i < d->length; i++) {
			// Room for two digits and the terminator. The bytes 0A FF come out as "<0aff>".
			char hex [3];
			snprintf (hex, sizeof (hex), "%02x", d->bytes [i]);
			out += hex;
		}
		out += ">";
	} else if (is_kind (obj, g_date)) {
		// floor rounds down for dates before 1970 too: half a second before gives -1, shown as
		// 23:59:59, where a plain cast would give 0.
		time_t t = static_cast<time_t> (floor (as_date (obj)->since_reference + kReferenceTo1970));
		struct tm tm;
		// Breaks the time down in UTC, which is why the "+0000" in the format can be fixed text.
		gmtime_r (&t, &tm);
		char text [64];
		strftime (text, sizeof (text), "%Y-%m-%d %H:%M:%S +0000", &tm);
		out += text;
	} else if (class_respondsToSelector (object_getClass (obj), STANDIN_SEL ("UTF8String"))) {
		// Reached by objects outside NSString that still offer UTF-8 text, so they are shown by
		// content instead of through description.
		const char *text = send<const char *> (obj, STANDIN_SEL ("UTF8String"));
		out += text ? text : "(null)";
	} else {
		// Any other class describes itself; without its own method it gets the one from NSObject.
		id text = send (obj, STANDIN_SEL ("description"));
		const char *utf8 = text ? send<const char *> (text, STANDIN_SEL ("UTF8String")) : nullptr;
		out += utf8 ? utf8 : "(null)";
	}
}

id
generic_description (id self, SEL)
{
	std::string t;
	// Register this only for classes describe_into formats itself. For any other class it would
	// send description again and recurse without end.
	describe_into (t, self, 0);
	return autorelease_if_pool (string_new (t.c_str (), t.size ()));
}

// One row of a method table: selector name, implementation and type encoding.
#define M(sel, fn, types) \
	{ \
		sel, imp (fn), types \
	}
// The row of nulls that closes a method table.
#define END \
	{ \
		nullptr, nullptr, nullptr \
	}

void
define_classes ()
{
	// The root class is looked up, not defined here, so the runtime must already provide it.
	g_object = objc_getClass ("NSObject");
	// Adds description only where NSObject has none, so an existing one is not replaced.
	if (!class_respondsToSelector (g_object, sel_registerName ("description")))
		class_addMethod (g_object, sel_registerName ("description"),
		        imp (object_description), "@@:");

	// The type string must match the C function: "S@:L" is an unsigned short result, self, the
	// selector and an unsigned long argument.
	static const standin_method_def string_i [] = {
		M ("initWithUTF8String:", str_init_utf8, "@@:*"),
		M ("UTF8String", str_utf8, "*@:"),
		M ("length", str_length, "L@:"),
		M ("characterAtIndex:", str_char_at, "S@:L"),
		M ("isEqual:", str_is_equal, "c@:@"),
		M ("isEqualToString:", str_is_equal, "c@:@"),
		M ("hash", str_hash, "L@:"),
		M ("description", str_self, "@@:"),
		M ("copyWithZone:", str_copy_with_zone, "@@:^v"),
		M ("dealloc", str_dealloc, "v@:"),
		END
	};
	static const standin_method_def string_c [] = {
		M ("stringWithUTF8String:", str_class_with_utf8, "@@:*"),
		M ("stringWithCharacters:length:", str_class_with_chars, "@@:^SL"),
		END
	};
	g_string = standin_class_define ("NSString", g_object, sizeof (StringObj), string_i, string_c);
	g_constant_string = standin_class_define ("NSConstantString", g_string, 0, nullptr, nullptr);
	// Done before the loop at the end of this function creates the first instances, which live in
	// static storage and must not be freed by a release.
	standin_class_make_instances_immortal (g_constant_string);

	static const standin_method_def array_i [] = {
		M ("initWithObjects:count:", array_init_objects, "@@:^@L"),
		M ("count", array_count_m, "L@:"),
		M ("objectAtIndex:", array_object_at, "@@:L"),
		M ("isEqual:", array_is_equal, "c@:@"),
		M ("hash", array_hash, "L@:"),
		M ("description", generic_description, "@@:"),
		M ("copyWithZone:", array_copy_with_zone, "@@:^v"),
		M ("dealloc", array_dealloc, "v@:"),
		END
	};
	static const standin_method_def array_c [] = {
		M ("array", array_class_empty, "@@:"),
		M ("arrayWithObjects:count:", array_class_with_objects, "@@:^@L"),
		END
	};
	g_array = standin_class_define ("NSArray", g_object, sizeof (ArrayObj), array_i, array_c);
	// Only the mutating methods are added. Counting, equality, copying and dealloc come from
	// NSArray, and the size of 0 below adds no fields.
	static const standin_method_def marray_i [] = {
		M ("addObject:", array_add_object, "v@:@"),
		M ("removeAllObjects", array_remove_all, "v@:"),
		END
	};
	static const standin_method_def marray_c [] = {
		M ("arrayWithCapacity:", array_class_with_capacity, "@@:L"),
		END
	};
	g_mutable_array = standin_class_define ("NSMutableArray", g_array, 0, marray_i, marray_c);

	static const standin_method_def dict_i [] = {
		M ("initWithContentsOfFile:", dict_init_contents, "@@:@"),
		M ("count", dict_count, "L@:"),
		M ("objectForKey:", dict_object_for_key, "@@:@"),
		M ("allKeys", dict_all_keys, "@@:"),
		M ("isEqual:", dict_is_equal, "c@:@"),
		M ("hash", dict_hash, "L@:"),
		M ("description", generic_description, "@@:"),
		M ("copyWithZone:", str_copy_with_zone, "@@:^v"),
		M ("dealloc", dict_dealloc, "v@:"),
		END
	};
	static const standin_method_def dict_c [] = {
		M ("dictionaryWithContentsOfFile:", dict_class_with_contents, "@@:@"),
		M ("dictionaryWithObjects:forKeys:count:", dict_class_with_objects, "@@:^@^@L"),
		END
	};
	g_dictionary = standin_class_define ("NSDictionary", g_object, sizeof (DictObj), dict_i, dict_c);

	// There is no dealloc here, nor for NSDate, because these objects own no memory beyond
	// themselves.
	static const standin_method_def num_i [] = {
		M ("boolValue", num_bool, "c@:"),
		M ("intValue", num_int, "i@:"),
		M ("integerValue", num_integer, "l@:"),
		M ("longLongValue", num_long_long, "q@:"),
		M ("doubleValue", num_double, "d@:"),
		M ("stringValue", num_description, "@@:"),
		M ("description", num_description, "@@:"),
		M ("isEqual:", num_is_equal, "c@:@"),
		M ("hash", num_hash, "L@:"),
		M ("copyWithZone:", str_copy_with_zone, "@@:^v"),
		END
	};
	static const standin_method_def num_c [] = {
		M ("numberWithBool:", num_with_bool, "@@:c"),
		M ("numberWithInt:", num_with_int, "@@:i"),
		M ("numberWithInteger:", num_with_integer, "@@:l"),
		M ("numberWithLongLong:", num_with_long_long, "@@:q"),
		M ("numberWithDouble:", num_with_double, "@@:d"),
		END
	};
	g_number = standin_class_define ("NSNumber", g_object, sizeof (NumberObj), num_i, num_c);

	static const standin_method_def data_i [] = {
		M ("bytes", data_bytes, "r^v@:"),
		M ("length", data_length, "L@:"),
		M ("isEqual:", data_is_equal, "c@:@"),
		M ("hash", data_hash, "L@:"),
		M ("description", generic_description, "@@:"),
		M ("copyWithZone:", str_copy_with_zone, "@@:^v"),
		M ("dealloc", data_dealloc, "v@:"),
		END
	};
	static const standin_method_def data_c [] = {
		M ("dataWithBytes:length:", data_class_with_bytes, "@@:r^vL"),
		END
	};
	g_data = standin_class_define ("NSData", g_object, sizeof (DataObj), data_i, data_c);

	static const standin_method_def date_i [] = {
		M ("timeIntervalSinceReferenceDate", date_interval, "d@:"),
		M ("timeIntervalSince1970", date_since_1970, "d@:"),
		M ("isEqual:", date_is_equal, "c@:@"),
		M ("hash", date_hash, "L@:"),
		M ("description", generic_description, "@@:"),
		M ("copyWithZone:", str_copy_with_zone, "@@:^v"),
		END
	};
	static const standin_method_def date_c [] = {
		M ("dateWithTimeIntervalSinceReferenceDate:", date_class_with_interval, "@@:d"),
		END
	};
	g_date = standin_class_define ("NSDate", g_object, sizeof (DateObj), date_i, date_c);

	// Needs g_constant_string, so it follows the class definitions. The result of string_fill can
	// be ignored because the texts are plain ASCII literals.
	for (StaticString *s : k_statics) {
		standin_object_init_static (&s->obj, g_constant_string);
		string_fill (&s->obj, s->text, strlen (s->text));
	}
	g_constants = new std::unordered_map<std::string, id> ();
}

#undef M
#undef END

pthread_once_t g_once = PTHREAD_ONCE_INIT;

id
plist_to_object (plist_t node, int depth)
{
	// The depth limit bounds the recursion. Containers treat a nil child as failure, so exceeding
	// it makes the whole conversion return nil.
	if (node == nullptr || depth > 512)
		return nil;
	switch (plist_get_node_type (node)) {
	case PLIST_STRING: {
		char *s = nullptr;
		plist_get_string_val (node, &s);
		// string_new copies the text, so libplist's buffer is freed right after. Invalid UTF-8
		// gives nil.
		id r = s ? string_new (s, strlen (s)) : nil;
		free (s);
		return r;
	}
	case PLIST_BOOLEAN: {
		uint8_t v = 0;
		plist_get_bool_val (node, &v);
		return number_new_bool (v != 0);
	}
	case PLIST_UINT: {
		// libplist keeps integers as 64-bit words; negative ones come back two's-complement.
		uint64_t v = 0;
		plist_get_uint_val (node, &v);
		// The cast restores the sign: a word with all bits set becomes -1.
		return number_new_int (static_cast<long long> (v));
	}
	case PLIST_REAL: {
		double v = 0;
		plist_get_real_val (node, &v);
		return number_new_double (v);
	}
	case PLIST_DATE: {
		int32_t sec = 0, usec = 0;
		plist_get_date_val (node, &sec, &usec);
		// libplist counts dates from 2001 as NSDate does, so no offset is needed. 1 second and
		// 500000 microseconds give 1.5.
		return date_new (sec + usec / 1e6);
	}
	case PLIST_DATA: {
		char *bytes = nullptr;
		uint64_t length = 0;
		plist_get_data_val (node, &bytes, &length);
		id r = data_new (bytes, static_cast<size_t> (length));
		free (bytes);
		return r;
	}
	case PLIST_ARRAY: {
		uint32_t n = plist_array_get_size (node);
		id *items = static_cast<id *> (malloc ((n ? n : 1) * sizeof (id)));
		for (uint32_t i = 0; i < n; i++) {
			items [i] = plist_to_object (plist_array_get_item (node, i), depth + 1);
			// One item that cannot be converted fails the whole array; those already built are
			// released first.
			if (items [i] == nil) {
				for (uint32_t j = 0; j < i; j++)
					objc_release (items [j]);
				free (items);
				return nil;
			}
		}
		// The array takes over the references, so only the temporary buffer is freed.
		id r = array_new_adopting (items, n, false);
		free (items);
		return r;
	}
	case PLIST_DICT: {
		uint32_t n = plist_dict_get_size (node);
		id *keys = static_cast<id *> (malloc ((n ? n : 1) * sizeof (id)));
		id *values = static_cast<id *> (malloc ((n ? n : 1) * sizeof (id)));
		plist_dict_iter it = nullptr;
		plist_dict_new_iter (node, &it);
		uint32_t count = 0;
		bool ok = true;
		// Bounded by n, the size of both buffers, even if the iterator had more to give; a missing
		// value ends the walk early.
		while (count < n) {
			char *key = nullptr;
			plist_t value = nullptr;
			plist_dict_next_item (node, it, &key, &value);
			if (value == nullptr) {
				free (key);
				break;
			}
			keys [count] = key ? string_new (key, strlen (key)) : nil;
			values [count] = plist_to_object (value, depth + 1);
			free (key);
			if (keys [count] == nil || values [count] == nil) {
				// Either of the two may be nil, and releasing nil does nothing. count is not
				// advanced, so the cleanup after the loop does not release this pair again.
				objc_release (keys [count]);
				objc_release (values [count]);
				ok = false;
				break;
			}
			count++;
		}
		free (it);
		id r = nil;
		if (ok) {
			r = reinterpret_cast<id> (send (reinterpret_cast<id> (g_dictionary), STANDIN_SEL ("alloc")));
			dict_fill_adopting (as_dict (r), keys, values, count);
		} else {
			for (uint32_t j = 0; j < count; j++) {
				objc_release (keys [j]);
				objc_release (values [j]);
			}
		}
		free (keys);
		free (values);
		return r;
	}
	default:
		return nil; // UIDs and keys outside a dictionary have no object form
	}
}

} // namespace

// ---- Shared with the other files ----

namespace standin {

void
foundation_init ()
{
	// Concurrent first callers wait until the classes are ready. define_classes must not reach
	// this function itself, since a nested pthread_once on the same control cannot complete.
	pthread_once (&g_once, define_classes);
}

// This getter and those after it initialise before reading the variable, so callers may use them
// in any order.
Class
cls_NSObject ()
{
	foundation_init ();
	return g_object;
}
Class
cls_NSString ()
{
	foundation_init ();
	return g_string;
}
Class
cls_NSArray ()
{
	foundation_init ();
	return g_array;
}
Class
cls_NSMutableArray ()
{
	foundation_init ();
	return g_mutable_array;
}
Class
cls_NSDictionary ()
{
	foundation_init ();
	return g_dictionary;
}
Class
cls_NSNumber ()
{
	foundation_init ();
	return g_number;
}
Class
cls_NSData ()
{
	foundation_init ();
	return g_data;
}
Class
cls_NSDate ()
{
	foundation_init ();
	return g_date;
}

bool
is_kind (id obj, Class cls)
{
	// Climbs from the object's class to the root, so subclasses match. A nil object starts at Nil
	// and gives false.
	for (Class c = obj ? object_getClass (obj) : Nil; c != Nil; c = class_getSuperclass (c)) {
		if (c == cls)
			return true;
	}
	return false;
}

id
autorelease_if_pool (id obj)
{
	// With no pool the object is returned still carrying its creation reference, and the caller
	// has to release it.
	if (obj != nil && standin_autorelease_pool_depth () > 0)
		return objc_autorelease (obj);
	return obj;
}

id
string_new (const char *utf8, size_t bytes)
{
	// Must come before g_string is read, which is null until the classes are defined.
	foundation_init ();
	id obj = send (reinterpret_cast<id> (g_string), STANDIN_SEL ("alloc"));
	if (!string_fill (as_string (obj), utf8, bytes)) {
		objc_release (obj);
		return nil;
	}
	return obj;
}

id
string_new_utf16 (const uint16_t *units, size_t count)
{
	size_t n = 0;
	// The text passes through UTF-8 so that string_new fills both forms in one place; the
	// temporary buffer is freed once copied.
	char *utf8 = standin_utf16_to_utf8 (units, count, &n);
	id r = string_new (utf8, n);
	free (utf8);
	return r;
}

id
number_new_bool (bool value)
{
	foundation_init ();
	id obj = send (reinterpret_cast<id> (g_number), STANDIN_SEL ("alloc"));
	// Only i is set; kind keeps the other functions from reading d.
	as_number (obj)->kind = kBool;
	as_number (obj)->i = value ? 1 : 0;
	return obj;
}

id
number_new_int (long long value)
{
	foundation_init ();
	id obj = send (reinterpret_cast<id> (g_number), STANDIN_SEL ("alloc"));
	as_number (obj)->kind = kInt;
	as_number (obj)->i = value;
	return obj;
}

id
number_new_double (double value)
{
	foundation_init ();
	id obj = send (reinterpret_cast<id> (g_number), STANDIN_SEL ("alloc"));
	as_number (obj)->kind = kReal;
	as_number (obj)->d = value;
	return obj;
}

id
data_new (const void *bytes, size_t length)
{
	foundation_init ();
	id obj = send (reinterpret_cast<id> (g_data), STANDIN_SEL ("alloc"));
	DataObj *d = as_data (obj);
	// At least one byte is allocated, so empty data still has a non-null pointer.
	d->bytes = static_cast<uint8_t *> (malloc (length ? length : 1));
	// With length 0, bytes may be null and is not touched.
	if (length)
		memcpy (d->bytes, bytes, length);
	d->length = length;
	return obj;
}

id
date_new (double since_reference_date)
{
	foundation_init ();
	id obj = send (reinterpret_cast<id> (g_date), STANDIN_SEL ("alloc"));
	as_date (obj)->since_reference = since_reference_date;
	return obj;
}

id
array_new_adopting (id *objects, size_t count, bool mutable_array)
{
	foundation_init ();
	id obj = send (reinterpret_cast<id> (mutable_array ? g_mutable_array : g_array), STANDIN_SEL ("alloc"));
	ArrayObj *a = as_array (obj);
	// The pointers are copied without a retain: the caller hands over its references but still
	// frees its own objects buffer. The entries must be non-nil.
	a->items = static_cast<id *> (malloc ((count ? count : 1) * sizeof (id)));
	a->capacity = count ? count : 1;
	memcpy (a->items, objects, count * sizeof (id));
	a->count = count;
	return obj;
}

id
dictionary_new_adopting (id *keys, id *values, size_t count)
{
	foundation_init ();
	id obj = send (reinterpret_cast<id> (g_dictionary), STANDIN_SEL ("alloc"));
	// Takes over one reference for each key and value, and settles repeated keys in favour of the
	// later value.
	dict_fill_adopting (as_dict (obj), keys, values, count);
	return obj;
}

id
object_from_plist (void *node)
{
	foundation_init ();
	// The caller owns the result and still owns the node, which is not freed here.
	return plist_to_object (static_cast<plist_t> (node), 0);
}

const char *
string_utf8 (id str)
{
	// Goes through cls_NSString, not g_string, so it also works before anything else has
	// initialised the classes.
	return (str != nil && is_kind (str, cls_NSString ())) ? as_string (str)->utf8 : nullptr;
}

size_t
array_count (id array)
{
	// Only nil is checked; the caller must know that the object is an array.
	return array != nil ? as_array (array)->count : 0;
}

id
array_at (id array, size_t index)
{
	// Unlike objectAtIndex:, an index out of range gives nil instead of raising. The item is not
	// retained for the caller.
	return (array != nil && index < as_array (array)->count) ? as_array (array)->items [index] : nil;
}

id
dictionary_get (id dict, id key)
{
	if (dict == nil)
		return nil;
	DictObj *d = as_dict (dict);
	// A nil key is reported as not found. The value returned is still owned by the dictionary.
	ssize_t at = dict_find (d, key);
	return at >= 0 ? d->values [at] : nil;
}

bool
number_value (id num, long long *as_int, double *as_double, bool *is_real)
{
	// On failure the outputs are left as they were.
	if (num == nil || !is_kind (num, cls_NSNumber ()))
		return false;
	NumberObj *n = as_number (num);
	// Each output is optional. The real 2.5 gives 2, 2.5 and true.
	if (as_int)
		*as_int = num_as_int (n);
	if (as_double)
		*as_double = num_as_double (n);
	if (is_real)
		*is_real = n->kind == kReal;
	return true;
}

} // namespace standin

// ---- The C API ----

extern "C" {

void
standin_foundation_init (void)
{
	// Comes first so that the classes exist before the other two start.
	foundation_init ();
	environment_init ();
	threads_init ();
}

// These are addresses of static objects, so other code can take them at load time; the objects
// have no class or text until foundation_init has run.
id NSRangeException = reinterpret_cast<id> (&k_range.obj);
id NSLocaleIdentifier = reinterpret_cast<id> (&k_locale_identifier.obj);
id NSLocaleLanguageCode = reinterpret_cast<id> (&k_locale_language.obj);
id NSLocaleCountryCode = reinterpret_cast<id> (&k_locale_country.obj);
id UIApplicationDidReceiveMemoryWarningNotification = reinterpret_cast<id> (&k_memory_warning.obj);
// Names the same object as NSLocaleIdentifier, so the two are equal even as pointers. The language
// and country codes are paired the same way.
const CFStringRef kCFLocaleIdentifier = reinterpret_cast<CFStringRef> (&k_locale_identifier.obj);
const CFStringRef kCFLocaleLanguageCode = reinterpret_cast<CFStringRef> (&k_locale_language.obj);
const CFStringRef kCFLocaleCountryCode = reinterpret_cast<CFStringRef> (&k_locale_country.obj);
const CFStringRef kCFRunLoopDefaultMode = reinterpret_cast<CFStringRef> (&k_default_mode.obj);
const CFStringRef kCFRunLoopCommonModes = reinterpret_cast<CFStringRef> (&k_common_modes.obj);

id
standin_string_constant (const char *utf8)
{
	foundation_init ();
	if (utf8 == nullptr)
		return nil;
	// Held over both lookup and insertion, so two threads asking for the same text get the same
	// object. The map already exists, because foundation_init ran above.
	std::lock_guard<std::mutex> hold (g_constants_lock);
	auto found = g_constants->find (utf8);
	if (found != g_constants->end ())
		return found->second;
	StringObj *s = static_cast<StringObj *> (calloc (1, sizeof (StringObj)));
	standin_object_init_static (s, g_constant_string);
	// Invalid UTF-8 is not remembered, so the same text fails afresh on each call.
	if (!string_fill (s, utf8, strlen (utf8))) {
		free (s);
		return nil;
	}
	id obj = reinterpret_cast<id> (s);
	// The map copies the text into its key, so the caller's buffer need not outlive the call.
	g_constants->emplace (utf8, obj);
	return obj;
}

CFTypeRef
CFRetain (CFTypeRef cf)
{
	// CF references here are the Objective-C objects themselves, so both kinds of retain and
	// release share one count.
	return cf ? reinterpret_cast<CFTypeRef> (objc_retain (reinterpret_cast<id> (const_cast<void *> (cf)))) : cf;
}

void
CFRelease (CFTypeRef cf)
{
	if (cf)
		objc_release (reinterpret_cast<id> (const_cast<void *> (cf)));
}

CFStringRef
CFStringCreateWithCString (CFAllocatorRef, const char *text, CFStringEncoding encoding)
{
	// UTF-8 is the only encoding accepted, and the allocator is ignored. The result is not
	// autoreleased: the caller owns it and must call CFRelease.
	if (text == nullptr || encoding != kCFStringEncodingUTF8)
		return nullptr;
	return reinterpret_cast<CFStringRef> (string_new (text, strlen (text)));
}

const char *
CFStringGetCStringPtr (CFStringRef str, CFStringEncoding encoding)
{
	if (encoding != kCFStringEncodingUTF8)
		return nullptr;
	// The pointer belongs to the string and lasts only as long as it does.
	return string_utf8 (reinterpret_cast<id> (const_cast<__CFString *> (str)));
}

Boolean
CFStringGetCString (CFStringRef str, char *buffer, CFIndex size, CFStringEncoding encoding)
{
	const char *text = CFStringGetCStringPtr (str, encoding);
	// The terminator must fit as well: "abc" needs a size of 4, and 3 is refused. On failure the
	// buffer is not written.
	if (text == nullptr || buffer == nullptr || size <= 0 || strlen (text) >= static_cast<size_t> (size))
		return false;
	memcpy (buffer, text, strlen (text) + 1);
	return true;
}

CFIndex
CFStringGetLength (CFStringRef str)
{
	id s = reinterpret_cast<id> (const_cast<__CFString *> (str));
	// Counts UTF-16 units, not bytes; null or an object of another class gives 0.
	return (s != nil && is_kind (s, cls_NSString ())) ? static_cast<CFIndex> (as_string (s)->units) : 0;
}

} // extern "C"

// The description used by NSLog's "%@": a malloc'd text.
char *
standin::describe_object (void *object)
{
	std::string t;
	describe_into (t, static_cast<id> (object), 0);
	// Copied because t ends with this function; the caller must free the result.
	return strdup (t.c_str ());
}
