/* The DOS program as a tiny-model image in an MZ wrapper: CS = DS = SS = PSP, IP = 100h.
   The 32-byte header is generated here and loaded (in the file) just before the image;
   its CS and SS of FFF0h relative to the load segment (PSP + 10h) wrap round to the PSP.
   The header asks DOS for the block the program uses, PSP included: the image, .bss and the
   stack above it, SP at the block's end. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

dos_psp = 0;                 /* the PSP starts the segment */
/* The deepest stack of the bench's runs is 656 bytes (cdlist): this is three times that, with
   room for the interrupt handlers that run on the program's stack. bench.sh fails when the
   deepest stack passes half of it. */
STACK_SIZE = 2048;

SECTIONS
{
    .mzhdr 0 : AT(0x100 - 0x20) {
        SHORT(0x5A4D)                          /* "MZ" */
        SHORT(__file_size % 512)               /* bytes in the last page */
        SHORT((__file_size + 511) / 512)       /* 512-byte pages */
        SHORT(0)                               /* relocations */
        SHORT(2)                               /* header paragraphs */
        SHORT(__block_paras - 0x10 - __image_paras)  /* minimum extra: .bss and the stack */
        SHORT(__block_paras - 0x10 - __image_paras)  /* maximum extra: that much and no more, the
                                                        rest of conventional memory stays free */
        SHORT(0xFFF0)                          /* SS */
        SHORT(__stack_top)                     /* SP: the block's end (0 for 64 KiB) */
        SHORT(0)                               /* checksum */
        SHORT(0x0100)                          /* IP */
        SHORT(0xFFF0)                          /* CS */
        SHORT(0x1C)                            /* relocation table */
        SHORT(0)                               /* overlay */
        LONG(0)
    }

    .text 0x100 : AT(0x100) {
        KEEP(*(.startup))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .init_array : { KEEP(*(.init_array .init_array.* .ctors .ctors.*)) }
    .fini_array : { KEEP(*(.fini_array .fini_array.* .dtors .dtors.*)) }
    .got : { *(.got) *(.got.plt) *(.igot.plt) }
    .iplt : { *(.iplt) }
    .rel.dyn : { *(.rel.*) }
    __image_end = .;

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        __bss_end = .;
    }

    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}

__file_size = 0x20 + (__image_end - 0x100);
__image_paras = (__image_end - 0x100 + 15) / 16;
__stack_top = ALIGN(MAX(__bss_end, 0x100 + __image_paras * 16), 16) + STACK_SIZE;
__block_paras = __stack_top / 16;

ASSERT(__stack_top <= 0x10000, "image, .bss and the stack do not fit in 64 KiB")
ASSERT(SIZEOF(.got) == 0 && SIZEOF(.iplt) == 0 && SIZEOF(.rel.dyn) == 0,
       "GOT/PLT or dynamic relocations present: build with -fno-pic")
ASSERT(SIZEOF(.init_array) == 0 && SIZEOF(.fini_array) == 0,
       "static constructors or destructors present: the startup runs none")
