// Files and directories in a temporary directory: FileStream writes, seeks, lengths and reads;
// File and Directory round-trips; missing files raise FileNotFoundException.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

class FileRoundTrip
{
    static int failures;

    [DllImport("libc.so.6")]
    static extern int getpid();

    static void Check(bool ok, string what)
    {
        if (!ok) {
            failures++;
            Console.WriteLine("FAIL " + what);
        }
    }

    static int Main()
    {
        // The process id keeps the directory apart from other runs of this program on the machine.
        string dir = Path.Combine(Path.GetTempPath(), "orva-files-" + getpid() + "-" + Environment.TickCount.ToString());
        Directory.CreateDirectory(dir);
        Check(Directory.Exists(dir), "directory created");
        try {
            string a = Path.Combine(dir, "a.bin");
            using (FileStream s = new FileStream(a, FileMode.Create)) {
                byte[] data = new byte[1000];
                for (int i = 0; i < data.Length; i++)
                    data[i] = (byte)i;
                s.Write(data, 0, data.Length);
                Check(s.Length == 1000 && s.Position == 1000, "length after write");
                s.Position = 10;
                Check(s.ReadByte() == 10, "read after seek");
                s.SetLength(500);
                Check(s.Length == 500 && s.Position == 11, "SetLength keeps the position");
                Check(s.Seek(-1, SeekOrigin.End) == 499 && s.ReadByte() == (499 & 0xFF), "seek from the end");
                Check(s.ReadByte() == -1, "end of file");
            }
            Check(File.ReadAllBytes(a).Length == 500, "ReadAllBytes");

            string t = Path.Combine(dir, "t.txt");
            File.WriteAllText(t, "h\u00e9llo");
            File.AppendAllText(t, " world");
            Check(File.ReadAllText(t) == "h\u00e9llo world", "text round trip");
            File.Copy(t, Path.Combine(dir, "u.txt"), false);
            File.Move(Path.Combine(dir, "u.txt"), Path.Combine(dir, "v.txt"));
            Check(!File.Exists(Path.Combine(dir, "u.txt")) && File.Exists(Path.Combine(dir, "v.txt")), "copy and move");

            Directory.CreateDirectory(Path.Combine(dir, "sub"));
            string[] files = Directory.GetFiles(dir);
            string[] dirs = Directory.GetDirectories(dir);
            Check(files.Length == 3, "three files, got " + files.Length.ToString());
            Check(dirs.Length == 1 && Path.GetFileName(dirs[0]) == "sub", "one directory");

            bool missing = false;
            try {
                File.ReadAllBytes(Path.Combine(dir, "missing"));
            } catch (FileNotFoundException) {
                missing = true;
            }
            Check(missing, "missing file");
            Check(Path.GetInvalidPathChars().Length == 1 && Path.GetInvalidPathChars()[0] == '\0', "invalid path chars");
        } finally {
            foreach (string f in Directory.GetFiles(dir))
                File.Delete(f);
            foreach (string d in Directory.GetDirectories(dir))
                Directory.Delete(d);
            Directory.Delete(dir);
        }
        Check(!Directory.Exists(dir), "directory removed");
        if (failures == 0)
            Console.WriteLine("file checks passed");
        return failures == 0 ? 100 : 1;
    }
}
