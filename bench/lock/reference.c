/* Reference: the same counter update under an uncontended pthread mutex. Usage: reference [COUNT] */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;
static uint32_t counter;

int
main (int argc, char **argv)
{
	int count = argc > 1 ? atoi (argv [1]) : 5000000;
	for (int i = 0; i < count; i++) {
		pthread_mutex_lock (&gate);
		counter = counter * 3 + (uint32_t) i;
		pthread_mutex_unlock (&gate);
	}
	printf ("checksum %u\n", counter);
	return 0;
}
