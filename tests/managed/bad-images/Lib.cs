// A library the client below needs at run time.
public static class Lib
{
    public static int Answer() { return 42; }
}
