/* Managed application domains. Their per-thread runtime state comes with managed threads; until
 * then the runtime start has nothing to set up here. */

extern "C" void
orva_runtime_init_tls (void)
{
}
