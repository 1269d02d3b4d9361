// ILGenerator on its own: the bytes, branch offsets, local forms, maximum stack and exception
// blocks it produces, and the bodies it refuses. The generator is made directly (no module), so
// only token-free instructions are emitted.
using System;
using System.Reflection;
using System.Reflection.Emit;

public static class Program
{
    private static int failures;
    private const BindingFlags Any = BindingFlags.NonPublic | BindingFlags.Public | BindingFlags.Instance;

    private static void Fail(string what)
    {
        failures++;
        Console.WriteLine("FAIL: " + what);
    }

    private static ILGenerator NewGen()
    {
        ConstructorInfo[] cs = typeof(ILGenerator).GetConstructors(Any);
        return (ILGenerator) cs[0].Invoke(new object[] { null, null, 16 });
    }

    private static object Field(object o, string name)
    {
        return o.GetType().GetField(name, Any).GetValue(o);
    }

    private static void Finish(ILGenerator g)
    {
        try {
            typeof(ILGenerator).GetMethod("Finish", Any).Invoke(g, new object[] { "M" });
        } catch (TargetInvocationException e) {
            throw e.InnerException;
        }
    }

    private static byte[] Code(ILGenerator g)
    {
        byte[] all = (byte[]) Field(g, "code");
        int n = (int) Field(g, "code_len");
        byte[] res = new byte[n];
        Array.Copy(all, res, n);
        return res;
    }

    private static string Hex(byte[] b)
    {
        string s = "";
        for (int i = 0; i < b.Length; i++)
            s += (i > 0 ? " " : "") + b[i].ToString("X2");
        return s;
    }

    private static void ExpectCode(string what, ILGenerator g, string hex)
    {
        string got = Hex(Code(g));
        if (got != hex)
            Fail(what + ": " + got + ", expected " + hex);
    }

    private static void ExpectInt(string what, int got, int expected)
    {
        if (got != expected)
            Fail(what + ": " + got + ", expected " + expected);
    }

    private static void Refused(string what, Type expected, Action a)
    {
        try {
            a();
            Fail(what + ": accepted");
        } catch (Exception e) {
            if (e.GetType() != expected)
                Fail(what + ": " + e.GetType().Name + " instead of " + expected.Name);
        }
    }

    public static int Main()
    {
        // Branches: forward long, backward short; offsets count from the end of the instruction.
        ILGenerator g = NewGen();
        Label back = g.DefineLabel();
        Label fwd = g.DefineLabel();
        g.MarkLabel(back);
        g.Emit(OpCodes.Nop);
        g.Emit(OpCodes.Br, fwd);
        g.Emit(OpCodes.Br_S, back);
        g.MarkLabel(fwd);
        g.Emit(OpCodes.Ret);
        Finish(g);
        ExpectCode("branches", g, "00 38 02 00 00 00 2B F8 2A");

        // switch: each target relative to the end of the whole instruction.
        g = NewGen();
        Label a = g.DefineLabel(), b = g.DefineLabel();
        g.Emit(OpCodes.Ldarg_0);
        g.Emit(OpCodes.Switch, new Label[] { a, b, a });
        g.MarkLabel(a);
        g.Emit(OpCodes.Nop);
        g.MarkLabel(b);
        g.Emit(OpCodes.Ret);
        Finish(g);
        ExpectCode("switch", g, "02 45 03 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 2A");

        // Locals take the shortest form of the instruction asked for.
        g = NewGen();
        LocalBuilder[] ls = new LocalBuilder[300];
        for (int i = 0; i < ls.Length; i++)
            ls[i] = g.DeclareLocal(typeof(int));
        g.Emit(OpCodes.Ldloc, ls[0]);
        g.Emit(OpCodes.Ldloc, ls[3]);
        g.Emit(OpCodes.Ldloc_S, ls[4]);
        g.Emit(OpCodes.Stloc, ls[1]);
        g.Emit(OpCodes.Stloc, ls[255]);
        g.Emit(OpCodes.Ldloca, ls[2]);
        g.Emit(OpCodes.Stloc, ls[299]);
        ExpectCode("locals", g, "06 09 11 04 0B 13 FF 12 02 FE 0E 2B 01");
        ExpectInt("local count", ((LocalBuilder[]) Field(g, "locals")).Length, 300);
        ExpectInt("local index", ls[299].LocalIndex, 299);

        // Operands of every width, little-endian.
        g = NewGen();
        g.Emit(OpCodes.Ldc_I4_S, (sbyte) -2);
        g.Emit(OpCodes.Ldc_I4, 0x01020304);
        g.Emit(OpCodes.Ldc_I8, 0x0102030405060708L);
        g.Emit(OpCodes.Ldc_R4, 1.0f);
        g.Emit(OpCodes.Ldc_R8, -2.0);
        ExpectCode("operands", g, "1F FE 20 04 03 02 01 21 08 07 06 05 04 03 02 01 22 00 00 80 3F 23 00 00 00 00 00 00 00 C0");

        // Maximum stack: the deepest point, also through a branch taken with values on the stack.
        g = NewGen();
        Label join = g.DefineLabel();
        g.Emit(OpCodes.Ldc_I4_1);
        g.Emit(OpCodes.Ldc_I4_2);
        g.Emit(OpCodes.Ldc_I4_3);
        g.Emit(OpCodes.Add);
        g.Emit(OpCodes.Dup);
        g.Emit(OpCodes.Br, join);
        g.MarkLabel(join);
        g.Emit(OpCodes.Add);
        g.Emit(OpCodes.Add);
        g.Emit(OpCodes.Ret);
        ExpectInt("max stack", (int) Field(g, "max_stack"), 3);

        // Exception blocks: kept in the order begun (the enclosing block first), with the try and
        // handler ranges the leaves and endfinally bound.
        g = NewGen();
        g.BeginExceptionBlock();                // outer, at 0
        g.BeginExceptionBlock();                // inner, at 0
        g.Emit(OpCodes.Nop);                    // 0
        g.BeginCatchBlock(typeof(Exception));   // leave (1..5), handler at 6
        g.Emit(OpCodes.Pop);                    // 6
        g.EndExceptionBlock();                  // leave 7..11, inner ends at 12
        g.BeginFinallyBlock();                  // leave 12..16, finally at 17
        g.Emit(OpCodes.Nop);                    // 17
        g.EndExceptionBlock();                  // endfinally 18, end at 19
        g.Emit(OpCodes.Ret);
        Finish(g);
        Array blocks = (Array) Field(g, "ex_handlers");
        ExpectInt("blocks", blocks.Length, 2);
        object outer = blocks.GetValue(0), inner = blocks.GetValue(1);
        ExpectInt("outer try start", (int) Field(outer, "start"), 0);
        ExpectInt("outer try length", (int) Field(outer, "len"), 17);
        ExpectInt("inner try length", (int) Field(inner, "len"), 6);
        Array ih = (Array) Field(inner, "handlers"), oh = (Array) Field(outer, "handlers");
        ExpectInt("inner handler kind", (int) Field(ih.GetValue(0), "type"), 0);
        ExpectInt("inner handler start", (int) Field(ih.GetValue(0), "start"), 6);
        ExpectInt("inner handler length", (int) Field(ih.GetValue(0), "len"), 6);
        ExpectInt("finally kind", (int) Field(oh.GetValue(0), "type"), 2);
        ExpectInt("finally start", (int) Field(oh.GetValue(0), "start"), 17);
        ExpectInt("finally length", (int) Field(oh.GetValue(0), "len"), 2);
        ExpectCode("try blocks", g, "00 DD 06 00 00 00 26 DD 00 00 00 00 DD 02 00 00 00 00 DC 2A");

        // A filter: its code ends with endfilter when its handler begins.
        g = NewGen();
        g.BeginExceptionBlock();
        g.Emit(OpCodes.Nop);
        g.BeginExceptFilterBlock();             // leave 1..5, filter at 6
        g.Emit(OpCodes.Pop);
        g.Emit(OpCodes.Ldc_I4_1);
        g.BeginCatchBlock(null);                // endfilter 8..9, handler at 10
        g.Emit(OpCodes.Pop);
        g.EndExceptionBlock();
        g.Emit(OpCodes.Ret);
        Finish(g);
        object fb = ((Array) Field(g, "ex_handlers")).GetValue(0);
        object fh = ((Array) Field(fb, "handlers")).GetValue(0);
        ExpectInt("filter kind", (int) Field(fh, "type"), 1);
        ExpectInt("filter offset", (int) Field(fh, "filter_offset"), 6);
        ExpectInt("filter handler start", (int) Field(fh, "start"), 10);
        ExpectCode("filter", g, "00 DD 0A 00 00 00 26 17 FE 11 26 DD 00 00 00 00 2A");

        // Bodies that cannot be finished or instructions that cannot be placed.
        Refused("branch to a label never marked", typeof(ArgumentException), () => {
            ILGenerator x = NewGen();
            x.Emit(OpCodes.Br, x.DefineLabel());
            Finish(x);
        });
        Refused("block still open after a handler", typeof(ArgumentException), () => {
            ILGenerator x = NewGen();
            x.BeginExceptionBlock();
            x.BeginFinallyBlock();
            Finish(x);
        });
        Refused("block without a handler", typeof(InvalidOperationException), () => {
            ILGenerator x = NewGen();
            x.BeginExceptionBlock();
            x.Emit(OpCodes.Nop);
            Finish(x);
        });
        Refused("block ended without a handler", typeof(InvalidOperationException), () => {
            ILGenerator x = NewGen();
            x.BeginExceptionBlock();
            x.EndExceptionBlock();
        });
        Refused("catch outside a block", typeof(NotSupportedException), () => NewGen().BeginCatchBlock(typeof(Exception)));
        Refused("typed catch of a filter", typeof(ArgumentException), () => {
            ILGenerator x = NewGen();
            x.BeginExceptionBlock();
            x.BeginExceptFilterBlock();
            x.BeginCatchBlock(typeof(Exception));
        });
        Refused("filter followed by finally", typeof(InvalidOperationException), () => {
            ILGenerator x = NewGen();
            x.BeginExceptionBlock();
            x.BeginExceptFilterBlock();
            x.BeginFinallyBlock();
        });
        Refused("label marked twice", typeof(ArgumentException), () => {
            ILGenerator x = NewGen();
            Label l = x.DefineLabel();
            x.MarkLabel(l);
            x.MarkLabel(l);
        });
        Refused("label of another generator", typeof(ArgumentException), () => NewGen().MarkLabel(NewGen().DefineLabel()));
        Refused("one-byte branch too far", typeof(NotSupportedException), () => {
            ILGenerator x = NewGen();
            Label l = x.DefineLabel();
            x.Emit(OpCodes.Br_S, l);
            for (int i = 0; i < 128; i++)
                x.Emit(OpCodes.Nop);
            x.MarkLabel(l);
            Finish(x);
        });
        Refused("local of another generator", typeof(ArgumentException), () => NewGen().Emit(OpCodes.Ldloc, NewGen().DeclareLocal(typeof(int))));
        Refused("local of type void", typeof(ArgumentException), () => NewGen().DeclareLocal(typeof(void)));
        Refused("branch opcode with a local", typeof(ArgumentException), () => {
            ILGenerator x = NewGen();
            x.Emit(OpCodes.Br, x.DeclareLocal(typeof(int)));
        });

        Refused("calli through a local signature", typeof(ArgumentException),
                () => NewGen().Emit(OpCodes.Calli, SignatureHelper.GetLocalVarSigHelper()));
        Refused("optional vararg types for a method that is not vararg", typeof(InvalidOperationException),
                () => NewGen().EmitCall(OpCodes.Call, typeof(object).GetMethod("ToString"), new Type[] { typeof(int) }));
        Refused("EmitCall with an opcode that calls nothing", typeof(ArgumentException),
                () => NewGen().EmitCall(OpCodes.Ldftn, typeof(object).GetMethod("ToString"), null));
        Refused("ThrowException of a type that is no exception", typeof(ArgumentException),
                () => NewGen().ThrowException(typeof(string)));

        // The longest one-byte branch forward is accepted.
        g = NewGen();
        Label edge = g.DefineLabel();
        g.Emit(OpCodes.Br_S, edge);
        for (int i = 0; i < 127; i++)
            g.Emit(OpCodes.Nop);
        g.MarkLabel(edge);
        Finish(g);
        ExpectInt("br.s +127", Code(g)[1], 127);

        return failures == 0 ? 100 : 1;
    }
}
