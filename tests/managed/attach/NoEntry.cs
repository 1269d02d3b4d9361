// An agent assembly without an entry point.
public class NoEntry
{
    public static int Value() { return 1; }
}
