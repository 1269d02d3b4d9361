// One half of TypeFixture.Split; the other half is in a file of the same name in types-b/.
namespace TypeFixture
{
    public partial class Split
    {
        public int First() { return 1; }
    }
}
