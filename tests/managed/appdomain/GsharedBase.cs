// A generic class whose shared code both the root domain and a domain that is later unloaded
// run, each with subclasses of its own.
using System.Collections.Generic;

namespace GsharedBase
{
    public class Base<T>
    {
        public string A () { return typeof (T).Name; }
        public string B () { return typeof (T[]).Name; }
        public string C () { return typeof (List<T>).Name + "<" + typeof (T).Name + ">"; }
    }

    public class Near<T> : Base<T>
    {
        public string N () { return typeof (Dictionary<T, T>).Name; }
    }
}
