// Startup of the DOS program, the first bytes at CS:0100h. On entry CS = DS = ES = SS =
// the PSP and SP is the end of the program's memory block, above .bss and the stack (from the
// MZ header); nothing is known about the high halves of the 32-bit registers or about the
// direction flag.
//
// The processor check comes first and uses 8086 instructions only (check_image.sh holds it
// to that): on an 8086 or a 286 a 386 instruction hangs or runs as garbage.
    .code16
    .section .startup, "ax", @progbits
    .globl _start
_start:
    // FLAGS bits 12-15: always set on an 8086/8088, always clear on a 286 in real mode;
    // a 386 keeps bits 12-14 (IOPL, NT) as written. Try to clear them, then to set them.
    pushf
    pop %bx                     // BX: the flags as they came, put back after the test
    mov %bx, %ax
    and $0x0FFF, %ax
    push %ax
    popf
    pushf
    pop %ax
    and $0xF000, %ax
    cmp $0xF000, %ax
    je below_386                // the bits would not clear: 8086 or 8088
    mov %bx, %ax
    or $0x7000, %ax
    push %ax
    popf
    pushf
    pop %ax
    push %bx
    popf
    test $0x7000, %ax
    jz below_386                // the bits would not set: 286
    jmp cpu_is_386

below_386:
    mov $0x40, %ah              // write the message to standard error, exit with status 1
    mov $2, %bx
    mov $cpu_message_end - cpu_message, %cx
    mov $cpu_message, %dx
    int $0x21
    mov $0x4C01, %ax
    int $0x21
cpu_message:
    .ascii "ERROR: korvset needs an 80386 or later processor.\r\n"
cpu_message_end:

    .globl cpu_is_386           // the end of the 8086 code: check_image.sh checks up to here
cpu_is_386:
    .code16gcc
    cld
    movzwl %sp, %esp            // the compiled code addresses the stack through ESP
    movl $__bss_start, %edi     // zero .bss: memory past the image holds whatever was there
    movl $__bss_end, %ecx
    subl %edi, %ecx
    xorl %eax, %eax
    rep stosb
    calll dos_start             // 32-bit call: the compiled code returns with retl
    movb $0x4c, %ah             // exit with the status in AL, should the entry return
    int $0x21

    .section .note.GNU-stack, "", @progbits
