// A library the child program references, so that a domain running it loads a second assembly.
public static class ChildLib
{
    public static int Answer(int x)
    {
        return x + 1;
    }
}
