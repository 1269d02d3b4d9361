/*
 * tpool-poll.cpp: asynchronous socket operations wait here, per descriptor, until their socket is
 * readable or writable; one poll thread then hands each ready operation to the IO pool. New
 * registrations reach the poll thread through a one-slot mailbox and a byte on a wake-up channel.
 *
 * Without a working wake-up channel (it could not be made, or reading it failed) the poll
 * machinery is off: every pending and later registration goes straight to the IO pool, whose
 * worker then performs a send or receive blocking.
 */
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "metadata/threads/threadpool.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/thread-internals.h"
#include "io-layer/wapi.h"
#include "metadata/threads/thread-requests.h"

#define INITIAL_ENTRIES 1024
#define INITIAL_JOBS 2048
#define POLL_STACK 0x20000
/* Readiness a result of each kind takes: readable also on error, hang-up or invalid descriptor. */
#define READABLE_MASK (POLLIN | POLLERR | POLLHUP | POLLNVAL)
#define WRITABLE_MASK (POLLOUT | POLLERR | POLLHUP | POLLNVAL)

enum {
	IO_NOT_STARTED = 0,
	IO_STARTING = 1,
	IO_RUNNING = 2,
	IO_SHUT_DOWN = 3
};

SocketIOData socket_io_data;
void (*socket_io_dispatch_hook) (OrvaObject **jobs, gint njobs);

static void
lock_io (SocketIOData *data)
{
	int ret = pthread_mutex_lock (&data->io_lock.mutex);
	if (ret != 0) {
		orvaeg_warning ("Bad call to orva_mutex_lock result %d", ret);
		orvaeg_assert (ret == 0);
	}
}

static void
unlock_io (SocketIOData *data)
{
	int ret = pthread_mutex_unlock (&data->io_lock.mutex);
	if (ret != 0) {
		orvaeg_warning ("Bad call to orva_mutex_unlock result %d", ret);
		orvaeg_assert (ret == 0);
	}
}

static void
hand_over (OrvaObject **jobs, gint njobs)
{
	if (njobs <= 0)
		return;
	if (socket_io_dispatch_hook)
		socket_io_dispatch_hook (jobs, njobs);
	else
		threadpool_append_jobs (&async_io_tp, jobs, njobs);
}

/* Hands every result of a list over in order; the collector sees each through the list. */
static void
hand_over_list (OrvaMList *list, gboolean reduce)
{
	for (OrvaMList *l = list; l; l = orva_mlist_next (l)) {
		OrvaSocketAsyncResult *state = (OrvaSocketAsyncResult *) orva_mlist_get_data (l);
		if (!state)
			continue;
		if (reduce && state->operation == 2)
			state->operation = 6;
		else if (reduce && state->operation == 4)
			state->operation = 7;
		OrvaObject *job = &state->obj;
		hand_over (&job, 1);
	}
}

extern "C" void
socket_io_init (SocketIOData *data)
{
	InitializeCriticalSection (&data->io_lock);
	orva_gc_register_root ((char *) &data->sock_to_state, sizeof (gpointer), NULL);
}

extern "C" gint
get_event_from_state (OrvaSocketAsyncResult *state)
{
	switch (state->operation) {
	case 0:
	case 2:
	case 3:
	case 6:
	case 8:
	case 11:
	case 12:
		return POLLIN;
	case 1:
	case 4:
	case 5:
	case 7:
	case 10:
	case 13:
		return POLLOUT;
	default:
		orvaeg_message ("get_event_from_state: unknown value in switch!!!");
		return 0;
	}
}

static gint
events_of_list (OrvaMList *list)
{
	gint events = 0;
	for (OrvaMList *l = list; l; l = orva_mlist_next (l)) {
		OrvaSocketAsyncResult *state = (OrvaSocketAsyncResult *) orva_mlist_get_data (l);
		if (state)
			events |= get_event_from_state (state);
	}
	return events;
}

extern "C" OrvaSocketAsyncResult *
get_io_event (OrvaMList **list, gint event)
{
	for (OrvaMList *l = *list; l; l = orva_mlist_next (l)) {
		OrvaSocketAsyncResult *state = (OrvaSocketAsyncResult *) orva_mlist_get_data (l);
		if (state && get_event_from_state (state) == event) {
			*list = orva_mlist_remove_item (*list, l);
			return state;
		}
	}
	return NULL;
}

extern "C" gboolean
remove_sockstate_for_domain (gpointer, gpointer value, gpointer user_data)
{
	OrvaDomain *domain = (OrvaDomain *) user_data;
	gboolean found = FALSE;
	for (OrvaMList *l = (OrvaMList *) value; l; l = orva_mlist_next (l)) {
		OrvaObject *state = orva_mlist_get_data (l);
		if (state && state->vtable->domain == domain) {
			orva_mlist_set_data (l, NULL);
			found = TRUE;
		}
	}
	return found;
}

/* The poll machinery is off from now on: the system error is logged once and everything that
 * waits in the table goes to the IO pool as it is. */
static void
socket_io_degrade (SocketIOData *data, int err)
{
	lock_io (data);
	gboolean first = !data->degraded;
	__atomic_store_n (&data->degraded, 1, __ATOMIC_RELEASE);
	OrvaMList *pending = NULL;
	if (data->sock_to_state) {
		struct Collect {
			static gboolean take (gpointer, gpointer value, gpointer user_data)
			{
				OrvaMList **all = (OrvaMList **) user_data;
				for (OrvaMList *l = (OrvaMList *) value; l; l = orva_mlist_next (l))
					if (orva_mlist_get_data (l))
						*all = orva_mlist_append (*all, orva_mlist_get_data (l));
				return TRUE;
			}
		};
		orva_g_hash_table_foreach_remove (data->sock_to_state, Collect::take, &pending);
	}
	unlock_io (data);
	if (first)
		orvaeg_warning ("orva: %s", strerror (err));
	hand_over_list (pending, FALSE);
	/* A registration may hold the mailbox lock for a message that is never read: release it, so
	 * that nobody waits on it; each later taker releases it again. */
	OrvaTpPollData *pd = (OrvaTpPollData *) data->event_data;
	if (pd)
		orva_sem_post (&pd->new_sem);
}

/* ---- the poll backend ---- */

extern "C" gpointer
tp_poll_init (SocketIOData *data)
{
	OrvaTpPollData *pd = (OrvaTpPollData *) orvaeg_malloc0 (sizeof (OrvaTpPollData));
	pd->pipe [0] = pd->pipe [1] = -1;
	/* A socket pair rather than a pipe: a wake-up written after the reader went away fails with
	 * EPIPE instead of raising SIGPIPE. */
	orva_sem_init (&pd->new_sem, 1);
	if (socketpair (AF_UNIX, SOCK_STREAM, 0, pd->pipe) != 0) {
		/* The table is still empty: only later registrations are concerned. */
		pd->pipe [0] = pd->pipe [1] = -1;
		orvaeg_warning ("orva: %s", strerror (errno));
		__atomic_store_n (&data->degraded, 1, __ATOMIC_RELEASE);
	}
	data->event_data = pd;
	return pd;
}

extern "C" void
tp_poll_modify (gpointer event_data, int fd, int operation, int events, gboolean)
{
	OrvaTpPollData *pd = (OrvaTpPollData *) event_data;
	unlock_io (&socket_io_data);
	while (orva_sem_wait (&pd->new_sem, FALSE) != 0)
		;
	if (__atomic_load_n (&socket_io_data.degraded, __ATOMIC_ACQUIRE)) {
		orva_sem_post (&pd->new_sem);
		return;
	}
	pd->newpfd.fd = fd;
	pd->newpfd.events = (short) events;
	pd->newpfd.revents = 0;
	char msg = (char) operation;
	ssize_t w;
	do
		w = send (pd->pipe [1], &msg, 1, MSG_NOSIGNAL);
	while (w < 0 && errno == EINTR);
	/* On failure the poll thread is gone or going: it releases the mailbox when it leaves. */
}

extern "C" void
tp_poll_shutdown (gpointer event_data)
{
	OrvaTpPollData *pd = (OrvaTpPollData *) event_data;
	if (!pd)
		return;
	for (int i = 0; i < 2; i++) {
		if (pd->pipe [i] >= 0)
			close (pd->pipe [i]);
		pd->pipe [i] = -1;
	}
	/* The mailbox lock stays: a registration between the table and the mailbox may still take
	 * it, and finds socket IO shut down. */
}

/* An entry polls its descriptor only while some pending result waits for readiness; a parked
 * entry keeps the descriptor encoded below -1 so that poll skips it. */
static inline int
parked_fd (int fd)
{
	return -fd - 2;
}

static inline int
entry_fd (const struct pollfd *e)
{
	return e->fd >= 0 ? e->fd : e->fd <= -2 ? -e->fd - 2 :
	                                          -1;
}

static void
set_entry (struct pollfd *e, int fd, int events)
{
	e->fd = events ? fd : parked_fd (fd);
	e->events = (short) events;
	e->revents = 0;
}

extern "C" void
tp_poll_wait (gpointer sock_data)
{
	SocketIOData *data = (SocketIOData *) sock_data;
	OrvaTpPollData *pd = (OrvaTpPollData *) data->event_data;
	int allocated = INITIAL_ENTRIES;
	struct pollfd *pfds = (struct pollfd *) orvaeg_malloc0 (sizeof (struct pollfd) * allocated);
	for (int i = 0; i < allocated; i++)
		pfds [i].fd = -1;
	pfds [0].fd = pd->pipe [0];
	pfds [0].events = POLLIN;
	int used = 1;
	int jobs_allocated = INITIAL_JOBS;
	/* A collector block, reached from this frame: the ready results stay alive until handed over. */
	OrvaObject **jobs = (OrvaObject **) orva_gc_alloc_fixed (sizeof (gpointer) * jobs_allocated, NULL);
	memset (jobs, 0, sizeof (gpointer) * jobs_allocated);
	int failure = 0;

	for (;;) {
		orva_gc_set_skip_thread (TRUE);
		int nready = poll (pfds, (nfds_t) used, -1);
		orva_gc_set_skip_thread (FALSE);
		if (nready == -1) {
			if (errno == EINTR) {
				OrvaInternalThread *self = orva_thread_internal_current ();
				if (self && (self->state & (ThreadState_StopRequested | ThreadState_SuspendRequested)))
					orva_thread_interruption_checkpoint ();
			}
			continue;
		}
		if (pfds [0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
			failure = EBADF;
			break;
		}
		if (pfds [0].revents & POLLIN) {
			int fd = pd->newpfd.fd;
			int slot = -1;
			for (int i = 1; i < used && slot < 0; i++)
				if (entry_fd (&pfds [i]) == fd)
					slot = i;
			for (int i = 1; i < allocated && slot < 0; i++)
				if (pfds [i].fd == -1)
					slot = i;
			if (slot < 0) {
				int grown = allocated * 2;
				pfds = (struct pollfd *) orvaeg_realloc (pfds, sizeof (struct pollfd) * grown);
				for (int i = allocated; i < grown; i++) {
					pfds [i].fd = -1;
					pfds [i].events = pfds [i].revents = 0;
				}
				slot = allocated;
				allocated = grown;
			}
			char msg;
			ssize_t r;
			do
				r = read (pd->pipe [0], &msg, 1);
			while (r < 0 && errno == EINTR);
			if (r < 1) {
				failure = r < 0 ? errno : EPIPE;
				break;
			}
			set_entry (&pfds [slot], fd, pd->newpfd.events);
			memset (&pd->newpfd, 0, sizeof (pd->newpfd));
			orva_sem_post (&pd->new_sem);
			if (slot >= used)
				used = slot + 1;
			nready--;
		}
		if (nready <= 0)
			continue;

		lock_io (data);
		if (data->inited == IO_SHUT_DOWN) {
			unlock_io (data);
			break;
		}
		int njobs = 0;
		for (int i = 1; i < used && nready > 0; i++) {
			struct pollfd *e = &pfds [i];
			if (e->fd < 0 || !e->revents)
				continue;
			nready--;
			int fd = e->fd;
			OrvaMList *list = (OrvaMList *) orva_g_hash_table_lookup (data->sock_to_state, GINT_TO_POINTER (fd));
			if (list && (e->revents & READABLE_MASK)) {
				OrvaSocketAsyncResult *state = get_io_event (&list, POLLIN);
				if (state)
					jobs [njobs++] = &state->obj;
			}
			if (list && (e->revents & WRITABLE_MASK)) {
				OrvaSocketAsyncResult *state = get_io_event (&list, POLLOUT);
				if (state)
					jobs [njobs++] = &state->obj;
			}
			if (list) {
				orva_g_hash_table_replace (data->sock_to_state, GINT_TO_POINTER (fd), list);
				set_entry (e, fd, events_of_list (list));
			} else {
				orva_g_hash_table_remove (data->sock_to_state, GINT_TO_POINTER (fd));
				e->fd = -1;
				e->events = e->revents = 0;
				if (i == used - 1)
					used--;
			}
			if (njobs + 2 > jobs_allocated) {
				int grown = jobs_allocated * 2;
				OrvaObject **more = (OrvaObject **) orva_gc_alloc_fixed (sizeof (gpointer) * grown, NULL);
				memset (more, 0, sizeof (gpointer) * grown);
				memcpy (more, jobs, sizeof (gpointer) * njobs);
				jobs = more;
				jobs_allocated = grown;
			}
		}
		unlock_io (data);
		hand_over (jobs, njobs);
		memset (jobs, 0, sizeof (gpointer) * njobs);
	}
	orvaeg_g_free (pfds);
	if (failure && data->inited != IO_SHUT_DOWN)
		socket_io_degrade (data, failure);
}

/* ---- registration, close and shutdown ---- */

static void
poll_thread_main (gpointer data)
{
	SocketIOData *sd = (SocketIOData *) data;
	sd->wait (sd);
}

static void
socket_io_start (SocketIOData *data)
{
	if (__sync_bool_compare_and_swap (&data->inited, IO_NOT_STARTED, IO_STARTING)) {
		lock_io (data);
		data->sock_to_state = orva_g_hash_table_new_type (orvaeg_g_direct_hash, orvaeg_g_direct_equal,
		        ORVA_HASH_VALUE_GC);
		data->event_data = tp_poll_init (data);
		data->shutdown = tp_poll_shutdown;
		data->modify = tp_poll_modify;
		data->wait = tp_poll_wait;
		if (!data->degraded)
			orva_thread_create_internal (orva_get_root_domain (), (gpointer) poll_thread_main, data, TRUE, POLL_STACK);
		unlock_io (data);
		__atomic_store_n (&data->inited, IO_RUNNING, __ATOMIC_RELEASE);
		if (!socket_io_dispatch_hook)
			threadpool_start_thread (&async_io_tp);
		return;
	}
	while (__atomic_load_n (&data->inited, __ATOMIC_ACQUIRE) < IO_RUNNING)
		SleepEx (1, FALSE);
}

extern "C" void
socket_io_add (OrvaAsyncResult *ares, OrvaSocketAsyncResult *state)
{
	SocketIOData *data = &socket_io_data;
	socket_io_start (data);
	if (orva_runtime_is_shutting_down () || data->inited == IO_SHUT_DOWN || !data->sock_to_state ||
	        async_tp.pool_status == 2)
		return;
	orva_gc_wbarrier_set_field (&state->obj, &state->ares, &ares->obj);
	int fd = GPOINTER_TO_INT (state->handle);
	lock_io (data);
	if (data->degraded) {
		unlock_io (data);
		OrvaObject *job = &state->obj;
		hand_over (&job, 1);
		return;
	}
	OrvaMList *list = (OrvaMList *) orva_g_hash_table_lookup (data->sock_to_state, GINT_TO_POINTER (fd));
	gboolean is_new = list == NULL;
	list = orva_mlist_append (list, &state->obj);
	orva_g_hash_table_replace (data->sock_to_state, GINT_TO_POINTER (fd), list);
	data->modify (data->event_data, fd, state->operation, events_of_list (list), is_new);
}

extern "C" void
orva_thread_pool_icall_append_io_job (OrvaObject *target, OrvaSocketAsyncResult *state)
{
	OrvaDomain *domain = orva_domain_get ();
	OrvaAsyncResult *ares = (OrvaAsyncResult *) orva_object_new (domain, orva_defaults.asyncresult_class);
	orva_gc_wbarrier_set_field (&ares->obj, &ares->async_delegate, target);
	orva_gc_wbarrier_set_field (&ares->obj, &ares->async_state, &state->obj);
	socket_io_add (ares, state);
}

extern "C" void
orva_thread_pool_remove_socket (int sock)
{
	SocketIOData *data = &socket_io_data;
	if (__atomic_load_n (&data->inited, __ATOMIC_ACQUIRE) == IO_NOT_STARTED)
		return;
	lock_io (data);
	OrvaMList *list = NULL;
	if (data->sock_to_state) {
		list = (OrvaMList *) orva_g_hash_table_lookup (data->sock_to_state, GINT_TO_POINTER (sock));
		if (list)
			orva_g_hash_table_remove (data->sock_to_state, GINT_TO_POINTER (sock));
	}
	unlock_io (data);
	/* Every remaining result goes, whatever it waits for: the workers run the callbacks, which
	 * find the socket closed; a receive or send is reduced to its callback. */
	hand_over_list (list, TRUE);
}

extern "C" void
socket_io_cleanup (SocketIOData *data)
{
	if (__atomic_load_n (&data->inited, __ATOMIC_ACQUIRE) == IO_NOT_STARTED)
		return;
	lock_io (data);
	if (data->inited == IO_RUNNING) {
		data->inited = IO_SHUT_DOWN;
		if (data->shutdown)
			data->shutdown (data->event_data);
	}
	unlock_io (data);
}
