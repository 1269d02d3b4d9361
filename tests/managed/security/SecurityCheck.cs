// The security internal calls from managed code: the classes are declared here with their
// externs (internal calls bind by class name). Returns 100 when every check holds; the first
// argument says whether "System.Security" is beside the program ("with") or not ("without").
using System;
using System.IO;
using System.Runtime.CompilerServices;

namespace System.Security
{
    public sealed class SecureString
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void EncryptInternal(byte[] data, object scope);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void DecryptInternal(byte[] data, object scope);
    }
}

namespace System.Security.Cryptography
{
    public enum ScopeOfTheTest
    {
        SameProcess = 0,
        CrossProcess = 1,
    }

    public class RNGCryptoServiceProvider
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool RngOpen();

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr RngInitialize(byte[] seed);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr RngGetBytes(IntPtr handle, byte[] data);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void RngClose(IntPtr handle);
    }
}

namespace System.Security.Principal
{
    public class WindowsIdentity
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr GetCurrentToken();

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern string GetTokenName(IntPtr token);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr GetUserToken(string username);
    }
}

public static class SecurityCheck
{
    static int failures;

    static void Check(bool ok, string what)
    {
        if (!ok) {
            Console.WriteLine("FAIL " + what);
            failures++;
        }
    }

    static void SecureStrings(bool available)
    {
        byte[] data = new byte[16];
        for (int i = 0; i < data.Length; i++)
            data[i] = (byte)(i * 7);
        if (!available) {
            try {
                System.Security.SecureString.EncryptInternal(data, System.Security.Cryptography.ScopeOfTheTest.CrossProcess);
                Check(false, "encrypt without System.Security raises");
            } catch (FileNotFoundException e) {
                Check(e.FileName == "System.Security", "the exception names the assembly: " + e.FileName);
            }
            Check(data[3] == 21, "the data is left as it was");
            return;
        }
        System.Security.SecureString.EncryptInternal(data, System.Security.Cryptography.ScopeOfTheTest.CrossProcess);
        // Byte 3 was 21: XOR (0x5A + scope 1), plus its index.
        Check(data[3] == (byte)((21 ^ 0x5B) + 3), "encrypt changes the array in place, with the scope given");
        System.Security.SecureString.DecryptInternal(data, System.Security.Cryptography.ScopeOfTheTest.CrossProcess);
        bool same = true;
        for (int i = 0; i < data.Length; i++)
            same &= data[i] == (byte)(i * 7);
        Check(same, "decrypt restores the bytes");
    }

    static void RandomBytes()
    {
        Check(System.Security.Cryptography.RNGCryptoServiceProvider.RngOpen(), "RngOpen");
        IntPtr h = System.Security.Cryptography.RNGCryptoServiceProvider.RngInitialize(null);
        Check(h != IntPtr.Zero, "a source of random bytes");
        byte[] bytes = new byte[64];
        Check(System.Security.Cryptography.RNGCryptoServiceProvider.RngGetBytes(h, bytes) == h, "the handle comes back");
        int zeros = 0;
        for (int i = 0; i < bytes.Length; i++)
            if (bytes[i] == 0)
                zeros++;
        Check(zeros < 16, "the bytes are filled");
        System.Security.Cryptography.RNGCryptoServiceProvider.RngClose(h);
    }

    static void Identity()
    {
        IntPtr token = System.Security.Principal.WindowsIdentity.GetCurrentToken();
        string name = System.Security.Principal.WindowsIdentity.GetTokenName(token);
        Check(name.Length > 0, "the current user has a name");
        Check(System.Security.Principal.WindowsIdentity.GetUserToken(name) == token, "the name gives the token back");
        Check(System.Security.Principal.WindowsIdentity.GetUserToken("no-such-user-here") == new IntPtr(-2),
              "an unknown user");
    }

    public static int Main(string[] args)
    {
        SecureStrings(args.Length > 0 && args[0] == "with");
        RandomBytes();
        Identity();
        return failures == 0 ? 100 : 1;
    }
}
