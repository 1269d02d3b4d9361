// Run-mode emit through the APIs both class libraries have: the same program prints the same
// lines under orva and under dotnet.
using System;
using System.Reflection;
using System.Reflection.Emit;

public interface IShape
{
    int Area();
}

public static class Program
{
    private static ModuleBuilder module;
    private static int serial;

    private static TypeBuilder NewType(string name)
    {
        return module.DefineType("Emitted." + name + (serial++), TypeAttributes.Public | TypeAttributes.Class);
    }

    private static void Show(string what, object value)
    {
        Console.WriteLine(what + ": " + (value == null ? "null" : value.ToString()));
    }

    private static void Refused(string what, Action a)
    {
        try {
            a();
            Console.WriteLine(what + ": accepted");
        } catch (Exception e) {
            Console.WriteLine(what + ": " + e.GetType().Name);
        }
    }

    private static object Call(Type t, string name, params object[] args)
    {
        return t.GetMethod(name).Invoke(null, args);
    }

    public static int Main()
    {
        AssemblyBuilder ab = AssemblyBuilder.DefineDynamicAssembly(new AssemblyName("EmitDiff.Dynamic"), AssemblyBuilderAccess.Run);
        module = ab.DefineDynamicModule("EmitDiff.Dynamic");

        // Arithmetic, a loop with labels and locals, a string.
        TypeBuilder tb = NewType("Math");
        MethodBuilder add = tb.DefineMethod("Add", MethodAttributes.Public | MethodAttributes.Static, typeof(int), new Type[] { typeof(int), typeof(int) });
        ILGenerator il = add.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldarg_1);
        il.Emit(OpCodes.Add);
        il.Emit(OpCodes.Ret);
        MethodBuilder sum = tb.DefineMethod("Sum", MethodAttributes.Public | MethodAttributes.Static, typeof(int), new Type[] { typeof(int) });
        il = sum.GetILGenerator();
        LocalBuilder acc = il.DeclareLocal(typeof(int));
        LocalBuilder i = il.DeclareLocal(typeof(int));
        Label test = il.DefineLabel();
        Label body = il.DefineLabel();
        il.Emit(OpCodes.Br, test);
        il.MarkLabel(body);
        il.Emit(OpCodes.Ldloc, acc);
        il.Emit(OpCodes.Ldloc, i);
        il.Emit(OpCodes.Add);
        il.Emit(OpCodes.Stloc, acc);
        il.Emit(OpCodes.Ldloc, i);
        il.Emit(OpCodes.Ldc_I4_1);
        il.Emit(OpCodes.Add);
        il.Emit(OpCodes.Stloc, i);
        il.MarkLabel(test);
        il.Emit(OpCodes.Ldloc, i);
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ble, body);
        il.Emit(OpCodes.Ldloc, acc);
        il.Emit(OpCodes.Ret);
        MethodBuilder greet = tb.DefineMethod("Greet", MethodAttributes.Public | MethodAttributes.Static, typeof(string), new Type[] { typeof(string) });
        il = greet.GetILGenerator();
        il.Emit(OpCodes.Ldstr, "hello, ");
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Call, typeof(string).GetMethod("Concat", new Type[] { typeof(string), typeof(string) }));
        il.Emit(OpCodes.Ret);
        Type math = tb.CreateType();
        Show("Add(2, 40)", Call(math, "Add", 2, 40));
        Show("Sum(10)", Call(math, "Sum", 10));
        Show("Greet", Call(math, "Greet", "world"));
        Show("CreateType again is the same type", object.ReferenceEquals(math, tb.CreateType()));
        Show("Name", math.Name);
        Show("FullName", math.FullName);
        Show("Namespace", math.Namespace);

        // Exceptions: a catch and a finally.
        tb = NewType("Guard");
        FieldBuilder count = tb.DefineField("Finallies", typeof(int), FieldAttributes.Public | FieldAttributes.Static);
        MethodBuilder div = tb.DefineMethod("Div", MethodAttributes.Public | MethodAttributes.Static, typeof(int), new Type[] { typeof(int), typeof(int) });
        il = div.GetILGenerator();
        LocalBuilder res = il.DeclareLocal(typeof(int));
        il.BeginExceptionBlock();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldarg_1);
        il.Emit(OpCodes.Div);
        il.Emit(OpCodes.Stloc, res);
        il.BeginCatchBlock(typeof(DivideByZeroException));
        il.Emit(OpCodes.Pop);
        il.Emit(OpCodes.Ldc_I4_M1);
        il.Emit(OpCodes.Stloc, res);
        il.BeginFinallyBlock();
        il.Emit(OpCodes.Ldsfld, count);
        il.Emit(OpCodes.Ldc_I4_1);
        il.Emit(OpCodes.Add);
        il.Emit(OpCodes.Stsfld, count);
        il.EndExceptionBlock();
        il.Emit(OpCodes.Ldloc, res);
        il.Emit(OpCodes.Ret);
        Type guard = tb.CreateType();
        Show("Div(7, 2)", Call(guard, "Div", 7, 2));
        Show("Div(7, 0)", Call(guard, "Div", 7, 0));
        Show("finally blocks run", guard.GetField("Finallies").GetValue(null));

        // An instance type implementing an interface of this program, with a constructor and a field.
        tb = NewType("Square");
        tb.AddInterfaceImplementation(typeof(IShape));
        FieldBuilder side = tb.DefineField("side", typeof(int), FieldAttributes.Private);
        ConstructorBuilder ctor = tb.DefineConstructor(MethodAttributes.Public, CallingConventions.Standard, new Type[] { typeof(int) });
        il = ctor.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Call, typeof(object).GetConstructor(Type.EmptyTypes));
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldarg_1);
        il.Emit(OpCodes.Stfld, side);
        il.Emit(OpCodes.Ret);
        MethodBuilder area = tb.DefineMethod("Area", MethodAttributes.Public | MethodAttributes.Virtual | MethodAttributes.HideBySig
                                             | MethodAttributes.NewSlot | MethodAttributes.Final, typeof(int), Type.EmptyTypes);
        il = area.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldfld, side);
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldfld, side);
        il.Emit(OpCodes.Mul);
        il.Emit(OpCodes.Ret);
        Type square = tb.CreateType();
        IShape shape = (IShape) square.GetConstructor(new Type[] { typeof(int) }).Invoke(new object[] { 6 });
        Show("Area", shape.Area());
        Show("implements IShape", typeof(IShape).IsAssignableFrom(square));

        // Opcodes.
        OpCode[] ops = { OpCodes.Nop, OpCodes.Ldarg_0, OpCodes.Ldc_I4_S, OpCodes.Br, OpCodes.Switch, OpCodes.Ldstr,
                         OpCodes.Call, OpCodes.Ceq, OpCodes.Ldftn, OpCodes.Initobj, OpCodes.Unbox_Any, OpCodes.Ldelem };
        foreach (OpCode op in ops)
            Console.WriteLine("opcode " + op.Name + " " + ((int) (ushort) op.Value) + " size " + op.Size + " " + op.OperandType
                              + " " + op.FlowControl);

        // Refusals.
        Refused("DefineType(null)", () => module.DefineType(null));
        Refused("DefineType(\"\")", () => module.DefineType(""));
        Refused("DefineMethod with a null parameter type", () => NewType("Bad").DefineMethod("M", MethodAttributes.Static, typeof(void), new Type[] { null }));
        TypeBuilder done = NewType("Done");
        done.CreateType();
        Refused("DefineField after CreateType", () => done.DefineField("f", typeof(int), FieldAttributes.Public));
        Refused("DefineMethod after CreateType", () => done.DefineMethod("M", MethodAttributes.Public | MethodAttributes.Static));
        Refused("DefineParameter past the parameters", () => add.DefineParameter(3, ParameterAttributes.None, "x"));
        TypeBuilder lit = NewType("Literal");
        FieldBuilder lf = lit.DefineField("L", typeof(int), FieldAttributes.Public | FieldAttributes.Static | FieldAttributes.Literal);
        Refused("SetConstant of a string on an int field", () => lf.SetConstant("text"));
        Refused("MarkLabel twice", () => {
            ILGenerator g = NewType("Twice").DefineMethod("M", MethodAttributes.Static).GetILGenerator();
            Label l = g.DefineLabel();
            g.MarkLabel(l);
            g.MarkLabel(l);
        });
        Refused("branch to a label never marked", () => {
            TypeBuilder t = NewType("Unmarked");
            ILGenerator g = t.DefineMethod("M", MethodAttributes.Public | MethodAttributes.Static).GetILGenerator();
            g.Emit(OpCodes.Br, g.DefineLabel());
            g.Emit(OpCodes.Ret);
            t.CreateType();
        });
        Refused("exception block ended without a handler", () => {
            ILGenerator g = NewType("NoHandler").DefineMethod("M", MethodAttributes.Static).GetILGenerator();
            g.BeginExceptionBlock();
            g.Emit(OpCodes.Nop);
            g.EndExceptionBlock();
        });
        Refused("CreateType with an exception block open", () => {
            TypeBuilder t = NewType("Open");
            ILGenerator g = t.DefineMethod("M", MethodAttributes.Public | MethodAttributes.Static).GetILGenerator();
            g.BeginExceptionBlock();
            g.Emit(OpCodes.Nop);
            g.BeginCatchBlock(typeof(Exception));
            g.Emit(OpCodes.Pop);
            g.Emit(OpCodes.Ret);
            t.CreateType();
        });
        Refused("one-byte branch too far", () => {
            TypeBuilder t = NewType("Far");
            ILGenerator g = t.DefineMethod("M", MethodAttributes.Public | MethodAttributes.Static).GetILGenerator();
            Label l = g.DefineLabel();
            g.Emit(OpCodes.Br_S, l);
            for (int k = 0; k < 200; k++)
                g.Emit(OpCodes.Nop);
            g.MarkLabel(l);
            g.Emit(OpCodes.Ret);
            t.CreateType();
        });
        Refused("BeginCatchBlock(null)", () => {
            ILGenerator g = NewType("NullCatch").DefineMethod("M", MethodAttributes.Static).GetILGenerator();
            g.BeginExceptionBlock();
            g.BeginCatchBlock(null);
        });
        Refused("a second type of the same name", () => {
            module.DefineType("Emitted.Twice");
            module.DefineType("Emitted.Twice");
        });
        Refused("enum literal of another type", () => {
            EnumBuilder eb = module.DefineEnum("Emitted.Colour", TypeAttributes.Public, typeof(int));
            eb.DefineLiteral("Red", 1);
            eb.DefineLiteral("Green", "two");
        });
        Refused("DefineParameter past the parameters of a new method", () =>
            NewType("Params").DefineMethod("M", MethodAttributes.Public | MethodAttributes.Static, typeof(void), new Type[] { typeof(int) })
                .DefineParameter(2, ParameterAttributes.None, "x"));
        Refused("DefineMethodOverride with a body of another type", () =>
            NewType("Override").DefineMethodOverride(typeof(object).GetMethod("ToString"), typeof(object).GetMethod("ToString")));
        Refused("SetCustomAttribute(null)", () => NewType("NullAttribute").SetCustomAttribute(null));
        Refused("BeginCatchBlock outside a block", () => NewType("Outside").DefineMethod("M", MethodAttributes.Static).GetILGenerator().BeginCatchBlock(typeof(Exception)));
        return 0;
    }
}
