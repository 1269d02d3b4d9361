// String.Join(separator, value, startIndex, count): the range's strings, null separator and
// null elements as empty, and the argument checks in their order.
using System;

class StringJoinRange
{
    static void Show(string label, string separator, string[] value, int startIndex, int count)
    {
        try {
            Console.WriteLine(label + ": [" + String.Join(separator, value, startIndex, count) + "]");
        } catch (ArgumentException e) {
            Console.WriteLine(label + ": " + e.GetType().Name + " " + e.ParamName);
        }
    }

    static int Main()
    {
        string[] abcd = { "a", "b", "c", "d" };
        string[] holes = { "a", null, "c" };
        Show("middle", ",", abcd, 1, 2);
        Show("all", " - ", abcd, 0, 4);
        Show("one", ",", abcd, 3, 1);
        Show("none", ",", abcd, 0, 0);
        Show("none at end", ",", abcd, 4, 0);
        Show("null separator", null, abcd, 0, 3);
        Show("null elements", ",", holes, 0, 3);
        Show("null element alone", ",", holes, 1, 1);
        Show("empty array", ",", new string[0], 0, 0);
        Show("null value", ",", null, 0, 0);
        Show("negative start", ",", abcd, -1, 1);
        Show("negative count", ",", abcd, 0, -1);
        Show("negative both", ",", abcd, -1, -1);
        Show("past end", ",", abcd, 3, 2);
        Show("start beyond", ",", abcd, 5, 0);
        Show("huge start", ",", abcd, int.MaxValue, 1);
        Show("huge count", ",", abcd, 1, int.MaxValue);
        Show("null value, bad range", ",", null, -1, -1);
        return 0;
    }
}
