// A library without test methods: a regression run tries every option set and passes.
public class NoTests
{
    public static int helper () { return 1; }
    public static int testing () { return 2; }
}
