// Lock forms for critical sections used by the thread utilities (internal).
#pragma once

#include "orvaeg/orvaeg.h"

// The lock forms used on critical sections: a failing lock or unlock is fatal.
#define ORVA_T_CS_LOCK(cs) \
	do { \
		int ret = pthread_mutex_lock (&(cs)->mutex); \
		if (ret != 0) \
			orvaeg_warning ("Bad call to orva_mutex_lock result %d", ret); \
		orvaeg_assert (ret == 0); \
	} while (0)
#define ORVA_T_CS_UNLOCK(cs) \
	do { \
		int ret = pthread_mutex_unlock (&(cs)->mutex); \
		if (ret != 0) \
			orvaeg_warning ("Bad call to orva_mutex_unlock result %d", ret); \
		orvaeg_assert (ret == 0); \
	} while (0)
