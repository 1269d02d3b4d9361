// Run in the root domain before and after a domain with subclasses of the shared generic class
// is unloaded: the class's later slots are laid out and filled without the unloaded subclasses.
// Returns 42 when every result is right, else the number of the failed case.
using GsharedBase;

static class GsharedRoot
{
    static int Main (string[] args)
    {
        if (new Base<string> ().A () != "String") return 1;
        if (new Near<object> ().A () != "Object") return 2;
        if (args.Length > 0 && args [0] == "after") {
            if (new Near<string> ().B () != "String[]") return 3;
            if (new Base<object> ().C () != "List`1<Object>") return 4;
            if (new Near<string> ().N () != "Dictionary`2") return 5;
        }
        return 42;
    }
}
