// Copies of 16-, 24- and 40-byte structs: array element to local, local to array element, N
// elements per round, ROUNDS rounds, the source and destination arrays trading places each round.
// Usage: StructCopy.exe [N] [ROUNDS]; prints the checksum the reference prints.
using System;

struct S16 { public int A, B, C, D; }
struct S24 { public int A, B, C, D, E, F; }
struct S40 { public int A, B, C, D, E, F, G, H, I, J; }

public static class StructCopyBench
{
    static int Number(string s)
    {
        int n = 0;
        for (int i = 0; i < s.Length; i++)
            n = n * 10 + (s[i] - '0');
        return n;
    }

    public static int Main(string[] args)
    {
        int n = args.Length > 0 ? Number(args[0]) : 4096;
        int rounds = args.Length > 1 ? Number(args[1]) : 2000;
        S16[] s16 = new S16[n], d16 = new S16[n];
        S24[] s24 = new S24[n], d24 = new S24[n];
        S40[] s40 = new S40[n], d40 = new S40[n];
        for (int i = 0; i < n; i++) {
            s16[i].A = i; s16[i].B = i * 3; s16[i].C = i * 5; s16[i].D = i * 7;
            s24[i].A = i + 1; s24[i].B = i * 2; s24[i].C = i * 11; s24[i].D = i * 4; s24[i].E = i * 6; s24[i].F = i * 13;
            s40[i].A = i + 2; s40[i].B = i * 3; s40[i].C = i * 5; s40[i].D = i * 7; s40[i].E = i * 17;
            s40[i].F = i * 9; s40[i].G = i * 11; s40[i].H = i * 13; s40[i].I = i * 15; s40[i].J = i * 19;
        }

        uint checksum = 0;
        for (int r = 0; r < rounds; r++) {
            int off = r % n;
            for (int i = 0; i < n; i++) {
                int j = i + off;
                if (j >= n)
                    j -= n;
                S16 a = s16[j];
                a.A += r;
                d16[i] = a;
                S24 b = s24[j];
                b.F ^= i;
                d24[i] = b;
                S40 c = s40[j];
                c.J += a.A;
                d40[i] = c;
            }
            checksum += (uint)(d16[off].A + d24[off].F + d40[off].J + d40[n - 1].E);
            S16[] t16 = s16; s16 = d16; d16 = t16;
            S24[] t24 = s24; s24 = d24; d24 = t24;
            S40[] t40 = s40; s40 = d40; d40 = t40;
        }
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
