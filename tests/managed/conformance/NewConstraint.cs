// The new() constraint: a generic method creating instances of classes and structures.
using System;

class Made
{
    public int Value = 7;
}

struct MadeValue
{
    public long Value;
}

static class NewConstraint
{
    static T Make<T>() where T : new() { return new T(); }

    static int Main()
    {
        Check.Section("new()");
        Check.R(Make<Made>().Value);
        Check.R(Make<MadeValue>().Value);
        Check.R(Make<object>() != null);
        Check.R(Make<int>());
        return Check.Verify(Expected);
    }

#if GENERATE
    static readonly long[] Expected = null;
#else
    static readonly long[] Expected = {
        7L, 0L, 1L, 0L,
    };
#endif
}
