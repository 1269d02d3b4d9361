// Self-checking: static, instance and virtual calls with overrides at several depths, base
// calls, sealed overrides, many mixed arguments and internal calls. Main returns 100, or the
// number of the first failed case.
using System;

class Animal
{
    public int legs;
    public Animal(int legs) { this.legs = legs; }
    public virtual int Speak() { return 1; }
    public virtual int Walk() { return legs; }
    public int Plain() { return 7; }
}

class Dog : Animal
{
    public Dog() : base(4) { }
    public override int Speak() { return 2; }
    public override int Walk() { return base.Walk() * 10; }
}

class Puppy : Dog
{
    public sealed override int Speak() { return base.Speak() + 1; }
}

sealed class Robot : Animal
{
    public Robot() : base(0) { }
    public override int Speak() { return 42; }
}

class Calls
{
    static int Twelve(int a, bool b, char c, short d, object e, int f, bool g, char h, short i,
                      object j, int k, int l)
    {
        int r = a + (b ? 1 : 0) + c + d + f + (g ? 1 : 0) + h + i + k + l;
        if (e != (object)"e" || j != null)
            return -1;
        return r;
    }

    int field = 5;
    int AddField(int x) { return x + field; }

    static int Main()
    {
        Animal a = new Animal(2), d = new Dog(), p = new Puppy(), r = new Robot();
        if (a.Speak() != 1 || d.Speak() != 2 || p.Speak() != 3 || r.Speak() != 42) return 1;
        if (a.Walk() != 2 || d.Walk() != 40 || p.Walk() != 40 || r.Walk() != 0) return 2;
        if (p.Plain() != 7) return 3;
        Robot robot = new Robot();
        if (robot.Speak() != 42) return 4;
        if (Twelve(1, true, 'A', 2, "e", 3, false, 'B', 4, null, 5, 6) != 1 + 1 + 65 + 2 + 3 + 0 + 66 + 4 + 5 + 6)
            return 5;
        if (new Calls().AddField(10) != 15) return 6;
        // Internal calls of the class library.
        string s = "hello";
        if (s.Length != 5 || s[1] != 'e') return 7;
        if (Math.Abs(-3) != 3) return 8;
        return 100;
    }
}
