// An int32 stored into a small-integer variable reads back narrowed to the variable's type,
// wherever the variable lives: a local (stloc, or stind through its address, which the JIT may
// turn into a register store), an argument (starg), a method's small return value, inlined or
// called, and an int32 passed for a small parameter, inlined or called. Each form stores a value,
// adds a delta in int32 and stores the sum: an int8 holding 127, plus 1, is -128. Main returns
// 100, or 10 * row + form for the first row of the table whose form (1 stloc, 2 starg, 3 inlined
// ret, 4 called ret, 5 inlined argument, 6 called argument, 7 stind) failed.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly SmallIntNarrowing { .ver 1:0:0:0 }
.module SmallIntNarrowing.exe

.class private auto ansi abstract sealed Program extends [mscorlib]System.Object
{
    // int8
    .method static int32 LocI1(int32 v, int32 d) cil managed
    {
        .locals init (int8 x)
        ldarg.0  stloc.0
        ldloc.0  ldarg.1  add  stloc.0
        ldloc.0  ret
    }
    .method static int32 ArgI1(int8 a, int32 v, int32 d) cil managed
    {
        ldarg.1  starg.s a
        ldarg.0  ldarg.2  add  starg.s a
        ldarg.0  ret
    }
    .method static int8 RetI1(int32 v) cil managed { ldarg.0  ret }
    .method static int8 RetCallI1(int32 v) cil managed noinlining { ldarg.0  ret }
    .method static int32 PassI1(int8 a) cil managed { ldarg.0  ret }
    // The argument is read on every turn of a loop, so it may live in a register.
    .method static int32 KeptI1(int8 a) cil managed noinlining
    {
        .locals init (int32 s, int32 i)
        br.s COND
    BODY:
        ldarg.0  stloc.0
        ldloc.1  ldc.i4.1  add  stloc.1
    COND:
        ldloc.1  ldc.i4.3  blt.s BODY
        ldloc.0  ret
    }
    .method static int32 IndI1(int32 v, int32 d) cil managed
    {
        .locals init (int8 x)
        ldloca.s x  ldarg.0  stind.i1
        ldloca.s x  ldloc.0  ldarg.1  add  stind.i1
        ldloc.0  ret
    }
    // 0 when every form reads back e, else the first form that did not.
    .method static int32 CheckI1(int32 v, int32 d, int32 e) cil managed
    {
        ldarg.0  ldarg.1  call int32 Program::LocI1(int32, int32)  ldarg.2  bne.un F1
        ldc.i4.0  ldarg.0  ldarg.1  call int32 Program::ArgI1(int8, int32, int32)  ldarg.2  bne.un F2
        ldarg.0  ldarg.1  add  call int8 Program::RetI1(int32)  ldarg.2  bne.un F3
        ldarg.0  ldarg.1  add  call int8 Program::RetCallI1(int32)  ldarg.2  bne.un F4
        ldarg.0  ldarg.1  add  call int32 Program::PassI1(int8)  ldarg.2  bne.un F5
        ldarg.0  ldarg.1  add  call int32 Program::KeptI1(int8)  ldarg.2  bne.un F6
        ldarg.0  ldarg.1  call int32 Program::IndI1(int32, int32)  ldarg.2  bne.un F7
        ldc.i4.0  ret
    F1: ldc.i4.1  ret
    F2: ldc.i4.2  ret
    F3: ldc.i4.3  ret
    F4: ldc.i4.4  ret
    F5: ldc.i4.5  ret
    F6: ldc.i4.6  ret
    F7: ldc.i4.7  ret
    }

    // uint8
    .method static int32 LocU1(int32 v, int32 d) cil managed
    {
        .locals init (uint8 x)
        ldarg.0  stloc.0
        ldloc.0  ldarg.1  add  stloc.0
        ldloc.0  ret
    }
    .method static int32 ArgU1(uint8 a, int32 v, int32 d) cil managed
    {
        ldarg.1  starg.s a
        ldarg.0  ldarg.2  add  starg.s a
        ldarg.0  ret
    }
    .method static uint8 RetU1(int32 v) cil managed { ldarg.0  ret }
    .method static uint8 RetCallU1(int32 v) cil managed noinlining { ldarg.0  ret }
    .method static int32 PassU1(uint8 a) cil managed { ldarg.0  ret }
    // The argument is read on every turn of a loop, so it may live in a register.
    .method static int32 KeptU1(uint8 a) cil managed noinlining
    {
        .locals init (int32 s, int32 i)
        br.s COND
    BODY:
        ldarg.0  stloc.0
        ldloc.1  ldc.i4.1  add  stloc.1
    COND:
        ldloc.1  ldc.i4.3  blt.s BODY
        ldloc.0  ret
    }
    .method static int32 IndU1(int32 v, int32 d) cil managed
    {
        .locals init (uint8 x)
        ldloca.s x  ldarg.0  stind.i1
        ldloca.s x  ldloc.0  ldarg.1  add  stind.i1
        ldloc.0  ret
    }
    // 0 when every form reads back e, else the first form that did not.
    .method static int32 CheckU1(int32 v, int32 d, int32 e) cil managed
    {
        ldarg.0  ldarg.1  call int32 Program::LocU1(int32, int32)  ldarg.2  bne.un F1
        ldc.i4.0  ldarg.0  ldarg.1  call int32 Program::ArgU1(uint8, int32, int32)  ldarg.2  bne.un F2
        ldarg.0  ldarg.1  add  call uint8 Program::RetU1(int32)  ldarg.2  bne.un F3
        ldarg.0  ldarg.1  add  call uint8 Program::RetCallU1(int32)  ldarg.2  bne.un F4
        ldarg.0  ldarg.1  add  call int32 Program::PassU1(uint8)  ldarg.2  bne.un F5
        ldarg.0  ldarg.1  add  call int32 Program::KeptU1(uint8)  ldarg.2  bne.un F6
        ldarg.0  ldarg.1  call int32 Program::IndU1(int32, int32)  ldarg.2  bne.un F7
        ldc.i4.0  ret
    F1: ldc.i4.1  ret
    F2: ldc.i4.2  ret
    F3: ldc.i4.3  ret
    F4: ldc.i4.4  ret
    F5: ldc.i4.5  ret
    F6: ldc.i4.6  ret
    F7: ldc.i4.7  ret
    }

    // int16
    .method static int32 LocI2(int32 v, int32 d) cil managed
    {
        .locals init (int16 x)
        ldarg.0  stloc.0
        ldloc.0  ldarg.1  add  stloc.0
        ldloc.0  ret
    }
    .method static int32 ArgI2(int16 a, int32 v, int32 d) cil managed
    {
        ldarg.1  starg.s a
        ldarg.0  ldarg.2  add  starg.s a
        ldarg.0  ret
    }
    .method static int16 RetI2(int32 v) cil managed { ldarg.0  ret }
    .method static int16 RetCallI2(int32 v) cil managed noinlining { ldarg.0  ret }
    .method static int32 PassI2(int16 a) cil managed { ldarg.0  ret }
    // The argument is read on every turn of a loop, so it may live in a register.
    .method static int32 KeptI2(int16 a) cil managed noinlining
    {
        .locals init (int32 s, int32 i)
        br.s COND
    BODY:
        ldarg.0  stloc.0
        ldloc.1  ldc.i4.1  add  stloc.1
    COND:
        ldloc.1  ldc.i4.3  blt.s BODY
        ldloc.0  ret
    }
    .method static int32 IndI2(int32 v, int32 d) cil managed
    {
        .locals init (int16 x)
        ldloca.s x  ldarg.0  stind.i2
        ldloca.s x  ldloc.0  ldarg.1  add  stind.i2
        ldloc.0  ret
    }
    // 0 when every form reads back e, else the first form that did not.
    .method static int32 CheckI2(int32 v, int32 d, int32 e) cil managed
    {
        ldarg.0  ldarg.1  call int32 Program::LocI2(int32, int32)  ldarg.2  bne.un F1
        ldc.i4.0  ldarg.0  ldarg.1  call int32 Program::ArgI2(int16, int32, int32)  ldarg.2  bne.un F2
        ldarg.0  ldarg.1  add  call int16 Program::RetI2(int32)  ldarg.2  bne.un F3
        ldarg.0  ldarg.1  add  call int16 Program::RetCallI2(int32)  ldarg.2  bne.un F4
        ldarg.0  ldarg.1  add  call int32 Program::PassI2(int16)  ldarg.2  bne.un F5
        ldarg.0  ldarg.1  add  call int32 Program::KeptI2(int16)  ldarg.2  bne.un F6
        ldarg.0  ldarg.1  call int32 Program::IndI2(int32, int32)  ldarg.2  bne.un F7
        ldc.i4.0  ret
    F1: ldc.i4.1  ret
    F2: ldc.i4.2  ret
    F3: ldc.i4.3  ret
    F4: ldc.i4.4  ret
    F5: ldc.i4.5  ret
    F6: ldc.i4.6  ret
    F7: ldc.i4.7  ret
    }

    // uint16
    .method static int32 LocU2(int32 v, int32 d) cil managed
    {
        .locals init (uint16 x)
        ldarg.0  stloc.0
        ldloc.0  ldarg.1  add  stloc.0
        ldloc.0  ret
    }
    .method static int32 ArgU2(uint16 a, int32 v, int32 d) cil managed
    {
        ldarg.1  starg.s a
        ldarg.0  ldarg.2  add  starg.s a
        ldarg.0  ret
    }
    .method static uint16 RetU2(int32 v) cil managed { ldarg.0  ret }
    .method static uint16 RetCallU2(int32 v) cil managed noinlining { ldarg.0  ret }
    .method static int32 PassU2(uint16 a) cil managed { ldarg.0  ret }
    // The argument is read on every turn of a loop, so it may live in a register.
    .method static int32 KeptU2(uint16 a) cil managed noinlining
    {
        .locals init (int32 s, int32 i)
        br.s COND
    BODY:
        ldarg.0  stloc.0
        ldloc.1  ldc.i4.1  add  stloc.1
    COND:
        ldloc.1  ldc.i4.3  blt.s BODY
        ldloc.0  ret
    }
    .method static int32 IndU2(int32 v, int32 d) cil managed
    {
        .locals init (uint16 x)
        ldloca.s x  ldarg.0  stind.i2
        ldloca.s x  ldloc.0  ldarg.1  add  stind.i2
        ldloc.0  ret
    }
    // 0 when every form reads back e, else the first form that did not.
    .method static int32 CheckU2(int32 v, int32 d, int32 e) cil managed
    {
        ldarg.0  ldarg.1  call int32 Program::LocU2(int32, int32)  ldarg.2  bne.un F1
        ldc.i4.0  ldarg.0  ldarg.1  call int32 Program::ArgU2(uint16, int32, int32)  ldarg.2  bne.un F2
        ldarg.0  ldarg.1  add  call uint16 Program::RetU2(int32)  ldarg.2  bne.un F3
        ldarg.0  ldarg.1  add  call uint16 Program::RetCallU2(int32)  ldarg.2  bne.un F4
        ldarg.0  ldarg.1  add  call int32 Program::PassU2(uint16)  ldarg.2  bne.un F5
        ldarg.0  ldarg.1  add  call int32 Program::KeptU2(uint16)  ldarg.2  bne.un F6
        ldarg.0  ldarg.1  call int32 Program::IndU2(int32, int32)  ldarg.2  bne.un F7
        ldc.i4.0  ret
    F1: ldc.i4.1  ret
    F2: ldc.i4.2  ret
    F3: ldc.i4.3  ret
    F4: ldc.i4.4  ret
    F5: ldc.i4.5  ret
    F6: ldc.i4.6  ret
    F7: ldc.i4.7  ret
    }

    // char
    .method static int32 LocChar(int32 v, int32 d) cil managed
    {
        .locals init (char x)
        ldarg.0  stloc.0
        ldloc.0  ldarg.1  add  stloc.0
        ldloc.0  ret
    }
    .method static int32 ArgChar(char a, int32 v, int32 d) cil managed
    {
        ldarg.1  starg.s a
        ldarg.0  ldarg.2  add  starg.s a
        ldarg.0  ret
    }
    .method static char RetChar(int32 v) cil managed { ldarg.0  ret }
    .method static char RetCallChar(int32 v) cil managed noinlining { ldarg.0  ret }
    .method static int32 PassChar(char a) cil managed { ldarg.0  ret }
    // The argument is read on every turn of a loop, so it may live in a register.
    .method static int32 KeptChar(char a) cil managed noinlining
    {
        .locals init (int32 s, int32 i)
        br.s COND
    BODY:
        ldarg.0  stloc.0
        ldloc.1  ldc.i4.1  add  stloc.1
    COND:
        ldloc.1  ldc.i4.3  blt.s BODY
        ldloc.0  ret
    }
    .method static int32 IndChar(int32 v, int32 d) cil managed
    {
        .locals init (char x)
        ldloca.s x  ldarg.0  stind.i2
        ldloca.s x  ldloc.0  ldarg.1  add  stind.i2
        ldloc.0  ret
    }
    // 0 when every form reads back e, else the first form that did not.
    .method static int32 CheckChar(int32 v, int32 d, int32 e) cil managed
    {
        ldarg.0  ldarg.1  call int32 Program::LocChar(int32, int32)  ldarg.2  bne.un F1
        ldc.i4.0  ldarg.0  ldarg.1  call int32 Program::ArgChar(char, int32, int32)  ldarg.2  bne.un F2
        ldarg.0  ldarg.1  add  call char Program::RetChar(int32)  ldarg.2  bne.un F3
        ldarg.0  ldarg.1  add  call char Program::RetCallChar(int32)  ldarg.2  bne.un F4
        ldarg.0  ldarg.1  add  call int32 Program::PassChar(char)  ldarg.2  bne.un F5
        ldarg.0  ldarg.1  add  call int32 Program::KeptChar(char)  ldarg.2  bne.un F6
        ldarg.0  ldarg.1  call int32 Program::IndChar(int32, int32)  ldarg.2  bne.un F7
        ldc.i4.0  ret
    F1: ldc.i4.1  ret
    F2: ldc.i4.2  ret
    F3: ldc.i4.3  ret
    F4: ldc.i4.4  ret
    F5: ldc.i4.5  ret
    F6: ldc.i4.6  ret
    F7: ldc.i4.7  ret
    }

    // bool
    .method static int32 LocBool(int32 v, int32 d) cil managed
    {
        .locals init (bool x)
        ldarg.0  stloc.0
        ldloc.0  ldarg.1  add  stloc.0
        ldloc.0  ret
    }
    .method static int32 ArgBool(bool a, int32 v, int32 d) cil managed
    {
        ldarg.1  starg.s a
        ldarg.0  ldarg.2  add  starg.s a
        ldarg.0  ret
    }
    .method static bool RetBool(int32 v) cil managed { ldarg.0  ret }
    .method static bool RetCallBool(int32 v) cil managed noinlining { ldarg.0  ret }
    .method static int32 PassBool(bool a) cil managed { ldarg.0  ret }
    // The argument is read on every turn of a loop, so it may live in a register.
    .method static int32 KeptBool(bool a) cil managed noinlining
    {
        .locals init (int32 s, int32 i)
        br.s COND
    BODY:
        ldarg.0  stloc.0
        ldloc.1  ldc.i4.1  add  stloc.1
    COND:
        ldloc.1  ldc.i4.3  blt.s BODY
        ldloc.0  ret
    }
    .method static int32 IndBool(int32 v, int32 d) cil managed
    {
        .locals init (bool x)
        ldloca.s x  ldarg.0  stind.i1
        ldloca.s x  ldloc.0  ldarg.1  add  stind.i1
        ldloc.0  ret
    }
    // 0 when every form reads back e, else the first form that did not.
    .method static int32 CheckBool(int32 v, int32 d, int32 e) cil managed
    {
        ldarg.0  ldarg.1  call int32 Program::LocBool(int32, int32)  ldarg.2  bne.un F1
        ldc.i4.0  ldarg.0  ldarg.1  call int32 Program::ArgBool(bool, int32, int32)  ldarg.2  bne.un F2
        ldarg.0  ldarg.1  add  call bool Program::RetBool(int32)  ldarg.2  bne.un F3
        ldarg.0  ldarg.1  add  call bool Program::RetCallBool(int32)  ldarg.2  bne.un F4
        ldarg.0  ldarg.1  add  call int32 Program::PassBool(bool)  ldarg.2  bne.un F5
        ldarg.0  ldarg.1  add  call int32 Program::KeptBool(bool)  ldarg.2  bne.un F6
        ldarg.0  ldarg.1  call int32 Program::IndBool(int32, int32)  ldarg.2  bne.un F7
        ldc.i4.0  ret
    F1: ldc.i4.1  ret
    F2: ldc.i4.2  ret
    F3: ldc.i4.3  ret
    F4: ldc.i4.4  ret
    F5: ldc.i4.5  ret
    F6: ldc.i4.6  ret
    F7: ldc.i4.7  ret
    }

    // The table, one row in two lines: row, value, delta, the value read back, and the type.
    .method static int32 Main() cil managed
    {
        .entrypoint
        .locals init (int32 row)
        ldc.i4 1  stloc.0  ldc.i4 127  ldc.i4 1  ldc.i4 -128
            call int32 Program::CheckI1(int32, int32, int32)  dup  brtrue FAIL  pop
        ldc.i4 2  stloc.0  ldc.i4 255  ldc.i4 0  ldc.i4 -1
            call int32 Program::CheckI1(int32, int32, int32)  dup  brtrue FAIL  pop
        ldc.i4 3  stloc.0  ldc.i4 384  ldc.i4 0  ldc.i4 -128
            call int32 Program::CheckI1(int32, int32, int32)  dup  brtrue FAIL  pop
        ldc.i4 4  stloc.0  ldc.i4 -129  ldc.i4 0  ldc.i4 127
            call int32 Program::CheckI1(int32, int32, int32)  dup  brtrue FAIL  pop
        ldc.i4 5  stloc.0  ldc.i4 255  ldc.i4 1  ldc.i4 0
            call int32 Program::CheckU1(int32, int32, int32)  dup  brtrue FAIL  pop
        ldc.i4 6  stloc.0  ldc.i4 -1  ldc.i4 0  ldc.i4 255
            call int32 Program::CheckU1(int32, int32, int32)  dup  brtrue FAIL  pop
        ldc.i4 7  stloc.0  ldc.i4 511  ldc.i4 0  ldc.i4 255
            call int32 Program::CheckU1(int32, int32, int32)  dup  brtrue FAIL  pop
        ldc.i4 8  stloc.0  ldc.i4 32767  ldc.i4 1  ldc.i4 -32768
            call int32 Program::CheckI2(int32, int32, int32)  dup  brtrue FAIL  pop
        ldc.i4 9  stloc.0  ldc.i4 65535  ldc.i4 0  ldc.i4 -1
            call int32 Program::CheckI2(int32, int32, int32)  dup  brtrue FAIL  pop
        ldc.i4 10  stloc.0  ldc.i4 -32769  ldc.i4 0  ldc.i4 32767
            call int32 Program::CheckI2(int32, int32, int32)  dup  brtrue FAIL  pop
        ldc.i4 11  stloc.0  ldc.i4 65535  ldc.i4 1  ldc.i4 0
            call int32 Program::CheckU2(int32, int32, int32)  dup  brtrue FAIL  pop
        ldc.i4 12  stloc.0  ldc.i4 -1  ldc.i4 0  ldc.i4 65535
            call int32 Program::CheckU2(int32, int32, int32)  dup  brtrue FAIL  pop
        ldc.i4 13  stloc.0  ldc.i4 74565  ldc.i4 0  ldc.i4 9029
            call int32 Program::CheckU2(int32, int32, int32)  dup  brtrue FAIL  pop
        ldc.i4 14  stloc.0  ldc.i4 65535  ldc.i4 1  ldc.i4 0
            call int32 Program::CheckChar(int32, int32, int32)  dup  brtrue FAIL  pop
        ldc.i4 15  stloc.0  ldc.i4 -1  ldc.i4 0  ldc.i4 65535
            call int32 Program::CheckChar(int32, int32, int32)  dup  brtrue FAIL  pop
        ldc.i4 16  stloc.0  ldc.i4 255  ldc.i4 1  ldc.i4 0
            call int32 Program::CheckBool(int32, int32, int32)  dup  brtrue FAIL  pop
        ldc.i4 17  stloc.0  ldc.i4 256  ldc.i4 0  ldc.i4 0
            call int32 Program::CheckBool(int32, int32, int32)  dup  brtrue FAIL  pop
        ldc.i4 100  ret
    FAIL:
        ldloc.0  ldc.i4 10  mul  add  ret
    }
}
