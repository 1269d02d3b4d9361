// The method the invoke benchmark calls.
public static class Empty
{
    public static void Nothing() { }
}
