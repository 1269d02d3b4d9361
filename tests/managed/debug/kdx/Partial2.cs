// The second half of Program, in a file of its own.
static partial class Program
{
	static int SecondHalf ()
	{
		int half = 21;
		return half + total;
	}
}
