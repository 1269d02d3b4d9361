// A library of the bundle that the app references but does not touch before its checks: only
// RegisterAll brings its class into being.
using System;
using Tovik.Foundation;

[Register("BindLibThing")]
public class LibThing : NSObject
{
    public LibThing(IntPtr handle) : base(handle) { }
}
