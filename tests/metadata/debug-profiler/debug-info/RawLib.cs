// A library loaded from bytes by the registry tests.
public static class RawLib
{
    public static int Twice(int x) { return 2 * x; }
}
