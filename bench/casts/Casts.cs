// isinst over an array of mixed objects: three classes of one chain, an unrelated class and
// strings, each tested against three classes and string. Usage: Casts.exe [COUNT] [ROUNDS];
// prints the checksum the reference prints.
using System;

class A { }
class B : A { }
sealed class C : B { }
class D { }

public static class CastsBench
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
        int count = args.Length > 0 ? Number(args[0]) : 4096;
        int rounds = args.Length > 1 ? Number(args[1]) : 2000;
        object[] objects = new object[count];
        for (int i = 0; i < count; i++) {
            switch ((i * 7 + i / 3) % 5) {
            case 0: objects[i] = new A(); break;
            case 1: objects[i] = new B(); break;
            case 2: objects[i] = new C(); break;
            case 3: objects[i] = new D(); break;
            default: objects[i] = "s"; break;
            }
        }
        uint a = 0, b = 0, c = 0, s = 0;
        for (int r = 0; r < rounds; r++) {
            for (int i = 0; i < count; i++) {
                object o = objects[i];
                if (o is A) a++;
                if (o is B) b++;
                if (o is C) c++;
                if (o is string) s++;
            }
        }
        uint checksum = a + b * 3 + c * 5 + s * 7;
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
