// Marshal on a native block: reads and writes at offsets, array copies both ways, strings and
// the checks made before native memory is touched. Returns 100, or the number of the first
// failed case.
using System;
using System.Runtime.InteropServices;

static class Program
{
    static int Main()
    {
        IntPtr block = Marshal.AllocHGlobal(64);
        if (block == IntPtr.Zero) return 1;
        try {
            Marshal.WriteInt32(block, 0x11223344);
            if (Marshal.ReadByte(block) != 0x44 || Marshal.ReadByte(block, 3) != 0x11) return 2;
            Marshal.WriteInt16(block, 4, (short)-2);
            if (Marshal.ReadInt16(block, 4) != -2 || Marshal.ReadInt32(block, 4) == 0) return 3;
            Marshal.WriteInt64(block, 8, long.MinValue + 5);
            if (Marshal.ReadInt64(block, 8) != long.MinValue + 5) return 4;
            Marshal.WriteIntPtr(block, 16, block);
            if (Marshal.ReadIntPtr(block, 16) != block) return 5;
            Marshal.WriteByte(block, 21, 0xAB);
            if (Marshal.ReadByte(block, 21) != 0xAB) return 6;

            int[] ints = { 1, 2, 3, 4, 5 };
            Marshal.Copy(ints, 1, block, 3);
            if (Marshal.ReadInt32(block, 0) != 2 || Marshal.ReadInt32(block, 8) != 4) return 7;
            int[] back = new int[5];
            Marshal.Copy(block, back, 2, 3);
            if (back[0] != 0 || back[2] != 2 || back[4] != 4) return 8;
            double[] ds = { 1.5, -2.25 };
            Marshal.Copy(ds, 0, block, 2);
            double[] dback = new double[2];
            Marshal.Copy(block, dback, 0, 2);
            if (dback[0] != 1.5 || dback[1] != -2.25) return 9;
            byte[] bytes = new byte[64];
            Marshal.Copy(block, bytes, 0, 64);
            if (bytes[0] != 0 || bytes[7] != 0x3F || bytes[8] != 0) return 10;

            // Ranges are refused before the copy.
            Type[] expected = { typeof(ArgumentOutOfRangeException), typeof(ArgumentOutOfRangeException),
                                typeof(ArgumentOutOfRangeException), typeof(ArgumentNullException), typeof(ArgumentNullException) };
            for (int i = 0; i < expected.Length; i++) {
                Type got = null;
                try {
                    switch (i) {
                    case 0: Marshal.Copy(ints, 3, block, 3); break;
                    case 1: Marshal.Copy(ints, -1, block, 1); break;
                    case 2: Marshal.Copy(block, back, 0, -1); break;
                    case 3: Marshal.Copy((int[])null, 0, block, 1); break;
                    case 4: Marshal.Copy(IntPtr.Zero, back, 0, 1); break;
                    }
                } catch (Exception e) {
                    got = e.GetType();
                }
                if (got != expected[i]) return 20 + i;
            }

            IntPtr text = Marshal.StringToHGlobalAnsi("héllo");
            if (Marshal.PtrToStringAnsi(text) != "héllo" || Marshal.ReadByte(text, 1) != 0xC3) return 30;
            if (Marshal.PtrToStringAnsi(text, 1) != "h") return 31;
            Marshal.FreeHGlobal(text);
            IntPtr wide = Marshal.StringToHGlobalUni("wé");
            if (Marshal.ReadInt16(wide, 2) != 0xE9 || Marshal.ReadInt16(wide, 4) != 0) return 32;
            if (Marshal.PtrToStringUni(wide) != "wé") return 33;
            Marshal.FreeHGlobal(wide);
            if (Marshal.PtrToStringAnsi(IntPtr.Zero) != null) return 34;

            IntPtr grown = Marshal.ReAllocHGlobal(block, (IntPtr)128);
            // The contents move with the block.
            if (grown == IntPtr.Zero || Marshal.ReadByte(grown, 21) != 0xAB) return 35;
            block = grown;
        } finally {
            Marshal.FreeHGlobal(block);
        }
        IntPtr co = Marshal.AllocCoTaskMem(16);
        if (co == IntPtr.Zero) return 40;
        Marshal.FreeCoTaskMem(co);
        return 100;
    }
}
