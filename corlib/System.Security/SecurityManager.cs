namespace System.Security
{
    public static class SecurityManager
    {
        // Called by generated code with an exception made when the method was compiled.
        internal static void ThrowException(Exception ex)
        {
            throw ex;
        }
    }
}
