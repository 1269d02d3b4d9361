// The first half of Program, in a file of its own.
static partial class Program
{
	static int FirstHalf ()
	{
		int half = 21;
		return half;
	}
}
