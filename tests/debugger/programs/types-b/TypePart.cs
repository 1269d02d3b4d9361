// The other half of TypeFixture.Split (see types-a/TypePart.cs).
namespace TypeFixture
{
    public partial class Split
    {
        public int Second() { return 2; }
        public int Both() { return First() + Second(); }
    }
}
