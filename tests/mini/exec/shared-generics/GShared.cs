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

    public class Two<A, B>
    {
        public void Put (A a, B b) { }
    }

    public class Gv
    {
        public virtual int Name<U> () { return 1; }
    }

    public class GvSub : Gv
    {
        public override int Name<U> () { return 2; }
    }

    public interface IGv
    {
        int Size<U> ();
    }

    public struct SGv : IGv
    {
        public int X;
        public int Size<U> () { return X; }
    }

    public struct Named
    {
        public int X;
        public override string ToString () { return "named " + X; }
    }

    public struct Plain
    {
        public int X;
    }
}
