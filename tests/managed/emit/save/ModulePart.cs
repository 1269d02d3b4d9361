// A module file built on its own and added to the saved multi-module assembly.
namespace ModulePart
{
    public static class Piece
    {
        public static string Text()
        {
            return "added module";
        }
    }
}
