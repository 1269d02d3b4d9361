// Self-checking: factorial, Fibonacci, mutual and deep recursion. Main returns 100, or the
// number of the first failed case.
using System;

class Recursion
{
    static int Factorial(int n) { return n <= 1 ? 1 : n * Factorial(n - 1); }

    static int Fib(int n) { return n < 2 ? n : Fib(n - 1) + Fib(n - 2); }

    static bool IsEven(int n) { return n == 0 ? true : IsOdd(n - 1); }
    static bool IsOdd(int n) { return n == 0 ? false : IsEven(n - 1); }

    static int Depth(int n, int acc) { return n == 0 ? acc : Depth(n - 1, acc + 1); }

    // Many arguments kept alive across the recursive call.
    static int Sum(int n, int a, int b, int c, int d)
    {
        if (n == 0)
            return a + b + c + d;
        return Sum(n - 1, a + 1, b + 2, c + 3, d + 4) + n;
    }

    static int Main()
    {
        if (Factorial(10) != 3628800) return 1;
        if (Fib(20) != 6765) return 2;
        if (!IsEven(1000) || IsOdd(1000) || !IsOdd(999)) return 3;
        if (Depth(10000, 0) != 10000) return 4;
        if (Sum(10, 0, 0, 0, 0) != 10 + 20 + 30 + 40 + 55) return 5;
        return 100;
    }
}
