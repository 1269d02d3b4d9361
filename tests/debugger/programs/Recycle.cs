// Classes compiled between collections: every round compiles classes the runtime has not seen,
// collects, and leaves garbage behind. The agent's per-domain record of compiled classes must
// live through it all; a record the collector freed is reused under it, and its chains loop
// or point anywhere. Prints "done" and exits 0.
using System;

static class Program
{
    static object keep;

    static void Churn()
    {
        object[] a = new object[2000];
        for (int i = 0; i < a.Length; i++)
            a[i] = new object[i % 7];
        keep = a;
    }

    static int Main()
    {
        int sum = 0;
        sum += C00.F () + C01.F () + C02.F () + C03.F () + C04.F () + C05.F () + C06.F () + C07.F ();
        GC.Collect ();
        Churn ();
        sum += C08.F () + C09.F () + C10.F () + C11.F () + C12.F () + C13.F () + C14.F () + C15.F ();
        GC.Collect ();
        Churn ();
        sum += C16.F () + C17.F () + C18.F () + C19.F () + C20.F () + C21.F () + C22.F () + C23.F ();
        GC.Collect ();
        Churn ();
        sum += C24.F () + C25.F () + C26.F () + C27.F () + C28.F () + C29.F () + C30.F () + C31.F ();
        GC.Collect ();
        Churn ();
        sum += C32.F () + C33.F () + C34.F () + C35.F () + C36.F () + C37.F () + C38.F () + C39.F ();
        GC.Collect ();
        Churn ();
        sum += C40.F () + C41.F () + C42.F () + C43.F () + C44.F () + C45.F () + C46.F () + C47.F ();
        GC.Collect ();
        Churn ();
        GC.Collect ();
        Console.WriteLine (sum == 1128 ? "done" : "wrong sum " + sum);
        return sum == 1128 ? 0 : 1;
    }
}

class C00 { public static int F () { return 0; } }
class C01 { public static int F () { return 1; } }
class C02 { public static int F () { return 2; } }
class C03 { public static int F () { return 3; } }
class C04 { public static int F () { return 4; } }
class C05 { public static int F () { return 5; } }
class C06 { public static int F () { return 6; } }
class C07 { public static int F () { return 7; } }
class C08 { public static int F () { return 8; } }
class C09 { public static int F () { return 9; } }
class C10 { public static int F () { return 10; } }
class C11 { public static int F () { return 11; } }
class C12 { public static int F () { return 12; } }
class C13 { public static int F () { return 13; } }
class C14 { public static int F () { return 14; } }
class C15 { public static int F () { return 15; } }
class C16 { public static int F () { return 16; } }
class C17 { public static int F () { return 17; } }
class C18 { public static int F () { return 18; } }
class C19 { public static int F () { return 19; } }
class C20 { public static int F () { return 20; } }
class C21 { public static int F () { return 21; } }
class C22 { public static int F () { return 22; } }
class C23 { public static int F () { return 23; } }
class C24 { public static int F () { return 24; } }
class C25 { public static int F () { return 25; } }
class C26 { public static int F () { return 26; } }
class C27 { public static int F () { return 27; } }
class C28 { public static int F () { return 28; } }
class C29 { public static int F () { return 29; } }
class C30 { public static int F () { return 30; } }
class C31 { public static int F () { return 31; } }
class C32 { public static int F () { return 32; } }
class C33 { public static int F () { return 33; } }
class C34 { public static int F () { return 34; } }
class C35 { public static int F () { return 35; } }
class C36 { public static int F () { return 36; } }
class C37 { public static int F () { return 37; } }
class C38 { public static int F () { return 38; } }
class C39 { public static int F () { return 39; } }
class C40 { public static int F () { return 40; } }
class C41 { public static int F () { return 41; } }
class C42 { public static int F () { return 42; } }
class C43 { public static int F () { return 43; } }
class C44 { public static int F () { return 44; } }
class C45 { public static int F () { return 45; } }
class C46 { public static int F () { return 46; } }
class C47 { public static int F () { return 47; } }
