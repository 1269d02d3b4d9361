// The maintenance commands of the driver option "--wapi=": a dump of the shared handles and
// file-share records ("hps"), and the System V semaphore commands ("semdel", "seminfo"), which
// have nothing to act on without shared memory. Each ends the process.
#include <stdarg.h>
#include <time.h>

#include "wapi-io-private.h"
#include "wapi-sync-private.h"

static_assert (sizeof (WapiFileShareLayout) <= 8 + 40 * (gsize) _WAPI_FILESHARE_SIZE,
        "file-share layout larger than the attached block");

static gchar details_buffer [80];

// Formats into the shared buffer, cutting longer texts.
static const gchar *
format_details (const gchar *format, ...)
{
	va_list args;
	va_start (args, format);
	vsnprintf (details_buffer, sizeof (details_buffer), format, args);
	va_end (args);
	return details_buffer;
}

static const gchar *
unused_details (WapiSharedEntry *)
{
	return "unused details";
}

static const gchar *
unshared_details (WapiSharedEntry *)
{
	return "unshared details";
}

static const gchar *
namedmutex_details (WapiSharedEntry *entry)
{
	struct _WapiHandle_namedmutex *mut = (struct _WapiHandle_namedmutex *) entry->data;
	return format_details ("[%15s] own: %5d:%5ld, count: %5u", mut->name, mut->pid,
	        (long) mut->tid, mut->recursion);
}

static const gchar *
namedsem_details (WapiSharedEntry *entry)
{
	struct _WapiHandle_namedsem *sem = (struct _WapiHandle_namedsem *) entry->data;
	return format_details ("[%15s] val: %5u, max: %5d", sem->name, sem->val, sem->max);
}

static const gchar *
namedevent_details (WapiSharedEntry *entry)
{
	struct _WapiHandle_namedevent *event = (struct _WapiHandle_namedevent *) entry->data;
	return format_details ("[%15s] %s count: %5u", event->name,
	        event->manual ? "Manual" : "Auto", event->set_count);
}

// Indexed by kind, with the "Error!!" index after the kinds.
static const gchar *(*details [WAPI_HANDLE_COUNT + 1]) (WapiSharedEntry *) = {
	unused_details, // Unused
	unshared_details, // File
	unshared_details, // Console
	unshared_details, // Thread
	unshared_details, // Sem
	unshared_details, // Mutex
	unshared_details, // Event
	unshared_details, // Socket
	unshared_details, // Find
	unshared_details, // Process: its record belongs to the process layer, not built here
	unshared_details, // Pipe
	namedmutex_details, // N.Mutex
	namedsem_details, // N.Sem
	namedevent_details, // N.Event
	unused_details, // Error!!
};

extern "C" void
mini_wapi_hps (int argc, char **argv)
{
	(void) argv;
	_wapi_shared_layout = (WapiSharedLayout *) _wapi_shm_attach (0);
	if (_wapi_shared_layout == NULL)
		orvaeg_error ("Failed to attach shared memory!");
	_wapi_fileshare_layout = (WapiFileShareLayout *) _wapi_shm_attach (1);
	if (_wapi_fileshare_layout == NULL)
		orvaeg_error ("Failed to attach fileshare shared memory!");

	if (argc > 1) {
		_wapi_shm_semaphores_init ();
		_wapi_collection_init ();
		_wapi_handle_collect ();
	}

	orvaeg_g_print ("collection: %d sem: 0x%x\n", _wapi_shared_layout->collection_count,
	        _wapi_shared_layout->sem_key);

	guint32 now = (guint32) time (NULL);
	for (int i = 0; i < _WAPI_SHARED_HANDLE_COUNT; i++) {
		WapiSharedEntry *shared = &_wapi_shared_layout->handles [i];
		if (shared->type == WAPI_HANDLE_UNUSED)
			continue;
		int type = shared->type < WAPI_HANDLE_COUNT ? (int) shared->type : WAPI_HANDLE_COUNT;
		orvaeg_g_print ("%3x (%3d) [%7s] %4u %s (%s)\n", i, shared->handle_refs, _wapi_handle_typename [type],
		        now - shared->timestamp, shared->signalled ? "Sg" : "Un", details [type](shared));
	}

	orvaeg_g_print ("Fileshare hwm: %d\n", _wapi_fileshare_layout->hwm);
	for (guint32 i = 0; i <= _wapi_fileshare_layout->hwm && i < _WAPI_FILESHARE_SIZE; i++) {
		WapiFileShare *file_share = &_wapi_fileshare_layout->share_info [i];
		if (file_share->handle_refs == 0)
			continue;
		orvaeg_g_print ("dev: 0x%llx ino: %lld open pid: %d share: 0x%x access: 0x%x refs: %d\n",
		        (unsigned long long) file_share->device, (long long) file_share->inode,
		        file_share->opener_pid, file_share->share_mode, file_share->access,
		        file_share->handle_refs);
	}
	fflush (stdout);
	exit (0);
}

// Both name the System V semaphore set by the table's key, which is 0 without shared memory.
static void
attach_semaphores_and_exit (void)
{
	_wapi_shared_layout = (WapiSharedLayout *) _wapi_shm_attach (0);
	if (_wapi_shared_layout == NULL)
		orvaeg_error ("Failed to attach shared memory!");
	exit (0);
}

extern "C" void
mini_wapi_semdel (int argc, char **argv)
{
	(void) argc;
	(void) argv;
	attach_semaphores_and_exit ();
}

extern "C" void
mini_wapi_seminfo (int argc, char **argv)
{
	(void) argc;
	(void) argv;
	attach_semaphores_and_exit ();
}
