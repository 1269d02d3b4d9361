/* Profiler events of domains. No profiler can be attached yet, so every event goes nowhere. */
#include "metadata/object-internals.h"
#include "metadata/profiler.h"

extern "C" void
orva_profiler_appdomain_event (OrvaDomain *domain, int code)
{
	(void)domain;
	(void)code;
}

extern "C" void
orva_profiler_appdomain_loaded (OrvaDomain *domain, int result)
{
	(void)domain;
	(void)result;
}

extern "C" void
orva_profiler_method_start_invoke (OrvaMethod *method)
{
	(void)method;
}

extern "C" void
orva_profiler_method_end_invoke (OrvaMethod *method)
{
	(void)method;
}
