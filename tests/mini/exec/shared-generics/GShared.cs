using System.Collections.Generic;

namespace GShared
{
    public class Base<T>
    {
        public T Value;
        public T Get () { return Value; }
        public static T Id (T x) { return x; }
        public static U Pick<U> (U x) { return x; }
    }

    public class Sub<T> : Base<T>
    {
        public T Other;
    }

    public class Leaf : Sub<string>
    {
    }

    public class Item
    {
    }

    public struct Pair<T>
    {
        public int First;
        public T Second;
        public static int Shared;
    }
}
