// Self-checking: methods with 300 arguments read (ldarg) and store (starg) arguments past index
// 255, static and instance. Each failed case returns its number.
using System;

class ManyArgs
{
    int bias;

    // Stores into arguments on both sides of index 255, then reads them all back.
    static int Mix(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12, int a13, int a14, int a15, int a16, int a17, int a18, int a19, int a20, int a21, int a22, int a23, int a24, int a25, int a26, int a27, int a28, int a29, int a30, int a31, int a32, int a33, int a34, int a35, int a36, int a37, int a38, int a39, int a40, int a41, int a42, int a43, int a44, int a45, int a46, int a47, int a48, int a49, int a50, int a51, int a52, int a53, int a54, int a55, int a56, int a57, int a58, int a59, int a60, int a61, int a62, int a63, int a64, int a65, int a66, int a67, int a68, int a69, int a70, int a71, int a72, int a73, int a74, int a75, int a76, int a77, int a78, int a79, int a80, int a81, int a82, int a83, int a84, int a85, int a86, int a87, int a88, int a89, int a90, int a91, int a92, int a93, int a94, int a95, int a96, int a97, int a98, int a99, int a100, int a101, int a102, int a103, int a104, int a105, int a106, int a107, int a108, int a109, int a110, int a111, int a112, int a113, int a114, int a115, int a116, int a117, int a118, int a119, int a120, int a121, int a122, int a123, int a124, int a125, int a126, int a127, int a128, int a129, int a130, int a131, int a132, int a133, int a134, int a135, int a136, int a137, int a138, int a139, int a140, int a141, int a142, int a143, int a144, int a145, int a146, int a147, int a148, int a149, int a150, int a151, int a152, int a153, int a154, int a155, int a156, int a157, int a158, int a159, int a160, int a161, int a162, int a163, int a164, int a165, int a166, int a167, int a168, int a169, int a170, int a171, int a172, int a173, int a174, int a175, int a176, int a177, int a178, int a179, int a180, int a181, int a182, int a183, int a184, int a185, int a186, int a187, int a188, int a189, int a190, int a191, int a192, int a193, int a194, int a195, int a196, int a197, int a198, int a199, int a200, int a201, int a202, int a203, int a204, int a205, int a206, int a207, int a208, int a209, int a210, int a211, int a212, int a213, int a214, int a215, int a216, int a217, int a218, int a219, int a220, int a221, int a222, int a223, int a224, int a225, int a226, int a227, int a228, int a229, int a230, int a231, int a232, int a233, int a234, int a235, int a236, int a237, int a238, int a239, int a240, int a241, int a242, int a243, int a244, int a245, int a246, int a247, int a248, int a249, int a250, int a251, int a252, int a253, int a254, int a255, int a256, int a257, int a258, int a259, int a260, int a261, int a262, int a263, int a264, int a265, int a266, int a267, int a268, int a269, int a270, int a271, int a272, int a273, int a274, int a275, int a276, int a277, int a278, int a279, int a280, int a281, int a282, int a283, int a284, int a285, int a286, int a287, int a288, int a289, int a290, int a291, int a292, int a293, int a294, int a295, int a296, int a297, int a298, int a299)
    {
        a3 = a3 * 2;
        a255 = a255 + a0;
        a256 = a256 * 3;
        a299 = a299 - a1;
        return a0 * 1 + a1 * 2 + a2 * 3 + a3 * 4 + a4 * 5 + a5 * 6 + a6 * 7 + a7 * 1
            + a8 * 2 + a9 * 3 + a10 * 4 + a11 * 5 + a12 * 6 + a13 * 7 + a14 * 1 + a15 * 2
            + a16 * 3 + a17 * 4 + a18 * 5 + a19 * 6 + a20 * 7 + a21 * 1 + a22 * 2 + a23 * 3
            + a24 * 4 + a25 * 5 + a26 * 6 + a27 * 7 + a28 * 1 + a29 * 2 + a30 * 3 + a31 * 4
            + a32 * 5 + a33 * 6 + a34 * 7 + a35 * 1 + a36 * 2 + a37 * 3 + a38 * 4 + a39 * 5
            + a40 * 6 + a41 * 7 + a42 * 1 + a43 * 2 + a44 * 3 + a45 * 4 + a46 * 5 + a47 * 6
            + a48 * 7 + a49 * 1 + a50 * 2 + a51 * 3 + a52 * 4 + a53 * 5 + a54 * 6 + a55 * 7
            + a56 * 1 + a57 * 2 + a58 * 3 + a59 * 4 + a60 * 5 + a61 * 6 + a62 * 7 + a63 * 1
            + a64 * 2 + a65 * 3 + a66 * 4 + a67 * 5 + a68 * 6 + a69 * 7 + a70 * 1 + a71 * 2
            + a72 * 3 + a73 * 4 + a74 * 5 + a75 * 6 + a76 * 7 + a77 * 1 + a78 * 2 + a79 * 3
            + a80 * 4 + a81 * 5 + a82 * 6 + a83 * 7 + a84 * 1 + a85 * 2 + a86 * 3 + a87 * 4
            + a88 * 5 + a89 * 6 + a90 * 7 + a91 * 1 + a92 * 2 + a93 * 3 + a94 * 4 + a95 * 5
            + a96 * 6 + a97 * 7 + a98 * 1 + a99 * 2 + a100 * 3 + a101 * 4 + a102 * 5 + a103 * 6
            + a104 * 7 + a105 * 1 + a106 * 2 + a107 * 3 + a108 * 4 + a109 * 5 + a110 * 6 + a111 * 7
            + a112 * 1 + a113 * 2 + a114 * 3 + a115 * 4 + a116 * 5 + a117 * 6 + a118 * 7 + a119 * 1
            + a120 * 2 + a121 * 3 + a122 * 4 + a123 * 5 + a124 * 6 + a125 * 7 + a126 * 1 + a127 * 2
            + a128 * 3 + a129 * 4 + a130 * 5 + a131 * 6 + a132 * 7 + a133 * 1 + a134 * 2 + a135 * 3
            + a136 * 4 + a137 * 5 + a138 * 6 + a139 * 7 + a140 * 1 + a141 * 2 + a142 * 3 + a143 * 4
            + a144 * 5 + a145 * 6 + a146 * 7 + a147 * 1 + a148 * 2 + a149 * 3 + a150 * 4 + a151 * 5
            + a152 * 6 + a153 * 7 + a154 * 1 + a155 * 2 + a156 * 3 + a157 * 4 + a158 * 5 + a159 * 6
            + a160 * 7 + a161 * 1 + a162 * 2 + a163 * 3 + a164 * 4 + a165 * 5 + a166 * 6 + a167 * 7
            + a168 * 1 + a169 * 2 + a170 * 3 + a171 * 4 + a172 * 5 + a173 * 6 + a174 * 7 + a175 * 1
            + a176 * 2 + a177 * 3 + a178 * 4 + a179 * 5 + a180 * 6 + a181 * 7 + a182 * 1 + a183 * 2
            + a184 * 3 + a185 * 4 + a186 * 5 + a187 * 6 + a188 * 7 + a189 * 1 + a190 * 2 + a191 * 3
            + a192 * 4 + a193 * 5 + a194 * 6 + a195 * 7 + a196 * 1 + a197 * 2 + a198 * 3 + a199 * 4
            + a200 * 5 + a201 * 6 + a202 * 7 + a203 * 1 + a204 * 2 + a205 * 3 + a206 * 4 + a207 * 5
            + a208 * 6 + a209 * 7 + a210 * 1 + a211 * 2 + a212 * 3 + a213 * 4 + a214 * 5 + a215 * 6
            + a216 * 7 + a217 * 1 + a218 * 2 + a219 * 3 + a220 * 4 + a221 * 5 + a222 * 6 + a223 * 7
            + a224 * 1 + a225 * 2 + a226 * 3 + a227 * 4 + a228 * 5 + a229 * 6 + a230 * 7 + a231 * 1
            + a232 * 2 + a233 * 3 + a234 * 4 + a235 * 5 + a236 * 6 + a237 * 7 + a238 * 1 + a239 * 2
            + a240 * 3 + a241 * 4 + a242 * 5 + a243 * 6 + a244 * 7 + a245 * 1 + a246 * 2 + a247 * 3
            + a248 * 4 + a249 * 5 + a250 * 6 + a251 * 7 + a252 * 1 + a253 * 2 + a254 * 3 + a255 * 4
            + a256 * 5 + a257 * 6 + a258 * 7 + a259 * 1 + a260 * 2 + a261 * 3 + a262 * 4 + a263 * 5
            + a264 * 6 + a265 * 7 + a266 * 1 + a267 * 2 + a268 * 3 + a269 * 4 + a270 * 5 + a271 * 6
            + a272 * 7 + a273 * 1 + a274 * 2 + a275 * 3 + a276 * 4 + a277 * 5 + a278 * 6 + a279 * 7
            + a280 * 1 + a281 * 2 + a282 * 3 + a283 * 4 + a284 * 5 + a285 * 6 + a286 * 7 + a287 * 1
            + a288 * 2 + a289 * 3 + a290 * 4 + a291 * 5 + a292 * 6 + a293 * 7 + a294 * 1 + a295 * 2
            + a296 * 3 + a297 * 4 + a298 * 5 + a299 * 6;
    }

    int MixThis(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12, int a13, int a14, int a15, int a16, int a17, int a18, int a19, int a20, int a21, int a22, int a23, int a24, int a25, int a26, int a27, int a28, int a29, int a30, int a31, int a32, int a33, int a34, int a35, int a36, int a37, int a38, int a39, int a40, int a41, int a42, int a43, int a44, int a45, int a46, int a47, int a48, int a49, int a50, int a51, int a52, int a53, int a54, int a55, int a56, int a57, int a58, int a59, int a60, int a61, int a62, int a63, int a64, int a65, int a66, int a67, int a68, int a69, int a70, int a71, int a72, int a73, int a74, int a75, int a76, int a77, int a78, int a79, int a80, int a81, int a82, int a83, int a84, int a85, int a86, int a87, int a88, int a89, int a90, int a91, int a92, int a93, int a94, int a95, int a96, int a97, int a98, int a99, int a100, int a101, int a102, int a103, int a104, int a105, int a106, int a107, int a108, int a109, int a110, int a111, int a112, int a113, int a114, int a115, int a116, int a117, int a118, int a119, int a120, int a121, int a122, int a123, int a124, int a125, int a126, int a127, int a128, int a129, int a130, int a131, int a132, int a133, int a134, int a135, int a136, int a137, int a138, int a139, int a140, int a141, int a142, int a143, int a144, int a145, int a146, int a147, int a148, int a149, int a150, int a151, int a152, int a153, int a154, int a155, int a156, int a157, int a158, int a159, int a160, int a161, int a162, int a163, int a164, int a165, int a166, int a167, int a168, int a169, int a170, int a171, int a172, int a173, int a174, int a175, int a176, int a177, int a178, int a179, int a180, int a181, int a182, int a183, int a184, int a185, int a186, int a187, int a188, int a189, int a190, int a191, int a192, int a193, int a194, int a195, int a196, int a197, int a198, int a199, int a200, int a201, int a202, int a203, int a204, int a205, int a206, int a207, int a208, int a209, int a210, int a211, int a212, int a213, int a214, int a215, int a216, int a217, int a218, int a219, int a220, int a221, int a222, int a223, int a224, int a225, int a226, int a227, int a228, int a229, int a230, int a231, int a232, int a233, int a234, int a235, int a236, int a237, int a238, int a239, int a240, int a241, int a242, int a243, int a244, int a245, int a246, int a247, int a248, int a249, int a250, int a251, int a252, int a253, int a254, int a255, int a256, int a257, int a258, int a259, int a260, int a261, int a262, int a263, int a264, int a265, int a266, int a267, int a268, int a269, int a270, int a271, int a272, int a273, int a274, int a275, int a276, int a277, int a278, int a279, int a280, int a281, int a282, int a283, int a284, int a285, int a286, int a287, int a288, int a289, int a290, int a291, int a292, int a293, int a294, int a295, int a296, int a297, int a298, int a299)
    {
        a298 = a298 + bias;
        a257 = -a257;
        return Mix(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35, a36, a37, a38, a39, a40, a41, a42, a43, a44, a45, a46, a47, a48, a49, a50, a51, a52, a53, a54, a55, a56, a57, a58, a59, a60, a61, a62, a63, a64, a65, a66, a67, a68, a69, a70, a71, a72, a73, a74, a75, a76, a77, a78, a79, a80, a81, a82, a83, a84, a85, a86, a87, a88, a89, a90, a91, a92, a93, a94, a95, a96, a97, a98, a99, a100, a101, a102, a103, a104, a105, a106, a107, a108, a109, a110, a111, a112, a113, a114, a115, a116, a117, a118, a119, a120, a121, a122, a123, a124, a125, a126, a127, a128, a129, a130, a131, a132, a133, a134, a135, a136, a137, a138, a139, a140, a141, a142, a143, a144, a145, a146, a147, a148, a149, a150, a151, a152, a153, a154, a155, a156, a157, a158, a159, a160, a161, a162, a163, a164, a165, a166, a167, a168, a169, a170, a171, a172, a173, a174, a175, a176, a177, a178, a179, a180, a181, a182, a183, a184, a185, a186, a187, a188, a189, a190, a191, a192, a193, a194, a195, a196, a197, a198, a199, a200, a201, a202, a203, a204, a205, a206, a207, a208, a209, a210, a211, a212, a213, a214, a215, a216, a217, a218, a219, a220, a221, a222, a223, a224, a225, a226, a227, a228, a229, a230, a231, a232, a233, a234, a235, a236, a237, a238, a239, a240, a241, a242, a243, a244, a245, a246, a247, a248, a249, a250, a251, a252, a253, a254, a255, a256, a257, a258, a259, a260, a261, a262, a263, a264, a265, a266, a267, a268, a269, a270, a271, a272, a273, a274, a275, a276, a277, a278, a279, a280, a281, a282, a283, a284, a285, a286, a287, a288, a289, a290, a291, a292, a293, a294, a295, a296, a297, a298, a299) + a298 + a257;
    }

    static int Expected(int[] v, int bias, bool instance)
    {
        int[] a = new int[v.Length];
        for (int i = 0; i < a.Length; i++)
            a[i] = v[i];
        int extra = 0;
        if (instance) {
            a[298] += bias;
            a[257] = -a[257];
            extra = a[298] + a[257];
        }
        a[3] *= 2;
        a[255] += a[0];
        a[256] *= 3;
        a[299] -= a[1];
        int sum = 0;
        for (int i = 0; i < a.Length; i++)
            sum += a[i] * (i % 7 + 1);
        return sum + extra;
    }

    static int Main()
    {
        int[] v = new int[300];
        for (int round = 0; round < 3; round++) {
            for (int i = 0; i < v.Length; i++)
                v[i] = (i * 37 + round * 11) % 101 - 50;
            if (Mix(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18], v[19], v[20], v[21], v[22], v[23], v[24], v[25], v[26], v[27], v[28], v[29], v[30], v[31], v[32], v[33], v[34], v[35], v[36], v[37], v[38], v[39], v[40], v[41], v[42], v[43], v[44], v[45], v[46], v[47], v[48], v[49], v[50], v[51], v[52], v[53], v[54], v[55], v[56], v[57], v[58], v[59], v[60], v[61], v[62], v[63], v[64], v[65], v[66], v[67], v[68], v[69], v[70], v[71], v[72], v[73], v[74], v[75], v[76], v[77], v[78], v[79], v[80], v[81], v[82], v[83], v[84], v[85], v[86], v[87], v[88], v[89], v[90], v[91], v[92], v[93], v[94], v[95], v[96], v[97], v[98], v[99], v[100], v[101], v[102], v[103], v[104], v[105], v[106], v[107], v[108], v[109], v[110], v[111], v[112], v[113], v[114], v[115], v[116], v[117], v[118], v[119], v[120], v[121], v[122], v[123], v[124], v[125], v[126], v[127], v[128], v[129], v[130], v[131], v[132], v[133], v[134], v[135], v[136], v[137], v[138], v[139], v[140], v[141], v[142], v[143], v[144], v[145], v[146], v[147], v[148], v[149], v[150], v[151], v[152], v[153], v[154], v[155], v[156], v[157], v[158], v[159], v[160], v[161], v[162], v[163], v[164], v[165], v[166], v[167], v[168], v[169], v[170], v[171], v[172], v[173], v[174], v[175], v[176], v[177], v[178], v[179], v[180], v[181], v[182], v[183], v[184], v[185], v[186], v[187], v[188], v[189], v[190], v[191], v[192], v[193], v[194], v[195], v[196], v[197], v[198], v[199], v[200], v[201], v[202], v[203], v[204], v[205], v[206], v[207], v[208], v[209], v[210], v[211], v[212], v[213], v[214], v[215], v[216], v[217], v[218], v[219], v[220], v[221], v[222], v[223], v[224], v[225], v[226], v[227], v[228], v[229], v[230], v[231], v[232], v[233], v[234], v[235], v[236], v[237], v[238], v[239], v[240], v[241], v[242], v[243], v[244], v[245], v[246], v[247], v[248], v[249], v[250], v[251], v[252], v[253], v[254], v[255], v[256], v[257], v[258], v[259], v[260], v[261], v[262], v[263], v[264], v[265], v[266], v[267], v[268], v[269], v[270], v[271], v[272], v[273], v[274], v[275], v[276], v[277], v[278], v[279], v[280], v[281], v[282], v[283], v[284], v[285], v[286], v[287], v[288], v[289], v[290], v[291], v[292], v[293], v[294], v[295], v[296], v[297], v[298], v[299]) != Expected(v, 0, false))
                return 1 + round * 2;
            ManyArgs o = new ManyArgs();
            o.bias = round + 5;
            if (o.MixThis(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18], v[19], v[20], v[21], v[22], v[23], v[24], v[25], v[26], v[27], v[28], v[29], v[30], v[31], v[32], v[33], v[34], v[35], v[36], v[37], v[38], v[39], v[40], v[41], v[42], v[43], v[44], v[45], v[46], v[47], v[48], v[49], v[50], v[51], v[52], v[53], v[54], v[55], v[56], v[57], v[58], v[59], v[60], v[61], v[62], v[63], v[64], v[65], v[66], v[67], v[68], v[69], v[70], v[71], v[72], v[73], v[74], v[75], v[76], v[77], v[78], v[79], v[80], v[81], v[82], v[83], v[84], v[85], v[86], v[87], v[88], v[89], v[90], v[91], v[92], v[93], v[94], v[95], v[96], v[97], v[98], v[99], v[100], v[101], v[102], v[103], v[104], v[105], v[106], v[107], v[108], v[109], v[110], v[111], v[112], v[113], v[114], v[115], v[116], v[117], v[118], v[119], v[120], v[121], v[122], v[123], v[124], v[125], v[126], v[127], v[128], v[129], v[130], v[131], v[132], v[133], v[134], v[135], v[136], v[137], v[138], v[139], v[140], v[141], v[142], v[143], v[144], v[145], v[146], v[147], v[148], v[149], v[150], v[151], v[152], v[153], v[154], v[155], v[156], v[157], v[158], v[159], v[160], v[161], v[162], v[163], v[164], v[165], v[166], v[167], v[168], v[169], v[170], v[171], v[172], v[173], v[174], v[175], v[176], v[177], v[178], v[179], v[180], v[181], v[182], v[183], v[184], v[185], v[186], v[187], v[188], v[189], v[190], v[191], v[192], v[193], v[194], v[195], v[196], v[197], v[198], v[199], v[200], v[201], v[202], v[203], v[204], v[205], v[206], v[207], v[208], v[209], v[210], v[211], v[212], v[213], v[214], v[215], v[216], v[217], v[218], v[219], v[220], v[221], v[222], v[223], v[224], v[225], v[226], v[227], v[228], v[229], v[230], v[231], v[232], v[233], v[234], v[235], v[236], v[237], v[238], v[239], v[240], v[241], v[242], v[243], v[244], v[245], v[246], v[247], v[248], v[249], v[250], v[251], v[252], v[253], v[254], v[255], v[256], v[257], v[258], v[259], v[260], v[261], v[262], v[263], v[264], v[265], v[266], v[267], v[268], v[269], v[270], v[271], v[272], v[273], v[274], v[275], v[276], v[277], v[278], v[279], v[280], v[281], v[282], v[283], v[284], v[285], v[286], v[287], v[288], v[289], v[290], v[291], v[292], v[293], v[294], v[295], v[296], v[297], v[298], v[299]) != Expected(v, o.bias, true))
                return 2 + round * 2;
        }
        return 100;
    }
}
