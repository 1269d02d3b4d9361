// A module without an assembly manifest: its image opens, but no assembly can be made of it.
public static class RawModule
{
    public static int Three() { return 3; }
}
