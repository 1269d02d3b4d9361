// The two-module assembly's second module in C#.
namespace Multi.Part
{
    public static class Helper
    {
        public static string Greet()
        {
            return "second module";
        }
    }
}
