// Test doubles for the type system, image and loader-error services the error records use. They
// record each call so the tests can check what was asked for. The collector's write barrier is
// the real one: a message lands in the exception record itself.
#pragma once

#include <csetjmp>
#include <memory>
#include <string>
#include <vector>

#include <metadata/gc/gc-services.h>
#include <metadata/loader/image-name.h>
#include <metadata/loader/loader-error.h>
#include <metadata/runtime/object-internals.h>
#include <metadata/types/method-info.h>

struct _OrvaImage {
	const char *assembly_name;
};
struct _OrvaType {
	const char *full_name;
};
struct _OrvaClass {
	const char *name;
	OrvaImage *image;
	OrvaType type;
	const char *full_name; // orva_type_get_full_name
};
struct _OrvaMethod {
	OrvaClass *klass;
	const char *full_name;
};
// A managed string of the doubles: the object header, then the text.
struct FakeString {
	OrvaObject object;
	std::string text;
};

struct FakeException {
	OrvaException exc; // first, so an OrvaException pointer is the record
	std::string name_space, name;
	std::string how; // "msg", "two", "argument", "oom"
	std::string msg; // given to the constructor
	bool has_msg = false;
	std::string a1, a2;
	bool has_a1 = false, has_a2 = false;
};

namespace doubles {
// Calls to orva_string_new that succeed before the next one fails; -1: never fail.
extern int string_new_successes_left;
extern bool type_full_name_fails;
extern bool class_full_name_fails;
// Every exception constructor answers NULL.
extern bool exceptions_fail;
extern std::vector<std::unique_ptr<FakeException>> exceptions;
extern std::vector<std::unique_ptr<FakeString>> strings;
extern FakeException *raised;
extern sigjmp_buf raise_jump;
extern int method_full_name_calls;

FakeException *fake (OrvaException *exc);
std::string text (OrvaString *s);
// The exception's message: the string stored in its record, else the constructor's text.
std::string message (FakeException *e);
void reset ();
// Makes a pending loader error of any kind (the public setters record only five kinds).
OrvaLoaderError *inject_loader_error (guint8 kind);
} // namespace doubles
