// Assemblies loaded from bytes, with and without symbol-store bytes. Symbol bytes that are not
// a symbol file, or one of another version or another image, never fail the load. Argument 0
// is a directory holding "childlib.dll" and "not-an-image.dll". Run with and without debug
// information enabled. Returns 100, or the number of the failed case.
using System;
using System.IO;
using System.Reflection;

static class Program
{
    static byte[] Header(uint major, byte[] guid, int size)
    {
        byte[] b = new byte[size];
        uint[] words = { 0xFD7FA614, 0x45E82623, major, 0 };
        for (int w = 0; w < words.Length && 4 * w + 4 <= size; w++)
            for (int k = 0; k < 4; k++)
                b[4 * w + k] = (byte) (words[w] >> (8 * k));
        for (int i = 0; i < 16 && 16 + i < size; i++)
            b[16 + i] = guid[i];
        if (size > 32 + 4 * 17 + 4)
            b[32 + 4 * 17] = 1; // line range
        return b;
    }

    static int Hex(char c)
    {
        return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    }

    // The bytes of a GUID text whose first three groups are stored byte-swapped.
    static byte[] GuidBytes(string text)
    {
        string hex = text.Replace("-", "");
        byte[] b = new byte[16];
        for (int i = 0; i < 16; i++)
            b[i] = (byte) (Hex(hex[2 * i]) * 16 + Hex(hex[2 * i + 1]));
        Array.Reverse(b, 0, 4);
        Array.Reverse(b, 4, 2);
        Array.Reverse(b, 6, 2);
        return b;
    }

    static bool Works(Assembly a)
    {
        Type t = a.GetType("ChildLib");
        if (t == null) return false;
        object r = t.GetMethod("Answer").Invoke(null, new object[] { 41 });
        return (int) r == 42;
    }

    static int Main(string[] args)
    {
        byte[] image = File.ReadAllBytes(args[0] + "/childlib.dll");
        AppDomain domain = AppDomain.CurrentDomain;
        byte[] garbage = new byte[200];
        for (int i = 0; i < garbage.Length; i++)
            garbage[i] = (byte) (i * 7 + 3);

        // The first load carries symbol bytes that are no symbol file at all.
        Assembly first = domain.Load(image, garbage);
        if (first == null || !Works(first)) return 1;

        string guidText = first.ManifestModule.ModuleVersionIdText;
        if (guidText == null || guidText.Length != 36) return 2;
        byte[] guid = GuidBytes(guidText);
        byte[] otherGuid = (byte[]) guid.Clone();
        otherGuid[0] ^= 0xFF;

        byte[][] stores = {
            null,
            new byte[0],
            Header(50, guid, 20),          // cut inside the header
            Header(50, guid, 200),         // fits this image
            Header(49, guid, 200),         // another version
            Header(50, otherGuid, 200),    // another image
        };
        for (int i = 0; i < stores.Length; i++) {
            Assembly again = stores[i] == null ? domain.Load(image) : domain.Load(image, stores[i]);
            if (again == null || !Works(again)) return 10 + i;
        }

        byte[] text = File.ReadAllBytes(args[0] + "/not-an-image.dll");
        try {
            domain.Load(text, Header(50, guid, 200));
            return 3;
        } catch (BadImageFormatException) {
        }
        return 100;
    }
}
