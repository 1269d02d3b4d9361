/* The native side of the callback conversion program: C code that hands strings, arrays,
 * structures and classes with layout to managed callbacks and checks what comes back. Every
 * function returns 1 when all its checks held (or a value the program checks). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <uchar.h>

static inline uintptr_t
stack_pointer (void)
{
	uintptr_t sp;
	__asm__ volatile("mov %%esp, %0"
	                 : "=r"(sp));
	return sp;
}

static size_t
u16len (const char16_t *s)
{
	size_t n = 0;
	while (s [n])
		n++;
	return n;
}

static int
u16eq (const char16_t *a, const char16_t *b)
{
	return a && b && u16len (a) == u16len (b) && !memcmp (a, b, u16len (a) * 2);
}

/* ---- strings ---- */

static const char utf8_text [] = "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"; /* é € U+1F600 */

int
cc_lpstr (int (*f) (const char *))
{
	return f (utf8_text) + 2 * f (NULL);
}

int
cc_lpwstr (int (*f) (const char16_t *))
{
	return f (u"h\u00e9llo w\u20acrld");
}

/* Returned strings belong to C: n calls, each result checked and freed. */
int
cc_str_ret (char *(*f) (int), int n)
{
	char want [32];
	for (int i = 0; i < n; i++) {
		char *s = f (i);
		int len = 0;
		int v = i;
		char digits [16];
		do {
			digits [len++] = (char) ('0' + v % 10);
			v /= 10;
		} while (v);
		want [0] = 'v';
		for (int k = 0; k < len; k++)
			want [1 + k] = digits [len - 1 - k];
		want [1 + len] = 0;
		int ok = s && !strcmp (s, want);
		free (s);
		if (!ok)
			return 0;
	}
	return f (-1) == NULL;
}

int
cc_wstr_ret (char16_t *(*f) (int), int n)
{
	for (int i = 0; i < n; i++) {
		char16_t *s = f (i);
		int ok = s && u16len (s) == (size_t) (i % 7) && (i % 7 == 0 || s [0] == u'\u20ac');
		free (s);
		if (!ok)
			return 0;
	}
	return 1;
}

/* A by-reference string: the callback's new string is C's to free. */
int
cc_str_ref (void (*f) (char **))
{
	char *old = strdup ("in");
	char *s = old;
	f (&s);
	int ok = s != old && s && !strcmp (s, "in-out");
	free (s);
	free (old);
	char *none = NULL;
	f (&none);
	ok = ok && none && !strcmp (none, "-out");
	free (none);
	return ok;
}

int
cc_wstr_ref (void (*f) (char16_t **))
{
	char16_t *s = (char16_t *) u"in";
	f (&s);
	int ok = u16eq (s, u"in-\u20ac");
	free (s);
	return ok;
}

int
cc_out_int (void (*f) (int *))
{
	int x = -1;
	f (&x);
	return x == 42;
}

/* A StringBuilder parameter sees the native text. */
int
cc_builder (int (*f) (const char *))
{
	return f ("hello \xc3\xa9");
}

/* ---- arrays ---- */

int
cc_int_array_in (int (*f) (const int *, int))
{
	int a [5] = { 3, 1, 4, 1, 5 };
	return f (a, 5) == 14 && f (NULL, 0) == -1;
}

int
cc_int_array_out (void (*f) (int *, short))
{
	int a [7];
	for (int i = 0; i < 7; i++)
		a [i] = -1;
	f (a, 6);
	for (int i = 0; i < 6; i++)
		if (a [i] != i * i)
			return 0;
	return a [6] == -1;
}

int
cc_str_array_in (int (*f) (const char **))
{
	const char *a [3] = { "ab", NULL, "\xe2\x82\xac" };
	return f (a);
}

/* An [Out] string array: the callback's strings are C's to free. */
int
cc_str_array_out (void (*f) (char **, int))
{
	char *a [3] = { NULL, NULL, NULL };
	f (a, 3);
	int ok = a [0] && !strcmp (a [0], "s0") && a [1] && !strcmp (a [1], "s1") && a [2] && !strcmp (a [2], "s2");
	for (int i = 0; i < 3; i++)
		free (a [i]);
	return ok;
}

/* A returned string array: NULL-terminated, every block C's. */
int
cc_str_array_ret (char **(*f) (int) )
{
	char **a = f (3);
	int ok = a && a [0] && !strcmp (a [0], "r0") && a [1] == NULL && a [2] && !strcmp (a [2], "r2") && a [3] == NULL;
	if (a) {
		free (a [0]);
		free (a [2]);
	}
	free (a);
	return ok && f (-1) == NULL;
}

/* Calls a callback with two words of zeros; used for the declarations that throw. */
int
cc_call2 (int (*f) (void *, int))
{
	return f (NULL, 0);
}

int
cc_call2_ptr (int (*f) (void *, int))
{
	int a [4] = { 1, 2, 3, 4 };
	return f (a, 4);
}

/* ---- structures and classes with layout ---- */

typedef struct {
	int a;
	short b;
} Inner;

typedef struct {
	int flag; /* bool */
	char *name; /* LPStr */
	Inner inner;
	char tag [8]; /* ByValTStr, SizeConst 8 */
	int vals [4]; /* ByValArray, SizeConst 4 */
	char16_t *wide; /* LPWStr */
} NB;

static void
nb_fill (NB *nb, char *name)
{
	memset (nb, 0x5a, sizeof (*nb));
	nb->flag = 1;
	nb->name = name;
	nb->inner.a = 7;
	nb->inner.b = -3;
	strcpy (nb->tag, "tagtag");
	for (int i = 0; i < 4; i++)
		nb->vals [i] = i + 1;
	nb->wide = (char16_t *) u"w\u00e9";
}

static int
nb_changed (const NB *nb)
{
	return nb->flag == 0 && nb->name && !strcmp (nb->name, "changed") && nb->inner.a == 99 && nb->inner.b == 5 &&
	        !strcmp (nb->tag, "zz") && nb->vals [0] == 9 && nb->vals [1] == 8 && nb->vals [2] == 7 && nb->vals [3] == 6 &&
	        u16eq (nb->wide, u"W");
}

int
cc_nb_size (void)
{
	return (int) sizeof (NB);
}

int
cc_struct_in (int (*f) (NB))
{
	NB nb;
	char name [] = "n\xc3\xa9";
	nb_fill (&nb, name);
	uintptr_t before = stack_pointer ();
	int r = f (nb);
	return stack_pointer () == before ? r : -1;
}

int
cc_struct_ref (void (*f) (NB *))
{
	NB nb;
	char name [] = "old";
	nb_fill (&nb, name);
	f (&nb);
	int ok = nb_changed (&nb) && nb.name != name;
	free (nb.name);
	free (nb.wide);
	return ok;
}

/* n results; each checked and its strings freed; ESP unchanged. */
int
cc_struct_ret (NB (*f) (int), int n)
{
	uintptr_t before = stack_pointer ();
	for (int i = 0; i < n; i++) {
		NB nb = f (i);
		int ok = nb_changed (&nb);
		free (nb.name);
		free (nb.wide);
		if (!ok)
			return 0;
	}
	return stack_pointer () == before;
}

typedef struct {
	int b; /* bool */
	int i;
} BI;

int
cc_bi_ret (BI (*f) (int), int n)
{
	uintptr_t before = stack_pointer ();
	for (int i = 0; i < n; i++) {
		BI r = f (i);
		if (r.b != (i & 1) || r.i != i * 5)
			return 0;
	}
	return stack_pointer () == before;
}

/* The hidden result pointer comes back in EAX. */
int
cc_bi_eax (BI (*f) (int))
{
	BI buf = { -1, -1 };
	void *eax;
	__asm__ volatile("sub $12, %%esp\n\t"
	                 "movl $3, 4(%%esp)\n\t"
	                 "mov %2, (%%esp)\n\t"
	                 "call *%1\n\t"
	                 "add $8, %%esp\n\t"
	                 : "=a"(eax)
	                 : "r"(f), "r"(&buf)
	                 : "ecx", "edx", "memory");
	return eax == &buf && buf.b == 1 && buf.i == 15;
}

typedef struct {
	int x;
	char *s;
} NC;

/* A class by value: the callback reads it and, being [In, Out], writes it back. */
int
cc_class_inout (int (*f) (NC *))
{
	char s [] = "class";
	NC c = { 11, s };
	int r = f (&c);
	int ok = r == 1 && c.x == 12 && c.s && !strcmp (c.s, "class!");
	if (c.s != s)
		free (c.s);
	return ok && f (NULL) == 2;
}

/* A class by reference: the callback's replacement is a block C frees. */
int
cc_class_ref (void (*f) (NC **))
{
	char s [] = "first";
	NC c = { 1, s };
	NC *p = &c;
	f (&p);
	int ok = p && p != &c && p->x == 2 && p->s && !strcmp (p->s, "first+");
	if (p && p != &c) {
		free (p->s);
		free (p);
	}
	return ok;
}

int
cc_class_ret (NC *(*f) (int) )
{
	NC *p = f (4);
	int ok = p && p->x == 4 && p->s && !strcmp (p->s, "ret4");
	if (p) {
		free (p->s);
		free (p);
	}
	return ok && f (-1) == NULL;
}

/* ---- a thread with a small stack ---- */

#include <pthread.h>

typedef struct {
	int (*f) (int);
	int result;
} SmallJob;

static void *
small_main (void *p)
{
	SmallJob *job = p;
	job->result = job->f (200000);
	return NULL;
}

/* Runs the callback on a thread of 512 KiB of stack: native copies of big arrays made there
 * must not come from the stack. */
int
cc_on_small_stack (int (*f) (int))
{
	SmallJob job = { f, -1 };
	pthread_attr_t attr;
	pthread_t t;
	pthread_attr_init (&attr);
	pthread_attr_setstacksize (&attr, 512 * 1024);
	int err = pthread_create (&t, &attr, small_main, &job);
	pthread_attr_destroy (&attr);
	if (err)
		return -2;
	pthread_join (t, NULL);
	return job.result;
}

/* The number of strings before the terminating NULL, and their total length. */
int
cc_count_strings (char **a)
{
	int n = 0, len = 0;
	while (a [n])
		len += (int) strlen (a [n++]);
	return n == len ? n : -1;
}
