; The arithmetic routines of the 8086 code generator: operands in DX:AX and CX:BX (CL for
; shift counts), result in DX:AX. All but MUL32 change no register but AX, BX, CX and DX
; (and flags): the code generator keeps a caller's words in SI and DI across them, and its
; lists of what each routine touches (w86/registers.cpp, w86/shrink.cpp) must follow any
; change here. (MUL32 keeping them too would take a push and a pop per call and, measured,
; gave no word a register.) A call of one takes at most 14 bytes of stack, its return address
; included (DIVS32 through DIVU32's long path); the code generator's frames leave 16 for such
; moments. The generated source defines W86_USE_<ROUTINE> for each routine it calls before it
; includes this file.

; MUL32: the low 32 bits of the product.
%ifdef W86_USE_MUL32
mul32:
    mov si, dx
    mov di, ax
    mul cx
    xchg ax, si
    mul bx
    add si, ax
    mov ax, di
    mul bx
    add dx, si
    ret
%endif

; DIVU32: quotient in DX:AX, remainder in CX:BX; a divisor of 0 traps.
%ifdef W86_USE_DIVU32
divu32:
    test cx, cx
    jnz .long
    test bx, bx
    jnz .short
    jmp trap
.short:                                 ; CX is 0 here
    xchg ax, cx
    xchg ax, dx
    div bx
    xchg ax, cx
    div bx
    mov bx, dx
    mov dx, cx
    xor cx, cx
    ret
.long:                                  ; bit by bit, the remainder in SI:DI
    push bp
    push si
    push di
    ; The divisor is at least 65,536, so the first 16 steps only shift the dividend's high
    ; word into the remainder: start from there.
    xor si, si
    mov di, dx
    mov dx, ax
    xor ax, ax
    mov bp, 16
.bit:
    shl ax, 1
    rcl dx, 1
    rcl di, 1
    rcl si, 1
    jc .subtract
    cmp si, cx
    jb .next
    ja .subtract
    cmp di, bx
    jb .next
.subtract:
    sub di, bx
    sbb si, cx
    inc ax
.next:
    dec bp
    jnz .bit
    mov bx, di
    mov cx, si
    pop di
    pop si
    pop bp
    ret
%endif

; DIVS32: through DIVU32 on the magnitudes; the quotient is negative when the signs differ
; (kept in BP, which DIVU32 keeps), the remainder takes the dividend's sign.
%ifdef W86_USE_DIVS32
divs32:
    push bp
    push dx
    mov bp, dx
    xor bp, cx
    test dx, dx
    jns .a
    neg dx
    neg ax
    sbb dx, 0
.a:
    test cx, cx
    jns .b
    neg cx
    neg bx
    sbb cx, 0
.b:
    call divu32
    test bp, bp
    jns .c
    neg dx
    neg ax
    sbb dx, 0
.c:
    pop bp
    test bp, bp
    jns .d
    neg cx
    neg bx
    sbb cx, 0
.d:
    pop bp
    ret
%endif

; SHL32, SHR32, SAR32, ROTL32, ROTR32: the count taken modulo 32, as WebAssembly does
; (an 8086 does not mask it).
%ifdef W86_USE_SHL32
shl32:
    and cx, 31
    jz .done
    cmp cl, 16
    jb .bit
    mov dx, ax
    xor ax, ax
    sub cl, 16
    shl dx, cl
    ret
.bit:
    shl ax, 1
    rcl dx, 1
    loop .bit
.done:
    ret
%endif

%ifdef W86_USE_SHR32
shr32:
    and cx, 31
    jz .done
    cmp cl, 16
    jb .bit
    mov ax, dx
    xor dx, dx
    sub cl, 16
    shr ax, cl
    ret
.bit:
    shr dx, 1
    rcr ax, 1
    loop .bit
.done:
    ret
%endif

%ifdef W86_USE_SAR32
sar32:
    and cx, 31
    jz .done
    cmp cl, 16
    jb .bit
    mov ax, dx
    cwd
    sub cl, 16
    sar ax, cl
    ret
.bit:
    sar dx, 1
    rcr ax, 1
    loop .bit
.done:
    ret
%endif

%ifdef W86_USE_ROTL32
rotl32:
    and cx, 31
    jz .done
.bit:
    shl ax, 1
    rcl dx, 1
    adc ax, 0
    loop .bit
.done:
    ret
%endif

%ifdef W86_USE_ROTR32
rotr32:
    and cx, 31
    jz .done
.bit:
    shr dx, 1
    rcr ax, 1
    jnc .next
    or dx, 0x8000
.next:
    loop .bit
.done:
    ret
%endif
