; What the code of the 8086 code generator jumps to when WebAssembly would trap (unreachable
; code, a division by zero, a call through an empty table slot), and the interrupt handler
; that returns at once.
iret_handler:                            ; a handler that returns at once
    iret
trap:                                    ; what WebAssembly traps on: report and exit
    push cs
    pop ds
    mov dx, trap_text
    mov cx, trap_text_end - trap_text
    mov bx, 2
    mov ah, 0x40
    int 0x21
    mov ax, 0x4CFF
    int 0x21
trap_text: db 13, 10, "internal error: trap", 13, 10
trap_text_end:
