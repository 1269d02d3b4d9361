// A stand-in for the "System.Security" assembly: ProtectedMemory transforms the bytes in place,
// each byte XOR (0x5A + scope) plus its index, so that the result shows the scope it was given.
namespace System.Security.Cryptography
{
    public enum MemoryProtectionScope
    {
        SameProcess = 0,
        CrossProcess = 1,
        SameLogon = 2,
    }

    public static class ProtectedMemory
    {
        public static void Protect(byte[] userData, MemoryProtectionScope scope)
        {
            for (int i = 0; i < userData.Length; i++)
                userData[i] = (byte)((userData[i] ^ (0x5A + (int)scope)) + i);
        }

        public static void Unprotect(byte[] encryptedData, MemoryProtectionScope scope)
        {
            for (int i = 0; i < encryptedData.Length; i++)
                encryptedData[i] = (byte)((byte)(encryptedData[i] - i) ^ (0x5A + (int)scope));
        }
    }
}
