/* The shared native-function wrapper of a delegate class, compiled and run: a delegate whose
 * target is a boxed C function pointer and whose method is that wrapper calls the function. */
#include <stdint.h>

void *orva_marshal_get_native_func_wrapper_aot (void *klass);
void *orva_image_loaded (const char *name);
void *orva_class_from_name (void *image, const char *name_space, const char *name);
void *orva_object_new (void *domain, void *klass);
void *orva_domain_get (void);
void *orva_get_corlib (void);
void *orva_compile_method (void *method);
void orva_delegate_ctor_with_method (void *delegate, void *target, void *addr, void *method);
void *orva_runtime_delegate_invoke (void *delegate, void **params, void **exc);
void *orva_value_box (void *domain, void *klass, void *value);
void *orva_object_unbox (void *obj);
void *orva_string_new (void *domain, const char *text);

static int
aot_mul_add (int a, int b)
{
	return a * 10 + b;
}

/* The length of the UTF-16 text, times 100, plus the flag. */
static int
aot_text (const uint16_t *s, int8_t flag)
{
	int n = 0;
	while (s && s [n])
		n++;
	return n * 100 + flag;
}

static void *
delegate_over (void *klass, void *fn)
{
	void *domain = orva_domain_get ();
	void *wrapper = orva_marshal_get_native_func_wrapper_aot (klass);
	if (!wrapper || wrapper != orva_marshal_get_native_func_wrapper_aot (klass))
		return 0;
	void *code = orva_compile_method (wrapper);
	if (!code)
		return 0;
	void *target = orva_value_box (domain, orva_class_from_name (orva_get_corlib (), "System", "IntPtr"), &fn);
	void *d = orva_object_new (domain, klass);
	orva_delegate_ctor_with_method (d, target, code, wrapper);
	return d;
}

static int
int_result (void *boxed)
{
	return boxed ? *(int *) orva_object_unbox (boxed) : -12345;
}

/* 0 when both delegate types call their C function, else the failed step. */
int
host_native_func_aot (void)
{
	void *image = orva_image_loaded ("NativeFuncAot");
	if (!image)
		return 1;
	void *exc = 0;
	void *add = delegate_over (orva_class_from_name (image, "", "AotMulAdd"), (void *) aot_mul_add);
	if (!add)
		return 2;
	int a = 4, b = 2;
	void *args [2] = { &a, &b };
	for (int i = 0; i < 3; i++)
		if (int_result (orva_runtime_delegate_invoke (add, args, &exc)) != 42 || exc)
			return 3;

	/* the conversions read the delegate's arguments, after the target */
	void *text = delegate_over (orva_class_from_name (image, "", "AotText"), (void *) aot_text);
	if (!text)
		return 4;
	int8_t flag = 1;
	void *args2 [2] = { orva_string_new (orva_domain_get (), "hello"), &flag };
	if (int_result (orva_runtime_delegate_invoke (text, args2, &exc)) != 501 || exc)
		return 5;
	return 0;
}

void orva_marshal_use_aot_wrappers (int use);

/* Switches the delegates made from foreign function pointers to the shared wrapper and back. */
void
host_use_aot_wrappers (int use)
{
	orva_marshal_use_aot_wrappers (use);
}

void *
host_mul_add_ptr (void)
{
	return (void *) aot_mul_add;
}
