/* Reference: the same three kinds as Sync.cs with a pthread mutex, a condition variable and
 * __atomic_add_fetch. Usage: reference KIND [N] */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Runs one of three loops chosen by the first argument: four threads contending for a mutex, two
   threads taking turns through a condition variable, or atomic increments on a single thread.
   count is set before any thread starts and then only read, so it needs no lock, while the threads
   change the other shared variables under gate. */
static pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int count;
static unsigned counter;
static int turn;
static int exchanges;

static void *
locker (void *unused)
{
	(void) unused;
	for (int i = 0; i < count; i++) {
		pthread_mutex_lock (&gate);
		/* Every step is the same, so the result depends on the number of steps and not on which
		   thread made them. */
		counter = counter * 3 + 1;
		pthread_mutex_unlock (&gate);
	}
	return NULL;
}

static void *
player (void *arg)
{
	int p = (int) (long) arg;
	pthread_mutex_lock (&gate);
	for (int i = 0; i < count; i++) {
		/* The wait releases gate so the other player can move, and the loop tests turn again
		   because a wait may return without a signal. */
		while (turn != p)
			pthread_cond_wait (&changed, &gate);
		exchanges++;
		turn = 1 - p;
		pthread_cond_signal (&changed);
	}
	pthread_mutex_unlock (&gate);
	return NULL;
}

int
main (int argc, char **argv)
{
	const char *kind = argc > 1 ? argv [1] : "lock";
	if (!strcmp (kind, "lock")) {
		count = argc > 2 ? atoi (argv [2]) : 200000;
		pthread_t t [4];
		for (int i = 0; i < 4; i++)
			pthread_create (&t [i], NULL, locker, NULL);
		for (int i = 0; i < 4; i++)
			pthread_join (t [i], NULL);
		printf ("checksum %u\n", counter);
	} else if (!strcmp (kind, "pingpong")) {
		count = argc > 2 ? atoi (argv [2]) : 20000;
		pthread_t other;
		pthread_create (&other, NULL, player, (void *) 1L);
		/* The main thread is player 0 and turn starts at 0, so it moves first; a count of 20000
		   ends with 40000 exchanges. */
		player ((void *) 0L);
		pthread_join (other, NULL);
		printf ("checksum %d\n", exchanges);
	} else if (!strcmp (kind, "interlocked")) {
		count = argc > 2 ? atoi (argv [2]) : 5000000;
		volatile int value = 0;
		for (int i = 0; i < count; i++)
			__atomic_add_fetch (&value, 1, __ATOMIC_SEQ_CST);
		printf ("checksum %d\n", value);
	} else {
		printf ("unknown kind %s\n", kind);
		return 2;
	}
	return 0;
}
