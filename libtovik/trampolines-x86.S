// trampolines-x86.S: the structure-result entries. A structure result travels through a hidden
// first pointer that the called method pops (ret $4); the C trampolines cannot pop it, so these
// entries run them on a copy of the caller's argument area and pop it themselves.
//
// At entry: 0(%esp) return address, 4 result address, 8 receiver, 12 selector, then the arguments.

    .text

.macro STRET_ENTRY name, target
    .globl \name
    .type \name, @function
    .p2align 4
\name:
    .cfi_startproc
    pushl %ebp
    .cfi_adjust_cfa_offset 4
    .cfi_rel_offset %ebp, 0
    movl %esp, %ebp
    .cfi_def_cfa_register %ebp
    pushl %esi
    .cfi_offset %esi, -12
    pushl %edi
    .cfi_offset %edi, -16
    // The frame length counts the hidden pointer, the receiver and the selector.
    andl $-16, %esp
    subl $8, %esp
    pushl 16(%ebp)
    pushl 12(%ebp)
    call get_frame_length
    cmpl $12, %eax
    jge 1f
    movl $12, %eax
1:  // Reserve the frame rounded up to 16 bytes, keeping the stack 16-byte aligned at the call.
    movl %eax, %ecx
    addl $15, %ecx
    andl $-16, %ecx
    leal -8(%ebp), %esp
    andl $-16, %esp
    subl %ecx, %esp
    // Copy the frame's words from the last down to the first.
    movl %eax, %edx
    shrl $2, %edx
2:  testl %edx, %edx
    jz 3f
    decl %edx
    movl 8(%ebp,%edx,4), %esi
    movl %esi, (%esp,%edx,4)
    jmp 2b
3:  call \target
    leal -8(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebp
    .cfi_def_cfa %esp, 4
    .cfi_restore %ebp
    ret $4
    .cfi_endproc
    .size \name, .-\name
.endm

STRET_ENTRY tovik_x86_double_abi_stret_trampoline, tovik_stret_trampoline
STRET_ENTRY tovik_static_x86_double_abi_stret_trampoline, tovik_static_stret_trampoline

    .section .note.GNU-stack,"",@progbits
