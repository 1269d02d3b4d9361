// Token resolution, forwarded and cyclic manifest resources and a type whose parent cannot load.
.assembly extern mscorlib { .ver 2:0:0:0 .publickeytoken = (B7 7A 5C 56 19 34 E0 89 ) }
.assembly extern resources { .ver 1:2:3:4 }
.assembly extern RefPartner { .ver 1:0:0:0 }
.assembly extern Missing.Lib { .ver 1:0:0:0 }
.assembly RefTokens { .ver 1:0:0:0 }
.module RefTokens.dll

.mresource public 'Fixtures.Resources.embedded.txt' { .assembly extern resources }
.mresource public 'Cycle.txt' { .assembly extern RefPartner }
.mresource public 'Exported.txt' { .assembly extern RefPartner }
.mresource public 'Absent.txt' { .assembly extern RefPartner }

.class public auto ansi beforefieldinit Tokens.G`1<T> extends [mscorlib]System.Object
{
    .field public !T Value
    .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
    {
        ldarg.0
        call instance void [mscorlib]System.Object::.ctor()
        ret
    }
}

.class public auto ansi beforefieldinit Tokens.User extends [mscorlib]System.Object
{
    .method public static int32 ReadField(class Tokens.G`1<int32> g) cil managed
    {
        ldarg.0
        ldfld !0 class Tokens.G`1<int32>::Value
        ret
    }
    .method public hidebysig specialname static int32 get_Answer() cil managed
    {
        ldc.i4.s 42
        ret
    }
    .property int32 Answer() = int32(42)
    {
        .get int32 Tokens.User::get_Answer()
    }
    .method public hidebysig specialname static string get_Named() cil managed
    {
        ldnull
        ret
    }
    .property string Named() = nullref
    {
        .get string Tokens.User::get_Named()
    }
    .method public static string Hello() cil managed
    {
        .locals init (int32 a, string b)
        ldstr "hello"
        ret
    }
}

.class public auto ansi beforefieldinit Tokens.Broken extends [Missing.Lib]Gone.Base
{
}

.class public auto ansi beforefieldinit Tokens.Last extends [mscorlib]System.Object
{
}
