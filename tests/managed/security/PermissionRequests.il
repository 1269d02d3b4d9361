// An assembly whose manifest carries permission requests: a short minimum request, a refused
// set long enough for a two-byte length prefix, and no optional request.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly PermissionRequests
{
  .permissionset reqmin = (4D 49 4E)
  .permissionset reqrefuse = (
      03 0A 11 18 1F 26 2D 34 3B 42 49 50 57 5E 65 6C
      73 7A 81 88 8F 96 9D A4 AB B2 B9 C0 C7 CE D5 DC
      E3 EA F1 F8 FF 06 0D 14 1B 22 29 30 37 3E 45 4C
      53 5A 61 68 6F 76 7D 84 8B 92 99 A0 A7 AE B5 BC
      C3 CA D1 D8 DF E6 ED F4 FB 02 09 10 17 1E 25 2C
      33 3A 41 48 4F 56 5D 64 6B 72 79 80 87 8E 95 9C
      A3 AA B1 B8 BF C6 CD D4 DB E2 E9 F0 F7 FE 05 0C
      13 1A 21 28 2F 36 3D 44 4B 52 59 60 67 6E 75 7C
      83 8A)
  .ver 1:0:0:0
}
.module PermissionRequests.dll

.class public auto ansi beforefieldinit Sec.Requests extends [mscorlib]System.Object
{
}
