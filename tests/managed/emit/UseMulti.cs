// Compiled against a saved two-module assembly and run by a fresh runtime: types of its second
// module and of the module file added to it resolve, and its resources read back.
using System;
using System.IO;
using System.Reflection;

static class UseMulti
{
    static string Read(Stream s)
    {
        if (s == null)
            return "null";
        var bytes = new byte[(int) s.Length];
        int n = 0, got;
        while (n < bytes.Length && (got = s.Read(bytes, n, bytes.Length - n)) > 0)
            n += got;
        s.Close();
        var text = new System.Text.StringBuilder();
        for (int i = 0; i < n; i++)
            text.Append(i == 0 ? "" : "-").Append(bytes[i].ToString("X2"));
        return text.ToString();
    }

    static int Main()
    {
        Console.WriteLine(Multi.Entry.Where());
        Console.WriteLine(Multi.Part.Helper.Greet());
        Console.WriteLine(ModulePart.Piece.Text());
        Assembly a = typeof(Multi.Entry).Assembly;
        Console.WriteLine("same assembly " + (typeof(Multi.Part.Helper).Assembly == a) + " "
                          + (typeof(ModulePart.Piece).Assembly == a));
        string[] names = a.GetManifestResourceNames();
        Array.Sort(names);
        Console.WriteLine("resources " + string.Join(",", names));
        foreach (string name in names) {
            ManifestResourceInfo info = a.GetManifestResourceInfo(name);
            Console.WriteLine(name + " location " + (int) info.ResourceLocation + " file " + (info.FileName ?? "-"));
        }
        Console.WriteLine("embedded " + Read(a.GetManifestResourceStream("embedded.bin")));
        Console.WriteLine("linked " + Read(a.GetManifestResourceStream("linked.txt")));
        Console.WriteLine("missing " + Read(a.GetManifestResourceStream("none.bin")));
        return 0;
    }
}
