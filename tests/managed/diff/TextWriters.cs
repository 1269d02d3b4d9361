// Console.Out as a TextWriter (interleaved with Console.Write in call order), the writer's
// argument checks, TextWriter.Null and a subclass that supplies only Write(char). With the
// argument "stderr" the program writes its lines to Console.Error instead.
using System;
using System.IO;
using System.Text;

class Upper : TextWriter
{
    public readonly StringBuilder Text = new StringBuilder();
    public override Encoding Encoding { get { return Encoding.UTF8; } }
    public override void Write(char value) { Text.Append(Char.ToUpperInvariant(value)); }
}

class TextWriters
{
    static void Lines(TextWriter w)
    {
        w.WriteLine("line {0} of {1}", 1, "two");
        w.Write('c');
        w.Write(new char[] { 'x', 'y', 'z' }, 1, 2);
        w.Write(new char[] { '!' });
        w.WriteLine();
        w.Write(12L);
        w.Write(true);
        w.Write(-7);
        w.WriteLine(3.5);
        w.WriteLine((object)null);
        w.WriteLine(new char[] { 'h', 'i' });
        w.WriteLine("{0}{1}{2}{3}", 'a', 'b', 'c', 'd');
        w.Write("{0}+{1}", 2, 2);
        w.WriteLine(" \u00e9\u20ac\U0001F600");
        // A surrogate pair written one char at a time, a high surrogate without its low half,
        // and one whose low half comes in the next string.
        foreach (char c in "a\U0001F600b")
            w.Write(c);
        w.Write('\uD83D');
        w.Write('x');
        w.Write('\uD83D');
        w.Write("\uDE00!");
        w.WriteLine();
    }

    static void Try(string label, Action write)
    {
        try {
            write();
            Console.WriteLine(label + ": written");
        } catch (ArgumentException e) {
            Console.WriteLine(label + ": " + e.GetType().Name + " " + (e.ParamName ?? "-"));
        }
    }

    static int Main(string[] args)
    {
        if (args.Length > 0 && args[0] == "stderr") {
            Lines(Console.Error);
            Console.Error.Flush();
            return 0;
        }
        TextWriter o = Console.Out;
        Lines(o);
        Console.Write('\uD83D');
        Console.Write('\uDE00');
        Console.WriteLine(" from Console.Write(char)");
        Console.Write("direct ");
        o.Write("then writer ");
        Console.WriteLine("then direct");
        Console.WriteLine("same writer: " + ((object)o == Console.Out) + ", newline: " + (o.NewLine == "\n"));
        // The console's own line end, changed and restored, in every kind of line.
        o.NewLine = "|";
        Console.WriteLine("console line");
        o.WriteLine();
        o.WriteLine(7);
        Console.WriteLine("newline now: " + o.NewLine);
        o.NewLine = null;
        Console.WriteLine("restored: " + (o.NewLine == "\n"));
        o.Flush();

        char[] buf = { 'a', 'b', 'c' };
        Try("null buffer", () => o.Write(null, 0, 0));
        Try("negative index", () => o.Write(buf, -1, 1));
        Try("negative count", () => o.Write(buf, 0, -1));
        Try("past end", () => o.Write(buf, 2, 2));
        Try("empty at end", () => o.Write(buf, 3, 0));
        Try("null buffer alone", () => o.Write((char[])null));
        Try("null writer", () => TextWriter.Null.WriteLine("lost {0}", 1));

        Upper u = new Upper();
        Lines(u);
        u.NewLine = "|";
        u.WriteLine("end");
        u.NewLine = null;
        u.WriteLine("restored");
        Try("subclass past end", () => u.Write(buf, 1, 3));
        Console.Write(u.Text.ToString());
        return 0;
    }
}
