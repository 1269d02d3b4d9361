// A core library too old for the runtime: every well-known class the runtime looks up
// before System.Threading.InternalThread, and not that one.
.assembly mscorlib { .ver 2:0:0:0 }
.module mscorlib.dll

.class public auto ansi System.Object
{
}
.class public auto ansi System.ValueType extends System.Object
{
}
.class public auto ansi System.Void extends System.Object
{
}
.class public auto ansi System.Boolean extends System.Object
{
}
.class public auto ansi System.Byte extends System.Object
{
}
.class public auto ansi System.SByte extends System.Object
{
}
.class public auto ansi System.Int16 extends System.Object
{
}
.class public auto ansi System.UInt16 extends System.Object
{
}
.class public auto ansi System.Int32 extends System.Object
{
}
.class public auto ansi System.UInt32 extends System.Object
{
}
.class public auto ansi System.UIntPtr extends System.Object
{
}
.class public auto ansi System.IntPtr extends System.Object
{
}
.class public auto ansi System.Int64 extends System.Object
{
}
.class public auto ansi System.UInt64 extends System.Object
{
}
.class public auto ansi System.Single extends System.Object
{
}
.class public auto ansi System.Double extends System.Object
{
}
.class public auto ansi System.Char extends System.Object
{
}
.class public auto ansi System.String extends System.Object
{
}
.class public auto ansi System.Enum extends System.Object
{
}
.class public auto ansi System.Array extends System.Object
{
}
.class public auto ansi System.Delegate extends System.Object
{
}
.class public auto ansi System.MulticastDelegate extends System.Object
{
}
.class public auto ansi System.Runtime.Remoting.Messaging.AsyncResult extends System.Object
{
}
.class public auto ansi System.Threading.ManualResetEvent extends System.Object
{
}
.class public auto ansi System.RuntimeTypeHandle extends System.Object
{
}
.class public auto ansi System.RuntimeMethodHandle extends System.Object
{
}
.class public auto ansi System.RuntimeFieldHandle extends System.Object
{
}
.class public auto ansi System.Type extends System.Object
{
}
.class public auto ansi System.OrvaType extends System.Object
{
}
.class public auto ansi System.Exception extends System.Object
{
}
.class public auto ansi System.Threading.ThreadAbortException extends System.Object
{
}
.class public auto ansi System.Threading.Thread extends System.Object
{
}
