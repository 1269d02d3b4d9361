/* Reference: COUNT empty work items through a pool of one thread per processor (the managed
 * pool's default minimum): a ring buffer under a mutex, a condition variable for the workers.
 * Usage: reference [COUNT] */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* Passes count items from main through a bounded ring to detached worker threads, then waits until
   all have run. One mutex guards the ring, its indices and finished, and three condition variables
   announce new work, free room and completion. */
typedef void (*item_fn) (void *);

#define RING 65536

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t work = PTHREAD_COND_INITIALIZER;
static pthread_cond_t room = PTHREAD_COND_INITIALIZER;
static pthread_cond_t all_done = PTHREAD_COND_INITIALIZER;
static item_fn ring_fn [RING];
static void *ring_arg [RING];
/* Both only increase and wrap as unsigned: equal means empty, a difference of RING means full.
   RING divides the unsigned range, so the slot index stays continuous across the wrap. */
static unsigned head, tail;
static int count, finished;

static void
item (void *arg)
{
	(void) arg;
	pthread_mutex_lock (&lock);
	if (++finished == count)
		pthread_cond_signal (&all_done);
	pthread_mutex_unlock (&lock);
}

static void *
worker (void *unused)
{
	(void) unused;
	for (;;) {
		pthread_mutex_lock (&lock);
		while (head == tail)
			pthread_cond_wait (&work, &lock);
		item_fn fn = ring_fn [head % RING];
		void *arg = ring_arg [head % RING];
		head++;
		pthread_cond_signal (&room);
		pthread_mutex_unlock (&lock);
		/* The call happens after the unlock because item takes the same lock and would otherwise
		   deadlock. */
		fn (arg);
	}
	return NULL;
}

static void
queue (item_fn fn, void *arg)
{
	pthread_mutex_lock (&lock);
	while (tail - head == RING)
		pthread_cond_wait (&room, &lock);
	ring_fn [tail % RING] = fn;
	ring_arg [tail % RING] = arg;
	tail++;
	pthread_cond_signal (&work);
	pthread_mutex_unlock (&lock);
}

int
main (int argc, char **argv)
{
	count = argc > 1 ? atoi (argv [1]) : 1000000;
	long threads = sysconf (_SC_NPROCESSORS_ONLN);
	if (threads < 1)
		threads = 1;
	for (long i = 0; i < threads; i++) {
		pthread_t t;
		pthread_create (&t, NULL, worker, NULL);
		pthread_detach (t);
	}
	for (int i = 0; i < count; i++)
		queue (item, NULL);
	pthread_mutex_lock (&lock);
	/* The test comes before the wait, since the last item may already have signalled; a count of 0
	   skips the wait. */
	while (finished < count)
		pthread_cond_wait (&all_done, &lock);
	pthread_mutex_unlock (&lock);
	printf ("checksum %d\n", finished);
	return 0;
}
