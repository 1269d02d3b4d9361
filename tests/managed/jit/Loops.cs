// Self-checking: for, while, do, nested loops, break, continue and goto. Main returns 100, or
// the number of the first failed case.
using System;

class Loops
{
    static int Main()
    {
        int sum = 0;
        for (int i = 0; i < 100; i++)
            sum += i;
        if (sum != 4950) return 1;

        int n = 0, w = 1;
        while (w < 1000) { w *= 2; n++; }
        if (n != 10 || w != 1024) return 2;

        int d = 0;
        do { d++; } while (d < 0);
        if (d != 1) return 3;

        int pairs = 0;
        for (int i = 0; i < 10; i++)
            for (int j = 0; j < 10; j++) {
                if (j > i) break;
                if ((i + j) % 2 == 1) continue;
                pairs++;
            }
        if (pairs != 30) return 4;

        int g = 0;
    again:
        g++;
        if (g < 5) goto again;
        if (g != 5) return 5;

        int count = 0;
        for (int i = 10; i > 0; i -= 3)
            count++;
        if (count != 4) return 6;
        return 100;
    }
}
