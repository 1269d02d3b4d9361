// A library whose compiled code calls nothing: its PLT is empty.
public static class NoCalls {
	public static int Inc (int x)
	{
		return x + 1;
	}
	public static int Mul (int x, int y)
	{
		return x * y;
	}
}
