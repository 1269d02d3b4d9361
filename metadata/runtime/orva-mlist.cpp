/*
 * orva-mlist.cpp: a singly linked list made of managed System.OrvaListItem objects, so that
 * the collector sees what it holds. Callers serialise access.
 */
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"

#if __has_include("corlib-layouts.h")
#include "corlib-layouts.h"
// Lists are handled through their first node, with NULL as the empty list. Operations that can
// change the head return it, so callers must store the result. References between nodes and to
// their data are written through the collector's write barrier, and walks expect a chain without
// cycles.
static_assert (ORVA_LAYOUT_System_OrvaListItem_next == offsetof (OrvaMList, next) &&
                ORVA_LAYOUT_System_OrvaListItem_data == offsetof (OrvaMList, data),
        "OrvaMList follows the class library's System.OrvaListItem");
#endif

// Filled on the first allocation and reused; it belongs to the root domain, so nodes do too,
// whatever domain is current.
static OrvaVTable *orvalist_item_vtable;

extern "C" OrvaMList *
orva_mlist_alloc (OrvaObject *data)
{
	if (!orvalist_item_vtable) {
		OrvaClass *klass = orva_class_from_name (orva_get_corlib (), "System", "OrvaListItem");
		OrvaVTable *vtable = klass ? orva_class_vtable (orva_get_root_domain (), klass) : NULL;
		__atomic_store_n (&orvalist_item_vtable, vtable, __ATOMIC_RELEASE);
		// A missing class or vtable leaves NULL here and stops at the first allocation.
		orvaeg_assert (orvalist_item_vtable);
	}
	OrvaMList *res = (OrvaMList *) orva_object_new_fast (orvalist_item_vtable);
	orva_gc_wbarrier_set_field (&res->object, &res->data, data);
	return res;
}

extern "C" OrvaObject *
orva_mlist_get_data (OrvaMList *list)
{
	return list->data;
}

extern "C" void
orva_mlist_set_data (OrvaMList *list, OrvaObject *data)
{
	orva_gc_wbarrier_set_field (&list->object, &list->data, data);
}

extern "C" OrvaMList *
orva_mlist_set_next (OrvaMList *list, OrvaMList *next)
{
	// An empty list has no node to link from, so next itself becomes the list.
	if (!list)
		return next;
	orva_gc_wbarrier_set_field (&list->object, &list->next, (OrvaObject *) next);
	return list;
}

extern "C" int
orva_mlist_length (OrvaMList *list)
{
	int len = 0;
	for (; list; list = list->next)
		len++;
	return len;
}

extern "C" OrvaMList *
orva_mlist_next (OrvaMList *list)
{
	return list->next;
}

extern "C" OrvaMList *
orva_mlist_last (OrvaMList *list)
{
	if (!list)
		return NULL;
	while (list->next)
		list = list->next;
	return list;
}

extern "C" OrvaMList *
orva_mlist_prepend (OrvaMList *list, OrvaObject *data)
{
	OrvaMList *res = orva_mlist_alloc (data);
	if (list)
		orva_gc_wbarrier_set_field (&res->object, &res->next, (OrvaObject *) list);
	return res;
}

extern "C" OrvaMList *
orva_mlist_append (OrvaMList *list, OrvaObject *data)
{
	OrvaMList *res = orva_mlist_alloc (data);
	if (!list)
		return res;
	// Walks the whole list, so building a list of n items this way takes quadratic time;
	// prepending does not walk.
	OrvaMList *last = orva_mlist_last (list);
	orva_gc_wbarrier_set_field (&last->object, &last->next, (OrvaObject *) res);
	return list;
}

static OrvaMList *
find_prev (OrvaMList *list, OrvaMList *item)
{
	for (OrvaMList *prev = list; prev; prev = prev->next)
		if (prev->next == item)
			return prev;
	return NULL;
}

// The item must not be NULL unless the list is empty. An item that is not in the list leaves it
// unchanged.
extern "C" OrvaMList *
orva_mlist_remove_item (OrvaMList *list, OrvaMList *item)
{
	if (!list)
		return NULL;
	if (list == item) {
		list = item->next;
		// Cleared after next was read, so the detached item no longer keeps the rest of the list
		// reachable.
		orva_gc_wbarrier_set_field (&item->object, &item->next, NULL);
		return list;
	}
	OrvaMList *prev = find_prev (list, item);
	if (!prev)
		return list;
	orva_gc_wbarrier_set_field (&prev->object, &prev->next, (OrvaObject *) item->next);
	orva_gc_wbarrier_set_field (&item->object, &item->next, NULL);
	return list;
}
