/* The native function both programs call. */
int
add (int a, int b)
{
	return a + b;
}
