// esp.S: calls a function on an argument area built from a word array and records how the stack
// pointer moved across the call.
//
// int32_t kit_call_words (void *fn, const uint32_t *words, int32_t count, int32_t callee_pops,
//                         int32_t x87, uint32_t *out)
// Pushes words[count-1] .. words[0] (the stack 16-byte aligned at the call), calls fn, removes
// count*4 - callee_pops bytes, and stores EAX, EDX, the stack pointer's drift (0 when the callee
// popped exactly callee_pops) and, with x87 set, st(0) as a double into out[0..4]. Returns the
// drift.

    .text
    .globl kit_call_words
    .type kit_call_words, @function
    .p2align 4
kit_call_words:
    .cfi_startproc
    pushl %ebp
    .cfi_adjust_cfa_offset 4
    .cfi_rel_offset %ebp, 0
    movl %esp, %ebp
    .cfi_def_cfa_register %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    leal (,%ecx,4), %eax
    leal -16(%esp), %edx
    subl %eax, %edx
    andl $-16, %edx
    addl %eax, %edx
    movl %edx, %esp
    movl %esp, %ebx
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl 8(%ebp), %ecx
    call *%ecx
    movl 16(%ebp), %ecx
    shll $2, %ecx
    subl 20(%ebp), %ecx
    addl %ecx, %esp
    movl %esp, %ecx
    subl %ebx, %ecx
    movl 28(%ebp), %esi
    movl %eax, 0(%esi)
    movl %edx, 4(%esi)
    movl %ecx, 8(%esi)
    cmpl $0, 24(%ebp)
    je 3f
    fstpl 12(%esi)
3:  movl %ecx, %eax
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    .cfi_def_cfa %esp, 4
    .cfi_restore %ebp
    ret
    .cfi_endproc
    .size kit_call_words, .-kit_call_words

    .section .note.GNU-stack,"",@progbits
