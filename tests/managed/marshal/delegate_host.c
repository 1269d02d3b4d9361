/* Runs the callback program through the driver and exports what it checks of the runtime itself
 * (the program binds to these through "__Internal"): the release of a delegate's native pointer,
 * and the native code of VTableFixup slots, called from C. */
#include <stdint.h>
#include <stddef.h>

#include "corlib-layouts.h"

int orva_main (int argc, char *argv[]);
void *orva_ftnptr_to_delegate (void *klass, void *ftn);
void orva_delegate_free_ftnptr (void *delegate);
void *orva_marshal_get_vtfixup_ftnptr (void *image, uint32_t token, uint16_t type);
void *orva_image_loaded (const char *name);
void *orva_class_from_name (void *image, const char *name_space, const char *name);
void *orva_object_new (void *domain, void *klass);
void *orva_domain_get (void);

#ifdef ORVA_ASAN
const char *__asan_default_options (void) { return "detect_leaks=0"; }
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
	enum { SHAPE_AREA = 0x06000009, SHAPE_TWICE = 0x0600000A, FROM_UNMANAGED = 0x04, CALL_MOST_DERIVED = 0x10 };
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

int
main (int argc, char *argv[])
{
	return orva_main (argc, argv);
}
