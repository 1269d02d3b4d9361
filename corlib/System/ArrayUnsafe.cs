namespace System
{
    public abstract partial class Array
    {
        // Element access without the covariance and bounds checks, and reinterpretation between
        // types of the same layout. The JIT replaces calls of these by inline code.
        internal static void UnsafeStore<T>(T[] array, int index, T value)
        {
            array[index] = value;
        }

        internal static T UnsafeLoad<T>(T[] array, int index)
        {
            return array[index];
        }

        internal static R UnsafeMov<S, R>(S instance)
        {
            return (R)(object)instance;
        }
    }
}
