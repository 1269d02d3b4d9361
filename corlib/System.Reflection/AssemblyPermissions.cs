using System.Runtime.CompilerServices;

namespace System.Reflection
{
    public partial class Assembly
    {
        // Sets the blob and length of each permission request the manifest carries (minimum,
        // optional, refused) and answers whether there was any.
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool LoadPermissions(Assembly a, ref IntPtr minimum, ref int minLength, ref IntPtr optional,
                                                   ref int optLength, ref IntPtr refused, ref int refLength);

        // The manifest's permission requests as their serialized permission sets, in the order
        // minimum, optional, refused; null where a request is absent, and null without any.
        internal byte[][] LoadAssemblyPermissions()
        {
            IntPtr minimum = IntPtr.Zero, optional = IntPtr.Zero, refused = IntPtr.Zero;
            int minLength = 0, optLength = 0, refLength = 0;
            if (!LoadPermissions(this, ref minimum, ref minLength, ref optional, ref optLength, ref refused, ref refLength))
                return null;
            return new byte[][] { CopyBlob(minimum, minLength), CopyBlob(optional, optLength), CopyBlob(refused, refLength) };
        }

        private static unsafe byte[] CopyBlob(IntPtr blob, int length)
        {
            if (blob == IntPtr.Zero)
                return null;
            byte[] bytes = new byte[length];
            byte* p = (byte*) blob;
            for (int i = 0; i < length; i++)
                bytes[i] = p[i];
            return bytes;
        }
    }
}
