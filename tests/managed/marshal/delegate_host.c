/* Runs the callback program through the driver and exports what it checks of the runtime itself
 * (the program binds to these through "__Internal"): the release of a delegate's native pointer,
 * the native code of VTableFixup slots, called from C, and what a thread that called back leaves
 * behind when it exits. */
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stddef.h>
#include <string.h>
#include <sys/mman.h>

#include "corlib-layouts.h"

int orva_main (int argc, char *argv []);
void *orva_ftnptr_to_delegate (void *klass, void *ftn);
void orva_delegate_free_ftnptr (void *delegate);
void *orva_marshal_get_vtfixup_ftnptr (void *image, uint32_t token, uint16_t type);
void *orva_image_loaded (const char *name);
void *orva_class_from_name (void *image, const char *name_space, const char *name);
void *orva_object_new (void *domain, void *klass);
void *orva_domain_get (void);
void *orva_get_corlib (void);
void *orva_get_method (void *image, uint32_t token, void *klass);
void *orva_compile_method (void *method);
void orva_delegate_ctor_with_method (void *delegate, void *target, void *addr, void *method);
void *orva_runtime_delegate_invoke (void *delegate, void **params, void **exc);
void *orva_runtime_invoke (void *method, void *obj, void **params, void **exc);
void *orva_object_unbox (void *obj);
void *orva_object_isinst (void *obj, void *klass);
void *orva_thread_internal_current (void);
void orva_thread_cleanup_record (void *thread);

/* Method tokens of the fixture (DelegateTypes.il, in its order). */
enum {
	SHAPE_AREA = 0x06000009,
	SHAPE_TWICE = 0x0600000A,
	LOOSE_NOTHIS = 0x06000011,
	LOOSE_CALLOPEN = 0x06000012
};

#ifdef ORVA_ASAN
const char *
__asan_default_options (void)
{
	return "detect_leaks=0";
}
#endif

/* Releases the delegate behind a pointer the table knows, twice: 1 when the first release
 * cleared the delegate's pointer and the second found nothing to free. */
int
host_release (void *ftn)
{
	void *d = orva_ftnptr_to_delegate (NULL, ftn);
	if (!d)
		return 0;
	void **slot = (void **) ((char *) d + ORVA_LAYOUT_System_Delegate_native_ftnptr);
	orva_delegate_free_ftnptr (d);
	if (*slot)
		return 0;
	orva_delegate_free_ftnptr (d);
	return *slot == NULL;
}

/* Fixup slots of the fixture's methods: 0 when all answer as expected, else the failed step. */
int
host_vtfixup (void)
{
	void *image = orva_image_loaded ("DelegateTypes");
	if (!image)
		return 1;
	enum {
		FROM_UNMANAGED = 0x04,
		CALL_MOST_DERIVED = 0x10
	};
	int (*twice) (int) = (int (*) (int)) orva_marshal_get_vtfixup_ftnptr (image, SHAPE_TWICE, FROM_UNMANAGED);
	if (!twice || twice (21) != 42)
		return 2;
	void *square = orva_object_new (orva_domain_get (), orva_class_from_name (image, "", "Square"));
	int (*derived) (void *, int) = (int (*) (void *, int)) orva_marshal_get_vtfixup_ftnptr (image, SHAPE_AREA, CALL_MOST_DERIVED);
	if (!derived || derived (square, 5) != 25)
		return 3;
	int (*direct) (void *, int) = (int (*) (void *, int)) orva_marshal_get_vtfixup_ftnptr (image, SHAPE_AREA, 0);
	if (!direct || direct (square, 5) != 5)
		return 4;
	return 0;
}

static int
int_result (void *boxed)
{
	return boxed ? *(int *) orva_object_unbox (boxed) : -12345;
}

/* Delegate forms built here: 0 when each calls the right method, else the failed step. */
int
host_delegate_forms (void)
{
	void *image = orva_image_loaded ("DelegateTypes");
	if (!image)
		return 1;
	void *domain = orva_domain_get ();
	void *exc = NULL;

	/* an instance method closed over null runs with a null receiver */
	void *closed = orva_object_new (domain, orva_class_from_name (image, "", "IntOp"));
	void *nothis = orva_get_method (image, LOOSE_NOTHIS, NULL);
	orva_delegate_ctor_with_method (closed, NULL, orva_compile_method (nothis), nothis);
	int five = 5;
	void *args1 [1] = { &five };
	if (int_result (orva_runtime_delegate_invoke (closed, args1, &exc)) != 1005 || exc)
		return 2;

	/* an open-instance delegate over a virtual method dispatches on its first argument; called
	 * from managed code, which keeps the invoke wrapper the first call picks */
	void *open = orva_object_new (domain, orva_class_from_name (image, "", "OpenOp"));
	void *area = orva_get_method (image, SHAPE_AREA, NULL);
	orva_delegate_ctor_with_method (open, NULL, orva_compile_method (area), area);
	void *square = orva_object_new (domain, orva_class_from_name (image, "", "Square"));
	void *call_open = orva_get_method (image, LOOSE_CALLOPEN, NULL);
	void *args3 [3] = { open, square, &five };
	for (int i = 0; i < 2; i++)
		if (int_result (orva_runtime_invoke (call_open, NULL, args3, &exc)) != 25 || exc)
			return 3;

	/* that wrapper met with a target refuses: NotImplementedException, empty message */
	*(void **) ((char *) open + ORVA_LAYOUT_System_Delegate_m_target) = square;
	orva_runtime_invoke (call_open, NULL, args3, &exc);
	if (!exc || !orva_object_isinst (exc, orva_class_from_name (orva_get_corlib (), "System", "NotImplementedException")))
		return 4;
	void *msg = *(void **) ((char *) exc + ORVA_LAYOUT_System_Exception_message);
	if (!msg || *(int32_t *) ((char *) msg + ORVA_LAYOUT_System_String_length) != 0)
		return 5;
	return 0;
}

/* A thread the runtime has never seen calls back once and exits. */
typedef struct {
	int (*f) (int);
	int result;
	stack_t alt;
	void *record;
} ExitJob;

static void *
exit_job_main (void *p)
{
	ExitJob *job = p;
	job->result = job->f (4);
	sigaltstack (NULL, &job->alt);
	job->record = orva_thread_internal_current ();
	return NULL;
}

/* The signal stack the runtime gave an attached thread is the thread's own: gone with the
 * thread, and the later clean-up of its record (on this thread, as at shutdown) neither unmaps
 * what now lies at that address nor touches this thread's own signal stack. 0 when so, else
 * the failed step. */
int
host_exited_thread_stack (int (*f) (int))
{
	ExitJob job;
	memset (&job, 0, sizeof (job));
	job.f = f;
	pthread_t t;
	if (pthread_create (&t, NULL, exit_job_main, &job) || pthread_join (t, NULL))
		return 1;
	if (job.result != 5 || !job.record || (job.alt.ss_flags & SS_DISABLE) || !job.alt.ss_sp)
		return 2;

	/* Free once the thread is gone: a new mapping fits exactly there. */
	char *probe = mmap (job.alt.ss_sp, job.alt.ss_size, PROT_READ | PROT_WRITE,
	        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
	if (probe != job.alt.ss_sp) {
		if (probe != MAP_FAILED)
			munmap (probe, job.alt.ss_size);
		return 3;
	}
	memset (probe, 0x5a, job.alt.ss_size);

	stack_t before, after;
	sigaltstack (NULL, &before);
	orva_thread_cleanup_record (job.record);
	sigaltstack (NULL, &after);

	/* Still ours when nothing new can be placed there (the emulator reserves freed ranges, so
	 * only its own mapping calls tell). */
	int step = 0;
	void *again = mmap (probe, job.alt.ss_size, PROT_READ | PROT_WRITE,
	        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
	if (again != MAP_FAILED) {
		if (again != probe)
			munmap (again, job.alt.ss_size);
		step = 4;
	} else if (probe [0] != 0x5a || probe [job.alt.ss_size - 1] != 0x5a)
		step = 4;
	else if (before.ss_sp != after.ss_sp || before.ss_size != after.ss_size || before.ss_flags != after.ss_flags)
		step = 5;
	munmap (probe, job.alt.ss_size);
	return step;
}

int
main (int argc, char *argv [])
{
	return orva_main (argc, argv);
}
