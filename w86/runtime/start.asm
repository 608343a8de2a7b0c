; The start-up of a program of the 8086 code generator, included right after the label start.
; DOS enters with DS and ES at the PSP and SS at the data segment. The generated source
; defines ZERO_FROM and ZERO_WORDS (bss and the globals, cleared), PSP_COPY (where the
; program keeps its copy of the PSP, if it does), the macro w86_set_globals (the globals'
; first values), START_FUNCTION (the exported function whose result is the exit status) and
; CTRL_C_EXIT_FUNCTION (what the Ctrl-C handler end_handler calls, if the program has one).
    cld
    mov ax, ss                           ; the data segment
    mov es, ax
%if ZERO_WORDS
    mov di, ZERO_FROM
    mov cx, ZERO_WORDS
    xor ax, ax
    rep stosw
%endif
%ifdef PSP_COPY
    ; DS is still the PSP: its 256 bytes go to the program's copy, once bss is cleared.
    xor si, si
    mov di, PSP_COPY
    mov cx, 128
    rep movsw
%endif
    push es
    pop ds
    w86_set_globals
    call START_FUNCTION
    mov ah, 0x4C                         ; exit with the entry's result
    int 0x21
%ifdef CTRL_C_EXIT_FUNCTION
end_handler:                             ; a handler that ends the run
    ; DOS far-calls a Ctrl-C handler on the program's stack, with the registers of the call
    ; it was in.
    cld
    mov ax, ss
    mov ds, ax
    mov es, ax
    call CTRL_C_EXIT_FUNCTION
%endif
