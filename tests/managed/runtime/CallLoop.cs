// A loop that calls a static, an instance and a virtual method as often as the argument says.
// Each call site goes through the JIT trampoline once and is then patched, so the number of
// trampoline calls does not depend on the count.
using System;

class Base
{
    public virtual int Virtual(int x) { return x + 1; }
}

class Derived : Base
{
    public override int Virtual(int x) { return x + 2; }
}

class CallLoop
{
    int field;

    static int Static(int x) { return x * 2; }

    int Instance(int x) { field += x; return field; }

    static int Main(string[] args)
    {
        int n = 0;
        foreach (char c in args[0])
            n = n * 10 + (c - '0');
        CallLoop self = new CallLoop();
        Base b = new Derived();
        int sum = 0;
        for (int i = 0; i < n; i++) {
            sum += Static(i);
            sum += self.Instance(i);
            sum += b.Virtual(i);
        }
        return sum > 0 ? 100 : 1;
    }
}
