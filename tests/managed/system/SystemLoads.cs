// A program that uses System.dll: the assembly is found beside the core library and its types
// load.
using System;
using System.Net.Sockets;

static class SystemLoads
{
    static int Main()
    {
        if ((int)AddressFamily.InterNetworkV6 != 23)
            return 1;
        SocketOptionName n = SocketOptionName.ExclusiveAddressUse;
        if ((int)n != -5)
            return 2;
        object boxed = SocketType.Stream;
        if (!(boxed is SocketType) || (SocketType)boxed != SocketType.Stream)
            return 3;
        var e = new System.ComponentModel.Win32Exception(13, "denied");
        if (e.NativeErrorCode != 13 || e.Message != "denied")
            return 5;
        return 100;
    }
}
