// Raised by the runtime, by name, when no random bytes can be had.
using System.Runtime.InteropServices;

namespace System.Security.Cryptography
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class CryptographicException : SystemException
    {
        public CryptographicException() : base("Error occurred during a cryptographic operation.")
        {
        }

        public CryptographicException(string message) : base(message)
        {
        }

        public CryptographicException(string message, Exception inner) : base(message, inner)
        {
        }
    }
}
