// The two-module assembly's manifest module in C# (resources, the Win32 resource and the added
// modules come from the compiler's options).
namespace Multi
{
    public static class Entry
    {
        public static string Where()
        {
            return "main module";
        }
    }
}
