// Sends one resource back to the assembly that forwarded it here.
.assembly extern mscorlib { .ver 2:0:0:0 .publickeytoken = (B7 7A 5C 56 19 34 E0 89 ) }
.assembly extern RefTokens { .ver 1:0:0:0 }
.assembly RefPartner { .ver 1:0:0:0 }
.module RefPartner.dll

.mresource public 'Cycle.txt' { .assembly extern RefTokens }
.mresource public 'Exported.txt' { .assembly extern RefTokens }
