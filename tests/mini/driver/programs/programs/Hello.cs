// A program with an entry point: the driver loads it and runs Main.
public class Hello
{
    public static int Main ()
    {
        System.Console.WriteLine ("Hello, world");
        return 0;
    }
}
