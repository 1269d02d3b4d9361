// Methods whose variables the JIT's debug information describes: `this', parameters and locals.
public class Holder
{
    int field = 3;

    public int Sum (int a, long b)
    {
        int t = a + field;
        long u = b * 2;
        return t + (int) u;
    }

    public static int Twice (int x)
    {
        int y = x * 2;
        return y;
    }
}
