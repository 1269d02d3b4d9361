/* The native side of the callback programs: C code that calls managed delegates through the
 * pointers it is given (checking its own stack pointer across each call), and C functions that
 * managed code calls as delegates. */
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>

#define STDCALL __attribute__ ((stdcall))

typedef struct {
	int a;
} SI;
typedef struct {
	double d;
} SD;
typedef struct {
	int a, b, c;
} S3;

static inline uintptr_t
stack_pointer (void)
{
	uintptr_t sp;
	__asm__ volatile("mov %%esp, %0"
	                 : "=r"(sp));
	return sp;
}

/* Sorts n pseudo-random ints with the comparer; 1 when the result is ascending. */
int
dt_qsort (int n, int (*cmp) (const void *, const void *))
{
	int *a = malloc (n * sizeof (int));
	unsigned x = 12345;
	for (int i = 0; i < n; i++) {
		x = x * 1103515245u + 12345u;
		a [i] = (int) (x >> 8) - (1 << 22);
	}
	qsort (a, n, sizeof (int), cmp);
	int ok = 1;
	for (int i = 1; i < n; i++)
		if (a [i - 1] > a [i])
			ok = 0;
	free (a);
	return ok;
}

/* Calls a callee-pops function n times; the sum of results, or -1 when ESP moved. */
int
dt_call_stdcall (int (STDCALL *f) (int, int), int n)
{
	int sum = 0;
	uintptr_t before = stack_pointer ();
	for (int i = 0; i < n; i++)
		sum += f (i, 1);
	return stack_pointer () == before ? sum : -1;
}

int
dt_call_cdecl (int (*f) (int, int), int n)
{
	int sum = 0;
	uintptr_t before = stack_pointer ();
	for (int i = 0; i < n; i++)
		sum += f (i, 1);
	return stack_pointer () == before ? sum : -1;
}

/* Structure results: exact values, EAX holding the buffer, ESP unchanged, over n calls. */
static int eax_matches;

#define STRUCT_CALLER(name, T, check) \
	int name (T (*f) (int), int n) \
	{ \
		uintptr_t before = stack_pointer (); \
		for (int i = 0; i < n; i++) { \
			T r = f (i); \
			if (!(check)) \
				return 0; \
		} \
		return stack_pointer () == before; \
	}
STRUCT_CALLER (dt_call_si, SI, r.a == i * 3)
STRUCT_CALLER (dt_call_sd, SD, r.d == i * 0.5)
STRUCT_CALLER (dt_call_s3, S3, r.a == i && r.b == i + 1 && r.c == -i)

/* One structure call by hand, to see the buffer's address come back in EAX. */
int
dt_s3_eax (S3 (*f) (int))
{
	S3 buf;
	void *eax;
	__asm__ volatile("sub $12, %%esp\n\t"
	                 "movl $7, 4(%%esp)\n\t"
	                 "mov %2, (%%esp)\n\t"
	                 "call *%1\n\t"
	                 "add $8, %%esp\n\t"
	                 : "=a"(eax)
	                 : "r"(f), "r"(&buf)
	                 : "ecx", "edx", "memory");
	eax_matches = eax == &buf && buf.a == 7 && buf.b == 8 && buf.c == -7;
	return eax_matches;
}

/* A thread the runtime has never seen runs the callback n times. */
typedef struct {
	int (*f) (int);
	int n;
	int sum;
} ThreadJob;

static void *
thread_main (void *p)
{
	ThreadJob *job = p;
	for (int i = 0; i < job->n; i++)
		job->sum += job->f (i);
	return NULL;
}

int
dt_call_on_thread (int (*f) (int), int n)
{
	ThreadJob job = { f, n, 0 };
	pthread_t t;
	if (pthread_create (&t, NULL, thread_main, &job))
		return -1;
	pthread_join (t, NULL);
	return job.sum;
}

/* Functions managed code calls through delegates. */
int
dt_add (int a, int b)
{
	return a + b;
}
int STDCALL
dt_std_sub (int a, int b)
{
	return a - b;
}
void *
dt_get_add (void)
{
	return (void *) dt_add;
}
void *
dt_get_std_sub (void)
{
	return (void *) dt_std_sub;
}
int
dt_call_ptr (int (*f) (int, int), int a, int b)
{
	return f (a, b);
}
