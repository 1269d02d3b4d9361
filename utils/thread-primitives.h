// Counting semaphores, run-once records, a recursive mutex helper and the thread-local key
// offsets that generated code uses.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
	sem_t sem;
} OrvaSemaphore;

// Creation and destruction of a semaphore with an initial count.
void orva_sem_init (OrvaSemaphore *sem, int count);
void orva_sem_destroy (OrvaSemaphore *sem);
// 0 once taken. An interrupted wait is repeated unless alertable, which then answers -1.
int orva_sem_wait (OrvaSemaphore *sem, int alertable);
// timeout_ms 0xFFFFFFFF waits without limit. 0 when taken, -1 on time-out, interruption
// (alertable only) or failure.
int orva_sem_timedwait (OrvaSemaphore *sem, uint32_t timeout_ms, int alertable);
int orva_sem_post (OrvaSemaphore *sem);

typedef struct {
	pthread_mutex_t mutex;
	int32_t done;
} OrvaOnce;

#define ORVA_ONCE_INIT \
	{ \
		PTHREAD_MUTEX_INITIALIZER, 0 \
	}

int orva_once (OrvaOnce *once, void (*func) (void));
int orva_mutex_init_suspend_safe (pthread_mutex_t *mutex);

#define ORVA_TLS_KEY_COUNT 9
void orva_tls_key_set_offset (int key, int32_t offset);
int32_t orva_tls_key_get_offset (int key);
// Whether an offset was recorded for the key (the getter asserts that one was).
bool orva_tls_key_has_offset (int key);

#ifdef __cplusplus
}
#endif
