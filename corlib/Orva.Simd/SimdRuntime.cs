namespace Orva.Simd
{
    public static class SimdRuntime
    {
        // The SIMD instruction sets the JIT uses on this processor (SSE 1, SSE2 2, SSE3 4, SSSE3 8,
        // SSE4.1 16, SSE4.2 32, SSE4a 64); 0 when the vector calls are not replaced.
        public static int AccelMode { get { return 0; } }
    }
}
