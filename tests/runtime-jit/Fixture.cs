// Methods the embedding test calls through the runtime's native entry points.
namespace Fixture
{
    public struct Pair
    {
        public int A;
        public int B;
        public int Sum() { return A + B; }
        public override string ToString() { return "pair"; }
    }

    public class Calc
    {
        public int Base;
        public Calc() { Base = 40; }
        public static int Add(int a, int b) { return a + b; }
        public static void Nothing() { }
        public int Plus(int x) { return Base + x; }
        public static string Greeting() { return "hello"; }
        public static int Id(int x) { return x; }
        public static void SetFive(ref int x) { x = 5; }
        public static unsafe int* Address() { return (int*) 0x1234; }
        public static unsafe bool IsNull(int* p) { return p == null; }
        public static int Message(ref int first, out int second, int third, [System.Runtime.InteropServices.Out] int[] fourth)
        {
            second = first + third;
            first = 30;
            return third;
        }
        public static void TwoRefs(ref int a, ref string b) { }
        public virtual string Name() { return "calc"; }
        public override string ToString() { return "calc object"; }
    }

    public class Derived : Calc
    {
        public override string Name() { return "derived"; }
    }

    public interface ISource<out T>
    {
        T Get();
    }

    public class TextSource : ISource<string>
    {
        public string Get() { return "text"; }
    }

    public static class Holders
    {
        // Its type names the variant interface ISource<object>.
        public static ISource<object> Objects;
        // Its type is Nullable<int>.
        public static int? Maybe;
    }

    public delegate int IntOp(int a, int b);
}
