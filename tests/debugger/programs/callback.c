/* The native side of Callback.exe: a thread of our own that enters managed code through a
 * function pointer once a file exists, so the test decides when it enters. */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef void (*Entry) (int);

typedef struct {
	Entry f;
	char *path;
} Job;

static void *
run (void *p)
{
	Job *job = p;
	while (access (job->path, F_OK) != 0)
		usleep (10000);
	job->f (42);
	free (job->path);
	free (job);
	return NULL;
}

int
dbg_callback_start (Entry f, const char *path)
{
	Job *job = malloc (sizeof (Job));
	pthread_t t;
	if (!job)
		return 1;
	job->f = f;
	job->path = strdup (path);
	if (pthread_create (&t, NULL, run, job) != 0)
		return 1;
	pthread_detach (t);
	return 0;
}
