// An image with a module constructor: it runs before the first class of the image is
// initialised.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly rtmodcctor { .ver 1:0:0:0 }
.module rtmodcctor.dll

.method private hidebysig specialname rtspecialname static void .cctor() cil managed { ret }

.namespace Fixtures.Mod
{
    .class public auto ansi abstract sealed First extends [mscorlib]System.Object
    {
        .method private hidebysig specialname rtspecialname static void .cctor() cil managed { ret }
    }

    .class public auto ansi abstract sealed Second extends [mscorlib]System.Object
    {
        .method private hidebysig specialname rtspecialname static void .cctor() cil managed { ret }
    }
}
