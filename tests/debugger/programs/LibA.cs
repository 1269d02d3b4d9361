// The first library of Events.exe.
namespace EventsLibA
{
    public static class A
    {
        public static int Touch() { return 1; }
    }
}
