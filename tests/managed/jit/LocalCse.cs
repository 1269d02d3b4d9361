// Repeated element addresses, products and loads inside one block: structures copied into array
// elements field by field, fields read again after a store through a reference that may be the
// same object, and products whose operand changes between two otherwise equal computations.
using System;
using System.Runtime.CompilerServices;

struct Quad
{
    public int A, B, C, D;
    public Quad(int a, int b, int c, int d) { A = a; B = b; C = c; D = d; }
}

class Cell
{
    public int X, Y;
}

class Program
{
    static int failures;

    static void Check(bool ok, string what)
    {
        if (!ok) {
            Console.WriteLine("FAIL: " + what);
            failures++;
        }
    }

    // Copies into elements whose index the caller chooses, so source and target may be one
    // element; every field is read before the copy writes it.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Rotate(Quad[] q, int to, int from)
    {
        Quad t = q[from];
        q[to] = new Quad(t.B, t.C, t.D, t.A);
    }

    // Reads a field again after writing it through the same element address.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int ChainFields(Quad[] q, int i)
    {
        q[i].A = q[i].B + 1;
        q[i].B = q[i].A + 1;
        q[i].C = q[i].A + q[i].B;
        return q[i].C;
    }

    // p and r may be one object: the second read of p.X must see the store through r.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int ReadAfterStore(Cell p, Cell r)
    {
        int before = p.X;
        r.X = before + 5;
        return p.X * 100 + before;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Bump(Cell c) { c.Y += 3; }

    // A call between two loads of the same field may change it.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int ReadAroundCall(Cell c)
    {
        int a = c.Y;
        Bump(c);
        return c.Y - a;
    }

    // Two equal products with an operand changed between them.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Products(int a, int b)
    {
        int first = a * b + (a << 3);
        a++;
        int second = a * b + (a << 3);
        int third = b * a + (a << 3);
        return first * 10000 + second * 100 + third;
    }

    // Row addresses of a product of square matrices, computed once per inner step.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Multiply(int[] a, int[] b, int[] c, int n)
    {
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                int s = 0;
                for (int k = 0; k < n; k++)
                    s += a[i * n + k] * b[k * n + j];
                c[i * n + j] = s;
            }
    }

    static int Main()
    {
        Quad[] q = new Quad[4];
        for (int i = 0; i < q.Length; i++)
            q[i] = new Quad(i * 10 + 1, i * 10 + 2, i * 10 + 3, i * 10 + 4);
        Rotate(q, 1, 1);
        Check(q[1].A == 12 && q[1].B == 13 && q[1].C == 14 && q[1].D == 11, "rotate in place");
        Rotate(q, 3, 0);
        Check(q[3].A == 2 && q[3].B == 3 && q[3].C == 4 && q[3].D == 1, "rotate across");
        Check(q[0].A == 1 && q[0].D == 4, "source kept");

        Check(ChainFields(q, 2) == 47 && q[2].A == 23 && q[2].B == 24, "fields read after their stores");

        Cell c = new Cell();
        c.X = 7;
        Check(ReadAfterStore(c, c) == 1207, "load after a store through the same object");
        Cell other = new Cell();
        other.X = 1;
        Check(ReadAfterStore(c, other) == 1212, "load after a store through another object");
        c.Y = 4;
        Check(ReadAroundCall(c) == 3 && c.Y == 7, "load after a call");

        Check(Products(3, 5) == (15 + 24) * 10000 + (20 + 32) * 100 + (20 + 32), "products");
        Check(Products(-2, 7) == (-14 - 16) * 10000 + (-7 - 8) * 100 + (-7 - 8), "negative products");

        int n = 5;
        int[] a = new int[n * n], b = new int[n * n], m = new int[n * n];
        for (int i = 0; i < n * n; i++) {
            a[i] = i + 1;
            b[i] = (i % 3) - 1;
        }
        Multiply(a, b, m, n);
        bool same = true;
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                int s = 0;
                for (int k = 0; k < n; k++)
                    s += (i * n + k + 1) * (((k * n + j) % 3) - 1);
                same &= m[i * n + j] == s;
            }
        Check(same, "matrix product");

        return failures == 0 ? 100 : 1;
    }
}
