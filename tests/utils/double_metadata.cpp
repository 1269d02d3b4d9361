// Test doubles: type system, image and debug names.
#include "double_metadata.h"

#include <cstring>

namespace doubles {
// Calls to orva_string_new that may still succeed: -1 sets no limit, 0 makes each call return
// null. With 1 the first call succeeds and lowers it to 0, and the second fails.
int string_new_successes_left = -1;
bool type_full_name_fails = false;
bool class_full_name_fails = false;
bool exceptions_fail = false;
// Owns the exceptions handed out as plain pointers. Each is allocated separately, so the pointers
// stay valid as the vector grows, until reset.
std::vector<std::unique_ptr<FakeException>> exceptions;
std::vector<std::unique_ptr<FakeString>> strings;
FakeException *raised = nullptr;
// A test must fill this with sigsetjmp before running code that may raise, in a frame that is
// still active then.
sigjmp_buf raise_jump;
int method_full_name_calls = 0;

// Undoes the &e->exc that the factories return, which works only with exc at the very start of
// FakeException.
FakeException *
fake (OrvaException *exc)
{
	return reinterpret_cast<FakeException *> (exc);
}

std::string
text (OrvaString *s)
{
	return s ? reinterpret_cast<FakeString *> (s)->text : std::string ("<null>");
}

// A message object set on the exception takes precedence over the text given when it was created.
std::string
message (FakeException *e)
{
	if (e->exc.message)
		return text (e->exc.message);
	return e->has_msg ? e->msg : std::string ();
}

// Frees the fake exceptions and strings, so pointers from an earlier test must not be used
// afterwards. The loader error is per thread, so only the calling thread's is cleared.
void
reset ()
{
	string_new_successes_left = -1;
	type_full_name_fails = false;
	class_full_name_fails = false;
	exceptions_fail = false;
	exceptions.clear ();
	strings.clear ();
	raised = nullptr;
	method_full_name_calls = 0;
	orva_loader_clear_error ();
}

static FakeException *
make (const char *ns, const char *name, const char *how)
{
	if (exceptions_fail)
		return nullptr;
	exceptions.push_back (std::make_unique<FakeException> ());
	FakeException *e = exceptions.back ().get ();
	e->name_space = ns;
	e->name = name;
	e->how = how;
	return e;
}
} // namespace doubles

using namespace doubles;

extern "C" {

// A marker address that is only compared: orva_string_new aborts on a different domain.
static OrvaDomain *const the_domain = reinterpret_cast<OrvaDomain *> (0x1234);
static _OrvaImage corlib = { "mscorlib" };

OrvaDomain *
orva_domain_get (void)
{
	return the_domain;
}

OrvaImage *
orva_get_corlib (void)
{
	return &corlib;
}

OrvaString *
orva_string_new (OrvaDomain *domain, const char *text)
{
	if (domain != the_domain)
		abort ();
	if (string_new_successes_left == 0)
		return nullptr;
	if (string_new_successes_left > 0)
		--string_new_successes_left;
	strings.push_back (std::make_unique<FakeString> ());
	strings.back ()->text = text;
	return reinterpret_cast<OrvaString *> (strings.back ().get ());
}

const char *
orva_class_get_name (OrvaClass *klass)
{
	return klass->name;
}

OrvaImage *
orva_class_get_image (OrvaClass *klass)
{
	return klass->image;
}

OrvaType *
orva_class_get_type (OrvaClass *klass)
{
	return &klass->type;
}

OrvaClass *
orva_method_get_class (OrvaMethod *method)
{
	return method->klass;
}

char *
orva_type_get_full_name (OrvaClass *klass)
{
	return class_full_name_fails ? nullptr : strdup (klass->full_name);
}

const char *
orva_image_get_name (OrvaImage *image)
{
	return image->assembly_name;
}

char *
orva_type_full_name (OrvaType *type)
{
	return type_full_name_fails ? nullptr : strdup (type->full_name);
}

char *
orva_method_full_name (OrvaMethod *method, gboolean signature)
{
	++method_full_name_calls;
	return strdup ((std::string (method->full_name) + (signature ? " (int)" : "")).c_str ());
}

OrvaException *
orva_exception_from_name_msg (OrvaImage *image, const char *name_space, const char *name,
        const char *msg)
{
	if (image != &corlib)
		abort ();
	FakeException *e = make (name_space, name, "msg");
	if (!e)
		return nullptr;
	if (msg) {
		e->has_msg = true;
		e->msg = msg;
	}
	return &e->exc;
}

OrvaException *
orva_exception_from_name_two_strings (OrvaImage *image, const char *name_space, const char *name,
        OrvaString *a1, OrvaString *a2)
{
	if (image != &corlib)
		abort ();
	FakeException *e = make (name_space, name, "two");
	if (!e)
		return nullptr;
	// text turns a null into a placeholder, so these flags are what tells a null argument from a
	// string with that same text.
	e->has_a1 = a1 != nullptr;
	e->has_a2 = a2 != nullptr;
	e->a1 = text (a1);
	e->a2 = text (a2);
	return &e->exc;
}

OrvaException *
orva_get_exception_argument (const char *arg, const char *msg)
{
	FakeException *e = make ("System", "ArgumentException", "argument");
	if (!e)
		return nullptr;
	e->a1 = arg ? arg : "<null>";
	e->has_msg = msg != nullptr;
	e->msg = msg ? msg : "";
	return &e->exc;
}

OrvaException *
orva_get_exception_out_of_memory (void)
{
	FakeException *e = make ("System", "OutOfMemoryException", "oom");
	return e ? &e->exc : nullptr;
}

// Does not come back to its caller. The jump abandons the frames in between, so the exception is
// stored in raised first for the test to inspect.
void
orva_raise_exception (OrvaException *ex)
{
	raised = fake (ex);
	siglongjmp (raise_jump, 1);
}

} // extern "C"
