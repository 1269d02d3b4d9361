// Enum.ToString: a defined value prints its name; a [Flags] value made of named flags prints
// them in ascending order, joined by ", ", the largest flags taken first; anything else prints
// the number. Underlying types of every width and sign.
using System;

[Flags] enum Perm { None = 0, Read = 1, Write = 2, Exec = 4, ReadWrite = 3 }
[Flags] enum NoZero { A = 1, B = 2, C = 4 }
enum Plain { X = 1, Y = 2 }
[Flags] enum Wide : ulong { Low = 1, High = 0x8000000000000000 }
[Flags] enum Signed { Neg = unchecked((int)0x80000000), One = 1 }
[Flags] enum Small : byte { P = 1, Q = 0x80 }
[Flags] enum Tiny : sbyte { M = -128, N = 1 }
[Flags] enum Half : short { Lo = 1, Hi = 0x100 }

class EnumFlags
{
    static int Main()
    {
        object[] cases = {
            Perm.None, Perm.Read, (Perm)3, (Perm)5, (Perm)6, (Perm)7, (Perm)8, (Perm)9,
            Perm.Read | Perm.Exec,
            (NoZero)0, (NoZero)5, (NoZero)7, (NoZero)12,
            (Plain)3, (Plain)0, (Plain)(-4),
            (Wide)0x8000000000000001, (Wide)2,
            (Signed)unchecked((int)0x80000001), (Signed)(-1),
            (Small)0x81, (Small)0x82,
            (Tiny)(-127), (Tiny)2,
            (Half)0x101,
        };
        for (int i = 0; i < cases.Length; i++)
            Console.WriteLine(i + ": " + cases[i].GetType().Name + " " + cases[i].ToString());
        Console.WriteLine("format: {0}", NoZero.A | NoZero.C);
        return 0;
    }
}
