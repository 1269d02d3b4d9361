/* Preloaded into the program only: every listen fails, as on a system out of socket resources. */
#include <errno.h>
#include <sys/socket.h>

int
listen (int fd, int backlog)
{
	(void) fd;
	(void) backlog;
	errno = EADDRINUSE;
	return -1;
}
