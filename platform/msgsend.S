// The message senders: look the implementation up in C on a 16-byte aligned stack, then jump to
// it with the caller's argument area as it was, so one stub serves every method prototype.
//
// Argument area at entry (above the return address at 0(%esp)):
//   objc_msgSend, _fpret        4: self      8: selector
//   objc_msgSend_stret          4: result    8: self      12: selector
//   objc_msgSendSuper           4: super     8: selector
//   objc_msgSendSuper_stret     4: result    8: super     12: selector
// A structure result's hidden pointer is popped by the callee (ret $4), also for a nil receiver.

    .text

// LOOKUP fn, self_offset, sel_offset: calls fn(self, sel) with a frame of its own; IMP in EAX.
.macro LOOKUP fn, self_off, sel_off
    pushl %ebp
    .cfi_adjust_cfa_offset 4
    .cfi_rel_offset %ebp, 0
    movl %esp, %ebp
    .cfi_def_cfa_register %ebp
    andl $-16, %esp
    subl $8, %esp
    pushl \sel_off+4(%ebp)
    pushl \self_off+4(%ebp)
    call \fn
.endm

.macro LEAVE_FRAME
    leave
    .cfi_def_cfa %esp, 4
    .cfi_restore %ebp
.endm

    .globl objc_msgSend
    .type objc_msgSend, @function
    .p2align 4
objc_msgSend:
    .cfi_startproc
    cmpl $0, 4(%esp)
    je 1f
    LOOKUP standin_msg_lookup, 4, 8
    LEAVE_FRAME
    jmp *%eax
1:  xorl %eax, %eax
    xorl %edx, %edx
    ret
    .cfi_endproc
    .size objc_msgSend, .-objc_msgSend

    .globl objc_msgSend_fpret
    .type objc_msgSend_fpret, @function
    .p2align 4
objc_msgSend_fpret:
    .cfi_startproc
    cmpl $0, 4(%esp)
    je 1f
    LOOKUP standin_msg_lookup, 4, 8
    LEAVE_FRAME
    jmp *%eax
1:  fldz
    xorl %eax, %eax
    xorl %edx, %edx
    ret
    .cfi_endproc
    .size objc_msgSend_fpret, .-objc_msgSend_fpret

    .globl objc_msgSend_stret
    .type objc_msgSend_stret, @function
    .p2align 4
objc_msgSend_stret:
    .cfi_startproc
    cmpl $0, 8(%esp)
    je 1f
    LOOKUP standin_msg_lookup, 8, 12
    LEAVE_FRAME
    jmp *%eax
1:  movl 4(%esp), %eax
    ret $4
    .cfi_endproc
    .size objc_msgSend_stret, .-objc_msgSend_stret

// The super forms: lookup starts at super->super_class; the receiver replaces the record's
// pointer in the argument area before the jump.
    .globl objc_msgSendSuper
    .type objc_msgSendSuper, @function
    .p2align 4
objc_msgSendSuper:
    .cfi_startproc
    movl 4(%esp), %eax
    cmpl $0, (%eax)
    je 1f
    LOOKUP standin_msg_lookup_super, 4, 8
    movl 8(%ebp), %ecx
    movl (%ecx), %ecx
    movl %ecx, 8(%ebp)
    LEAVE_FRAME
    jmp *%eax
1:  xorl %eax, %eax
    xorl %edx, %edx
    ret
    .cfi_endproc
    .size objc_msgSendSuper, .-objc_msgSendSuper

    .globl objc_msgSendSuper_stret
    .type objc_msgSendSuper_stret, @function
    .p2align 4
objc_msgSendSuper_stret:
    .cfi_startproc
    movl 8(%esp), %eax
    cmpl $0, (%eax)
    je 1f
    LOOKUP standin_msg_lookup_super, 8, 12
    movl 12(%ebp), %ecx
    movl (%ecx), %ecx
    movl %ecx, 12(%ebp)
    LEAVE_FRAME
    jmp *%eax
1:  movl 4(%esp), %eax
    ret $4
    .cfi_endproc
    .size objc_msgSendSuper_stret, .-objc_msgSendSuper_stret

    .section .note.GNU-stack,"",@progbits
