; The MZ header of a program of the 8086 code generator: the code segment follows it, then
; the image of the data segment, whose top is the stack's. The generated source defines
; DATA_IMAGE (the data segment's bytes in the file) and DATA_SEGMENT (its size, bss, the
; globals and the machine stack included), and the labels start and code_end.
CODE_BYTES equ code_end - start
FILE_SIZE equ 32 + CODE_BYTES + DATA_IMAGE
CODE_PARAGRAPHS equ CODE_BYTES / 16

section .header start=0 vstart=0
    dw 0x5A4D                            ; MZ
    dw FILE_SIZE % 512                   ; bytes in the last page
    dw (FILE_SIZE + 511) / 512           ; pages
    dw 0                                 ; relocations
    dw 2                                 ; header paragraphs
    dw DATA_SEGMENT / 16 - (DATA_IMAGE + 15) / 16 ; extra paragraphs: bss, globals, stack
    dw DATA_SEGMENT / 16 - (DATA_IMAGE + 15) / 16 ; and no more
    dw CODE_PARAGRAPHS                   ; SS: the data segment
    dw DATA_SEGMENT & 0xFFFF             ; SP
    dw 0                                 ; checksum
    dw start                             ; IP
    dw 0                                 ; CS
    dw 0x1C                              ; relocation table
    dw 0                                 ; overlay
    dd 0

section .text follows=.header vstart=0 align=16
