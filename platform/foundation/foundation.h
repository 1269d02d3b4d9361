/*
 * foundation.h: the Foundation, CoreFoundation, UIKit and libdispatch calls the launcher uses,
 * stood in for by classes on the stand-in's Objective-C runtime (objc/runtime.h). Written for
 * this project; only the names follow the platform's API.
 *
 * Classes and what they answer (instance side unless marked "+"):
 *   NSString      +stringWithUTF8String: -initWithUTF8String: +stringWithCharacters:length:
 *                 UTF8String length (UTF-16 units) characterAtIndex: isEqual: isEqualToString:
 *                 hash description copy
 *   NSArray       +array +arrayWithObjects:count: -initWithObjects:count: count objectAtIndex:
 *                 (NSRangeException past the end) isEqual: description; elements are retained
 *   NSMutableArray +arrayWithCapacity: addObject: removeAllObjects
 *   NSDictionary  +dictionaryWithContentsOfFile: -initWithContentsOfFile:
 *                 +dictionaryWithObjects:forKeys:count: count objectForKey: allKeys isEqual:
 *   NSNumber      +numberWithBool: +numberWithInt: +numberWithInteger: +numberWithLongLong:
 *                 +numberWithDouble: boolValue intValue integerValue longLongValue doubleValue
 *                 stringValue isEqual: hash description
 *   NSData        +dataWithBytes:length: bytes length isEqual:
 *   NSDate        +dateWithTimeIntervalSinceReferenceDate: timeIntervalSinceReferenceDate
 *                 timeIntervalSince1970 isEqual:
 *   NSBundle      +mainBundle bundlePath pathForResource:ofType:
 *   NSUserDefaults +standardUserDefaults objectForKey: stringForKey: boolForKey: integerForKey:
 *   NSLocale      +currentLocale objectForKey: localeIdentifier
 *   NSTimeZone    +timeZoneWithName: -initWithName: +localTimeZone +knownTimeZoneNames name data
 *   NSThread      +detachNewThreadSelector:toTarget:withObject: -initWithTarget:selector:object:
 *                 start +currentThread +isMainThread isMainThread
 *   NSNotificationCenter +defaultCenter addObserver:selector:name:object: removeObserver:
 *                 postNotificationName:object: ;  NSNotification name object
 * Results of "+" constructors other than init are autoreleased when the thread has a pool.
 */
#ifndef STANDIN_FOUNDATION_H
#define STANDIN_FOUNDATION_H

#include <stdarg.h>
#include <stdint.h>

#include "objc/runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the classes above with the runtime. Every function of this header does it first;
 * call it before looking one of them up by name (objc_getClass) or sending it a message. */
void standin_foundation_init (void);

typedef uint16_t unichar;
typedef double NSTimeInterval;

/* A string constant: one immortal NSString per distinct text, so that equal literals are the
 * same object. */
id standin_string_constant (const char *utf8);
#define STANDIN_STR(text) standin_string_constant ("" text "")

extern id NSRangeException;
extern id NSLocaleIdentifier;
extern id NSLocaleLanguageCode;
extern id NSLocaleCountryCode;
extern id UIApplicationDidReceiveMemoryWarningNotification;

/* Writes one line to standard error: a "name[pid] " prefix, the message, and "\n" when the
 * message has none; printf conversions plus "%@" (description of an object) and "%S"/"%C"
 * (UTF-16); NULL and nil print "(null)". One write per line, at the time of the call. */
void NSLog (id format, ...);
void NSLogv (id format, va_list args);

/* Posts UIApplicationDidReceiveMemoryWarningNotification (object nil) on the calling thread. */
void standin_post_memory_warning (void);

/* ---- CoreFoundation: the same objects under CF names ---- */

typedef const void *CFTypeRef;
typedef const struct __CFString *CFStringRef;
typedef const struct __CFDictionary *CFDictionaryRef;
typedef struct __CFDictionary *CFMutableDictionaryRef;
typedef const struct __CFLocale *CFLocaleRef;
typedef struct __CFRunLoop *CFRunLoopRef;
typedef const struct __CFAllocator *CFAllocatorRef;
typedef long CFIndex;
typedef uint32_t CFStringEncoding;
typedef double CFTimeInterval;
typedef unsigned char Boolean;

#define kCFAllocatorDefault ((CFAllocatorRef) 0)
enum { kCFStringEncodingUTF8 = 0x08000100 };
enum {
	kCFRunLoopRunFinished = 1,
	kCFRunLoopRunStopped = 2,
	kCFRunLoopRunTimedOut = 3,
	kCFRunLoopRunHandledSource = 4
};

CFTypeRef CFRetain (CFTypeRef cf);
void CFRelease (CFTypeRef cf);

CFStringRef CFStringCreateWithCString (CFAllocatorRef alloc, const char *text,
        CFStringEncoding encoding);
/* The UTF-8 text for kCFStringEncodingUTF8, NULL for other encodings. */
const char *CFStringGetCStringPtr (CFStringRef str, CFStringEncoding encoding);
Boolean CFStringGetCString (CFStringRef str, char *buffer, CFIndex size, CFStringEncoding encoding);
CFIndex CFStringGetLength (CFStringRef str);

/* Only NULL key and value callbacks: keys and values are raw pointers, compared and hashed by
 * address, never retained. Other callbacks are refused (NULL result). */
typedef struct CFDictionaryKeyCallBacks CFDictionaryKeyCallBacks;
typedef struct CFDictionaryValueCallBacks CFDictionaryValueCallBacks;
CFMutableDictionaryRef CFDictionaryCreateMutable (CFAllocatorRef alloc, CFIndex capacity,
        const CFDictionaryKeyCallBacks *keyCallBacks,
        const CFDictionaryValueCallBacks *valueCallBacks);
void CFDictionarySetValue (CFMutableDictionaryRef dict, const void *key, const void *value);
const void *CFDictionaryGetValue (CFDictionaryRef dict, const void *key);
void CFDictionaryRemoveValue (CFMutableDictionaryRef dict, const void *key);
CFIndex CFDictionaryGetCount (CFDictionaryRef dict);

extern const CFStringRef kCFLocaleIdentifier;
extern const CFStringRef kCFLocaleLanguageCode;
extern const CFStringRef kCFLocaleCountryCode;
/* Owned by the caller (CFRelease). */
CFLocaleRef CFLocaleCopyCurrent (void);
CFStringRef CFLocaleGetIdentifier (CFLocaleRef locale);
CFTypeRef CFLocaleGetValue (CFLocaleRef locale, CFStringRef key);

/* ---- The main run loop and the main dispatch queue ---- */

extern const CFStringRef kCFRunLoopDefaultMode;
extern const CFStringRef kCFRunLoopCommonModes;
CFRunLoopRef CFRunLoopGetMain (void);
CFRunLoopRef CFRunLoopGetCurrent (void);
/* On the main thread: runs main-queue work and due timers in order until the time is up, the
 * loop is stopped, or (returnAfterSourceHandled) one piece of work ran. Elsewhere: returns
 * kCFRunLoopRunFinished at once (no other thread has sources here). */
int32_t CFRunLoopRunInMode (CFStringRef mode, CFTimeInterval seconds,
        Boolean returnAfterSourceHandled);
void CFRunLoopRun (void);
void CFRunLoopStop (CFRunLoopRef loop);

typedef struct standin_dispatch_queue *dispatch_queue_t;
typedef void (*dispatch_function_t) (void *context);
dispatch_queue_t dispatch_get_main_queue (void);
/* The main queue's work runs on the main thread, in order, while its run loop turns. */
void dispatch_async_f (dispatch_queue_t queue, void *context, dispatch_function_t work);

#ifdef __cplusplus
}
#endif

#endif /* STANDIN_FOUNDATION_H */
