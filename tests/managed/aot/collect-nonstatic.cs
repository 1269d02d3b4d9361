// A callback that is an instance method: the compiler with "full" refuses it and names it.
using Orva;

public delegate int IntCallback(int x);

public class Holder
{
    int bias = 1;

    [OrvaPInvokeCallback(typeof(IntCallback))]
    public int Callback(int x) { return x + bias; }
}
