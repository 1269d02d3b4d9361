// Critical sections: the recursive lock that every layer of the runtime uses as its basic lock.
#pragma once

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef struct {
	pthread_mutex_t mutex; // recursive: the owner may enter again and must leave as often
} WapiCriticalSection;

void InitializeCriticalSection (WapiCriticalSection *section);
int InitializeCriticalSectionAndSpinCount (WapiCriticalSection *section, uint32_t spin_count);
void DeleteCriticalSection (WapiCriticalSection *section);
uint32_t SetCriticalSectionSpinCount (WapiCriticalSection *section, uint32_t spin_count);
int TryEnterCriticalSection (WapiCriticalSection *section);
// A failing lock or unlock is fatal ("Bad call to orva_mutex_lock result %d", then "ret == 0").
void EnterCriticalSection (WapiCriticalSection *section);
void LeaveCriticalSection (WapiCriticalSection *section);

#ifdef __cplusplus
}
#endif
