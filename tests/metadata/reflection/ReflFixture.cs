// Members carrying attributes of every argument kind, for the native reflection checks.
using System;

[assembly: Fixture.Note("on the assembly")]

namespace Fixture
{
    public enum Shade : short { Light = 3, Dark = -4 }

    [AttributeUsage(AttributeTargets.All, AllowMultiple = true)]
    public class NoteAttribute : Attribute
    {
        public string Text;
        public NoteAttribute(string text) { Text = text; }
    }

    public class ArgsAttribute : Attribute
    {
        public int Number;
        public Shade Shade;
        public Type Type;
        public object Boxed;
        public int[] Numbers;
        public string Named;
        public long Prop { get; set; }

        public ArgsAttribute() { }
        public ArgsAttribute(int number, Shade shade, Type type, object boxed, int[] numbers)
        {
            Number = number; Shade = shade; Type = type; Boxed = boxed; Numbers = numbers;
        }
    }

    [Note("first")]
    [Note("second")]
    [Note("third")]
    public class Three { }

    [Args(7, Shade.Dark, typeof(Outer.Inner), Shade.Light, new[] { 1, 2 }, Named = "n", Prop = -9)]
    public class Decoded
    {
        [Args]
        public int field;

        [ThreadStatic]
        public static int perThread;

        [STAThread]
        public static void Entry() { }

        public void WithParam([Note("param")] int x) { }

        [return: Note("return")]
        public int Returns() { return 0; }

        [Note("property")]
        public int Prop { get { return 0; } }

        [Note("event")]
        public event EventHandler Happened;

        public void NoParams() { }
    }

    public class Outer
    {
        public class Inner { }
    }

    public class Generic<T>
    {
        public Generic<T> Self() { return this; }
    }

    public class Base
    {
        public virtual void M() { }
    }

    public class Derived : Base
    {
    }
}
