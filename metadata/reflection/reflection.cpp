/*
 * reflection.cpp: reflection's start and domain clean-up. The reflection objects are made in
 * reflection-members.cpp and, with their per-domain caches, in runtime/reflection-cache.cpp.
 */

#include <pthread.h>
#include <stddef.h>
#include <string.h>

#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/object.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/types/type-info.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/member-internal.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/loader/metadata.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/runtime/exception.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/loader/image.h"
#include "metadata/reflection/reflection-internals.h"
#include "metadata/types/generic-sets.h"

/* ---- start and domain clean-up ---- */

/* Images built at run time give their reflection records back when they close. */
static void
dynamic_image_cleanup (OrvaImage *image)
{
	if (image->dynamic)
		orva_dynamic_image_free (image);
}

extern "C" void
orva_reflection_init (void)
{
	orva_image_add_cleanup_hook (dynamic_image_cleanup);
	orva_domain_add_cleanup_hook (orva_reflection_cleanup_domain);
}

extern "C" void
orva_reflection_cleanup_domain (OrvaDomain *domain)
{
	(void) domain; /* the domain's table goes with the domain */
}
