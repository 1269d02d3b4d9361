/* The thread-local keys of marshalling, the thread pool and the threads, made before the root
 * domain exists. Those subsystems keep their per-thread state in the thread registry, so there
 * is nothing to make here; the runtime start links this alone, without the domain code. */

extern "C" void
orva_runtime_init_tls (void)
{
}
