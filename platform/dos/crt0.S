// Startup of the DOS program, the first bytes at CS:0100h. On entry CS = DS = ES = SS =
// the PSP and SP = FFFEh (from the MZ header); nothing is known about the high halves
// of the 32-bit registers or about the direction flag.
    .code16gcc
    .section .startup, "ax", @progbits
    .globl _start
_start:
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
