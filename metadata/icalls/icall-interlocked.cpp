/*
 * icall-interlocked.cpp: the out-of-line bodies of Interlocked, Volatile and Thread's volatile
 * accessors. 32-bit operations are single locked instructions. A 64-bit location chooses its
 * means by its address alone: an 8-aligned one is reached only through lock cmpxchg8b (or an
 * aligned 8-byte load or store), a misaligned one only under interlocked_mutex, so that two
 * operations on one location never mix a lock-free path with a locked one.
 */
#include <string.h>

#include "metadata/gc/gc-services.h"
#include "metadata/runtime/object-internals.h"
#include "utils/critical-sections.h"
#include "utils/thread-primitives.h"

static WapiCriticalSection interlocked_mutex;
static OrvaOnce interlocked_once = ORVA_ONCE_INIT;

static void
interlocked_mutex_init (void)
{
	InitializeCriticalSection (&interlocked_mutex);
}

static void
interlocked_lock (void)
{
	orva_once (&interlocked_once, interlocked_mutex_init);
	EnterCriticalSection (&interlocked_mutex);
}

static void
interlocked_unlock (void)
{
	LeaveCriticalSection (&interlocked_mutex);
}

static inline gboolean
aligned8 (const volatile void *p)
{
	return ((gsize) p & 7) == 0;
}

/* ---- 64-bit primitives: the caller has chosen by alignment ---- */

static inline gint64
cas64 (volatile gint64 *dest, gint64 exch, gint64 comp)
{
	return __sync_val_compare_and_swap (dest, comp, exch);
}

/* An atomic read of an aligned location: cmpxchg8b with the value itself as replacement. */
static inline gint64
read64_aligned (volatile gint64 *p)
{
	return cas64 (p, 0, 0);
}

static inline gint64
read64_locked (volatile gint64 *p)
{
	gint64 v;
	interlocked_lock ();
	memcpy (&v, (const void *) p, 8);
	interlocked_unlock ();
	return v;
}

/* Replaces the value by op (old, arg); answers the old value. */
typedef gint64 (*Op64) (gint64 old, gint64 arg);

static gint64
op_add (gint64 old, gint64 arg)
{
	return (gint64) ((guint64) old + (guint64) arg);
}
static gint64
op_set (gint64, gint64 arg)
{
	return arg;
}

static gint64
update64 (volatile gint64 *p, Op64 op, gint64 arg)
{
	if (aligned8 (p)) {
		/* A torn first guess only costs one more round. */
		volatile guint32 *w = (volatile guint32 *) p;
		gint64 old = (gint64) (((guint64) w [1] << 32) | w [0]);
		for (;;) {
			gint64 seen = cas64 (p, op (old, arg), old);
			if (seen == old)
				return old;
			old = seen;
		}
	}
	interlocked_lock ();
	gint64 old;
	memcpy (&old, (const void *) p, 8);
	gint64 v = op (old, arg);
	memcpy ((void *) p, &v, 8);
	interlocked_unlock ();
	return old;
}

static gint64
compare_exchange64 (volatile gint64 *p, gint64 exch, gint64 comp)
{
	if (aligned8 (p))
		return cas64 (p, exch, comp);
	interlocked_lock ();
	gint64 old;
	memcpy (&old, (const void *) p, 8);
	if (old == comp)
		memcpy ((void *) p, &exch, 8);
	interlocked_unlock ();
	return old;
}

static inline gint64
double_bits (double d)
{
	gint64 b;
	memcpy (&b, &d, 8);
	return b;
}

static inline double
bits_double (gint64 b)
{
	double d;
	memcpy (&d, &b, 8);
	return d;
}

static inline gint32
float_bits (float f)
{
	gint32 b;
	memcpy (&b, &f, 4);
	return b;
}

static inline float
bits_float (gint32 b)
{
	float f;
	memcpy (&f, &b, 4);
	return f;
}

static inline gint32
exchange32 (volatile gint32 *p, gint32 v)
{
	gint32 old = *p;
	for (;;) {
		gint32 seen = __sync_val_compare_and_swap (p, old, v);
		if (seen == old)
			return old;
		old = seen;
	}
}

static inline gpointer
exchange_ptr (gpointer volatile *p, gpointer v)
{
	return (gpointer) (gssize) exchange32 ((volatile gint32 *) p, (gint32) (gssize) v);
}

/* ---- Interlocked ---- */

extern "C" gint32
ves_icall_System_Threading_Interlocked_Add_Int (volatile gint32 *location, gint32 value)
{
	return __sync_add_and_fetch (location, value);
}

extern "C" gint32
ves_icall_System_Threading_Interlocked_Increment_Int (volatile gint32 *location)
{
	return __sync_add_and_fetch (location, 1);
}

extern "C" gint32
ves_icall_System_Threading_Interlocked_Decrement_Int (volatile gint32 *location)
{
	return __sync_sub_and_fetch (location, 1);
}

extern "C" gint64
ves_icall_System_Threading_Interlocked_Add_Long (volatile gint64 *location, gint64 value)
{
	return op_add (update64 (location, op_add, value), value);
}

extern "C" gint64
ves_icall_System_Threading_Interlocked_Increment_Long (volatile gint64 *location)
{
	return op_add (update64 (location, op_add, 1), 1);
}

extern "C" gint64
ves_icall_System_Threading_Interlocked_Decrement_Long (volatile gint64 *location)
{
	return op_add (update64 (location, op_add, -1), -1);
}

extern "C" gint32
ves_icall_System_Threading_Interlocked_Exchange_Int (volatile gint32 *location, gint32 value)
{
	return exchange32 (location, value);
}

extern "C" gpointer
ves_icall_System_Threading_Interlocked_Exchange_IntPtr (gpointer volatile *location, gpointer value)
{
	return exchange_ptr (location, value);
}

extern "C" float
ves_icall_System_Threading_Interlocked_Exchange_Single (volatile float *location, float value)
{
	return bits_float (exchange32 ((volatile gint32 *) location, float_bits (value)));
}

extern "C" OrvaObject *
ves_icall_System_Threading_Interlocked_Exchange_Object (OrvaObject *volatile *location, OrvaObject *value)
{
	OrvaObject *old = (OrvaObject *) exchange_ptr ((gpointer volatile *) location, value);
	orva_gc_wbarrier_generic_nostore ((gpointer) location);
	return old;
}

extern "C" OrvaObject *
ves_icall_System_Threading_Interlocked_Exchange_T (OrvaObject *volatile *location, OrvaObject *value)
{
	return ves_icall_System_Threading_Interlocked_Exchange_Object (location, value);
}

extern "C" gint64
ves_icall_System_Threading_Interlocked_Exchange_Long (volatile gint64 *location, gint64 value)
{
	return update64 (location, op_set, value);
}

extern "C" double
ves_icall_System_Threading_Interlocked_Exchange_Double (volatile double *location, double value)
{
	return bits_double (update64 ((volatile gint64 *) location, op_set, double_bits (value)));
}

extern "C" gint32
ves_icall_System_Threading_Interlocked_CompareExchange_Int (volatile gint32 *location, gint32 value, gint32 comparand)
{
	return __sync_val_compare_and_swap (location, comparand, value);
}

extern "C" gpointer
ves_icall_System_Threading_Interlocked_CompareExchange_IntPtr (gpointer volatile *location, gpointer value,
        gpointer comparand)
{
	return __sync_val_compare_and_swap (location, comparand, value);
}

/* Compares bit patterns: -0.0 differs from +0.0 and a NaN matches its own pattern. */
extern "C" float
ves_icall_System_Threading_Interlocked_CompareExchange_Single (volatile float *location, float value, float comparand)
{
	return bits_float (__sync_val_compare_and_swap ((volatile gint32 *) location, float_bits (comparand),
	        float_bits (value)));
}

extern "C" OrvaObject *
ves_icall_System_Threading_Interlocked_CompareExchange_Object (OrvaObject *volatile *location, OrvaObject *value,
        OrvaObject *comparand)
{
	OrvaObject *old = __sync_val_compare_and_swap (location, comparand, value);
	orva_gc_wbarrier_generic_nostore ((gpointer) location);
	return old;
}

extern "C" OrvaObject *
ves_icall_System_Threading_Interlocked_CompareExchange_T (OrvaObject *volatile *location, OrvaObject *value,
        OrvaObject *comparand)
{
	return ves_icall_System_Threading_Interlocked_CompareExchange_Object (location, value, comparand);
}

extern "C" gint64
ves_icall_System_Threading_Interlocked_CompareExchange_Long (volatile gint64 *location, gint64 value, gint64 comparand)
{
	return compare_exchange64 (location, value, comparand);
}

/* Compares values: +0.0 equals -0.0 and a NaN equals nothing. An aligned location is read
 * atomically, compared, and exchanged on the very bits read, again while they changed. */
extern "C" double
ves_icall_System_Threading_Interlocked_CompareExchange_Double (volatile double *location, double value,
        double comparand)
{
	volatile gint64 *p = (volatile gint64 *) location;
	gint64 exch = double_bits (value);
	if (aligned8 (p)) {
		gint64 old = read64_aligned (p);
		for (;;) {
			if (bits_double (old) != comparand)
				return bits_double (old);
			gint64 seen = cas64 (p, exch, old);
			if (seen == old)
				return bits_double (old);
			old = seen;
		}
	}
	interlocked_lock ();
	gint64 old;
	memcpy (&old, (const void *) p, 8);
	if (bits_double (old) == comparand)
		memcpy ((void *) p, &exch, 8);
	interlocked_unlock ();
	return bits_double (old);
}

extern "C" gint64
ves_icall_System_Threading_Interlocked_Read_Long (volatile gint64 *location)
{
	return aligned8 (location) ? read64_aligned (location) : read64_locked (location);
}

/* ---- Thread: plain accesses; only MemoryBarrier orders anything ---- */

extern "C" void
ves_icall_System_Threading_Thread_MemoryBarrier (void)
{
	__asm__ __volatile__("mfence" ::
	                             : "memory");
}

/* One body serves the signed and the unsigned type, so the value travels at its width and the
 * caller widens it by the type it declared: a byte of 200 reads 200 and an sbyte of -56 -56. */
extern "C" guint8
ves_icall_System_Threading_Thread_VolatileRead1 (volatile guint8 *location)
{
	return *location;
}

extern "C" guint16
ves_icall_System_Threading_Thread_VolatileRead2 (volatile guint16 *location)
{
	return *location;
}

extern "C" gint32
ves_icall_System_Threading_Thread_VolatileRead4 (volatile gint32 *location)
{
	return *location;
}

extern "C" gpointer
ves_icall_System_Threading_Thread_VolatileReadIntPtr (gpointer volatile *location)
{
	return *location;
}

extern "C" OrvaObject *
ves_icall_System_Threading_Thread_VolatileReadObject (OrvaObject *volatile *location)
{
	return *location;
}

/* Two 32-bit loads: no atomicity is promised here, unlike Volatile.Read. */
extern "C" gint64
ves_icall_System_Threading_Thread_VolatileRead8 (volatile gint64 *location)
{
	volatile guint32 *w = (volatile guint32 *) location;
	guint32 lo = w [0];
	guint32 hi = w [1];
	return (gint64) (((guint64) hi << 32) | lo);
}

extern "C" float
ves_icall_System_Threading_Thread_VolatileReadFloat (volatile float *location)
{
	return *location;
}

extern "C" double
ves_icall_System_Threading_Thread_VolatileReadDouble (volatile double *location)
{
	return *location;
}

extern "C" void
ves_icall_System_Threading_Thread_VolatileWrite1 (volatile guint8 *location, guint8 value)
{
	*location = value;
}

extern "C" void
ves_icall_System_Threading_Thread_VolatileWrite2 (volatile guint16 *location, guint16 value)
{
	*location = value;
}

extern "C" void
ves_icall_System_Threading_Thread_VolatileWrite4 (volatile gint32 *location, gint32 value)
{
	*location = value;
}

extern "C" void
ves_icall_System_Threading_Thread_VolatileWriteIntPtr (gpointer volatile *location, gpointer value)
{
	*location = value;
}

extern "C" void
ves_icall_System_Threading_Thread_VolatileWriteObject (OrvaObject *volatile *location, OrvaObject *value)
{
	orva_gc_wbarrier_generic_store_atomic ((gpointer) location, value);
}

extern "C" void
ves_icall_System_Threading_Thread_VolatileWrite8 (volatile gint64 *location, gint64 value)
{
	volatile guint32 *w = (volatile guint32 *) location;
	w [0] = (guint32) value;
	w [1] = (guint32) ((guint64) value >> 32);
}

extern "C" void
ves_icall_System_Threading_Thread_VolatileWriteFloat (volatile float *location, float value)
{
	*location = value;
}

extern "C" void
ves_icall_System_Threading_Thread_VolatileWriteDouble (volatile double *location, double value)
{
	*location = value;
}

/* ---- Volatile: atomic, each a full barrier ---- */

extern "C" guint8
ves_icall_System_Threading_Volatile_Read1 (volatile guint8 *location)
{
	return __sync_fetch_and_add (location, 0);
}

extern "C" guint16
ves_icall_System_Threading_Volatile_Read2 (volatile guint16 *location)
{
	return __sync_fetch_and_add (location, 0);
}

extern "C" gint32
ves_icall_System_Threading_Volatile_Read4 (volatile gint32 *location)
{
	return __sync_fetch_and_add (location, 0);
}

extern "C" float
ves_icall_System_Threading_Volatile_ReadFloat (volatile float *location)
{
	return bits_float (__sync_fetch_and_add ((volatile gint32 *) location, 0));
}

extern "C" gpointer
ves_icall_System_Threading_Volatile_ReadIntPtr (gpointer volatile *location)
{
	return __sync_val_compare_and_swap (location, (gpointer) NULL, (gpointer) NULL);
}

extern "C" OrvaObject *
ves_icall_System_Threading_Volatile_Read_T (OrvaObject *volatile *location)
{
	return __sync_val_compare_and_swap (location, (OrvaObject *) NULL, (OrvaObject *) NULL);
}

extern "C" gint64
ves_icall_System_Threading_Volatile_Read8 (volatile gint64 *location)
{
	return aligned8 (location) ? read64_aligned (location) : read64_locked (location);
}

extern "C" double
ves_icall_System_Threading_Volatile_ReadDouble (volatile double *location)
{
	return bits_double (ves_icall_System_Threading_Volatile_Read8 ((volatile gint64 *) location));
}

extern "C" void
ves_icall_System_Threading_Volatile_Write1 (volatile guint8 *location, guint8 value)
{
	guint8 old = *location;
	guint8 seen;
	while ((seen = __sync_val_compare_and_swap (location, old, value)) != old)
		old = seen;
}

extern "C" void
ves_icall_System_Threading_Volatile_Write2 (volatile guint16 *location, guint16 value)
{
	guint16 old = *location;
	guint16 seen;
	while ((seen = __sync_val_compare_and_swap (location, old, value)) != old)
		old = seen;
}

extern "C" void
ves_icall_System_Threading_Volatile_Write4 (volatile gint32 *location, gint32 value)
{
	exchange32 (location, value);
}

extern "C" void
ves_icall_System_Threading_Volatile_WriteIntPtr (gpointer volatile *location, gpointer value)
{
	exchange_ptr (location, value);
}

extern "C" void
ves_icall_System_Threading_Volatile_WriteFloat (volatile float *location, float value)
{
	exchange32 ((volatile gint32 *) location, float_bits (value));
}

extern "C" void
ves_icall_System_Threading_Volatile_Write_T (OrvaObject *volatile *location, OrvaObject *value)
{
	orva_gc_wbarrier_generic_store_atomic ((gpointer) location, value);
}

extern "C" void
ves_icall_System_Threading_Volatile_Write8 (volatile gint64 *location, gint64 value)
{
	update64 (location, op_set, value);
}

extern "C" void
ves_icall_System_Threading_Volatile_WriteDouble (volatile double *location, double value)
{
	update64 ((volatile gint64 *) location, op_set, double_bits (value));
}
