// Interface calls where more methods than IMT slots meet in one class: every method must reach
// its own implementation, on first calls (through the trampoline) and later ones (through the
// built slot or thunk), for a class, a struct boxed behind the interface, and a derived class
// that overrides some of them. Returns 100, or the number of the first wrong call.
using System;

interface IP {
    int P0(int x);
    int P1(int x);
    int P2(int x);
    int P3(int x);
    int P4(int x);
    int P5(int x);
    int P6(int x);
    int P7(int x);
    int P8(int x);
    int P9(int x);
    int P10(int x);
    int P11(int x);
    int P12(int x);
    int P13(int x);
    int P14(int x);
}
interface IQ {
    int Q0(int x);
    int Q1(int x);
    int Q2(int x);
    int Q3(int x);
    int Q4(int x);
    int Q5(int x);
    int Q6(int x);
    int Q7(int x);
    int Q8(int x);
    int Q9(int x);
    int Q10(int x);
    int Q11(int x);
    int Q12(int x);
    int Q13(int x);
    int Q14(int x);
}
class Impl : IP, IQ {
    public virtual int P0(int x) { return x + 0; }
    public virtual int P1(int x) { return x + 10; }
    public virtual int P2(int x) { return x + 20; }
    public virtual int P3(int x) { return x + 30; }
    public virtual int P4(int x) { return x + 40; }
    public virtual int P5(int x) { return x + 50; }
    public virtual int P6(int x) { return x + 60; }
    public virtual int P7(int x) { return x + 70; }
    public virtual int P8(int x) { return x + 80; }
    public virtual int P9(int x) { return x + 90; }
    public virtual int P10(int x) { return x + 100; }
    public virtual int P11(int x) { return x + 110; }
    public virtual int P12(int x) { return x + 120; }
    public virtual int P13(int x) { return x + 130; }
    public virtual int P14(int x) { return x + 140; }
    public virtual int Q0(int x) { return x + 150; }
    public virtual int Q1(int x) { return x + 160; }
    public virtual int Q2(int x) { return x + 170; }
    public virtual int Q3(int x) { return x + 180; }
    public virtual int Q4(int x) { return x + 190; }
    public virtual int Q5(int x) { return x + 200; }
    public virtual int Q6(int x) { return x + 210; }
    public virtual int Q7(int x) { return x + 220; }
    public virtual int Q8(int x) { return x + 230; }
    public virtual int Q9(int x) { return x + 240; }
    public virtual int Q10(int x) { return x + 250; }
    public virtual int Q11(int x) { return x + 260; }
    public virtual int Q12(int x) { return x + 270; }
    public virtual int Q13(int x) { return x + 280; }
    public virtual int Q14(int x) { return x + 290; }
}
class Derived : Impl {
    public override int Q0(int x) { return x + 1000; }
    public override int Q3(int x) { return x + 1003; }
    public override int Q6(int x) { return x + 1006; }
    public override int Q9(int x) { return x + 1009; }
    public override int Q12(int x) { return x + 1012; }
}
struct Val : IP {
    public int Bias;
    public int P0(int x) { return x + Bias + 0; }
    public int P1(int x) { return x + Bias + 10; }
    public int P2(int x) { return x + Bias + 20; }
    public int P3(int x) { return x + Bias + 30; }
    public int P4(int x) { return x + Bias + 40; }
    public int P5(int x) { return x + Bias + 50; }
    public int P6(int x) { return x + Bias + 60; }
    public int P7(int x) { return x + Bias + 70; }
    public int P8(int x) { return x + Bias + 80; }
    public int P9(int x) { return x + Bias + 90; }
    public int P10(int x) { return x + Bias + 100; }
    public int P11(int x) { return x + Bias + 110; }
    public int P12(int x) { return x + Bias + 120; }
    public int P13(int x) { return x + Bias + 130; }
    public int P14(int x) { return x + Bias + 140; }
}
static class Program
{
    static int CheckP(IP p, int bias, int fail)
    {
        if (p.P0(1) != 1 + bias + 0) return fail + 0;
        if (p.P1(1) != 1 + bias + 10) return fail + 1;
        if (p.P2(1) != 1 + bias + 20) return fail + 2;
        if (p.P3(1) != 1 + bias + 30) return fail + 3;
        if (p.P4(1) != 1 + bias + 40) return fail + 4;
        if (p.P5(1) != 1 + bias + 50) return fail + 5;
        if (p.P6(1) != 1 + bias + 60) return fail + 6;
        if (p.P7(1) != 1 + bias + 70) return fail + 7;
        if (p.P8(1) != 1 + bias + 80) return fail + 8;
        if (p.P9(1) != 1 + bias + 90) return fail + 9;
        if (p.P10(1) != 1 + bias + 100) return fail + 10;
        if (p.P11(1) != 1 + bias + 110) return fail + 11;
        if (p.P12(1) != 1 + bias + 120) return fail + 12;
        if (p.P13(1) != 1 + bias + 130) return fail + 13;
        if (p.P14(1) != 1 + bias + 140) return fail + 14;
        return 0;
    }
    static int CheckQ(IQ q, bool derived, int fail)
    {
        if (q.Q0(1) != 1 + (derived ? 1000 : 150)) return fail + 0;
        if (q.Q1(1) != 1 + (160)) return fail + 1;
        if (q.Q2(1) != 1 + (170)) return fail + 2;
        if (q.Q3(1) != 1 + (derived ? 1003 : 180)) return fail + 3;
        if (q.Q4(1) != 1 + (190)) return fail + 4;
        if (q.Q5(1) != 1 + (200)) return fail + 5;
        if (q.Q6(1) != 1 + (derived ? 1006 : 210)) return fail + 6;
        if (q.Q7(1) != 1 + (220)) return fail + 7;
        if (q.Q8(1) != 1 + (230)) return fail + 8;
        if (q.Q9(1) != 1 + (derived ? 1009 : 240)) return fail + 9;
        if (q.Q10(1) != 1 + (250)) return fail + 10;
        if (q.Q11(1) != 1 + (260)) return fail + 11;
        if (q.Q12(1) != 1 + (derived ? 1012 : 270)) return fail + 12;
        if (q.Q13(1) != 1 + (280)) return fail + 13;
        if (q.Q14(1) != 1 + (290)) return fail + 14;
        return 0;
    }
    static int Main()
    {
        int r;
        // Twice: the first round builds the slots, the second runs through them.
        for (int round = 0; round < 2; round++) {
            var impl = new Impl();
            if ((r = CheckP(impl, 0, 1)) != 0) return r;
            if ((r = CheckQ(impl, false, 21)) != 0) return r;
            var d = new Derived();
            if ((r = CheckP(d, 0, 41)) != 0) return r;
            if ((r = CheckQ(d, true, 61)) != 0) return r;
            if ((r = CheckP(new Val { Bias = 5 }, 5, 81)) != 0) return r;
            // Alternating receivers through the same call sites.
            object[] all = { impl, d, new Val { Bias = 7 } };
            for (int i = 0; i < 30; i++) {
                IP p = (IP) all[i % 3];
                int bias = i % 3 == 2 ? 7 : 0;
                if (p.P14(2) != 2 + bias + 140) return 101;
            }
        }
        return 100;
    }
}
