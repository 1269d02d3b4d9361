// Run in a domain of its own: a subclass of the shared generic class registers slots of its own
// and of its parent. Returns 42 when every result is right, else the number of the failed case.
using GsharedBase;

class Far<T> : Base<T>
{
    public string F () { return typeof (T[][]).Name; }
}

static class GsharedPlugin
{
    static int Main ()
    {
        if (new Far<string> ().A () != "String") return 1;
        if (new Far<object> ().F () != "Object[][]") return 2;
        if (new Far<string> ().C () != "List`1<String>") return 3;
        return 42;
    }
}
