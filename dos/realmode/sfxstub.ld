/* The stub as an MS-DOS executable: a 32-byte MZ header, then the image,
   linked at offset 100h behind the PSP as a .COM program would be, so that
   CS, DS, ES and SS all hold the PSP's segment.  The field block comes first,
   at a fixed file offset.  Code, data, bss and stack together with the PSP
   must fit in the 1,024 paragraphs that the program keeps for itself: the
   stack takes what the rest leaves below 16 KiB, and the link fails when
   that is less than the stack the stub needs. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

PROGRAM_BLOCK = 16384;   /* 1,024 paragraphs */
STACK_NEEDED = DEFINED(STACK_NEEDED) ? STACK_NEEDED : 1536;

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                              /* "MZ" */
    SHORT(__file_size % 512)                   /* bytes in the last page */
    SHORT((__file_size + 511) / 512)           /* pages of 512 bytes */
    SHORT(0)                                   /* relocations */
    SHORT(2)                                   /* header paragraphs */
    SHORT(__extra_paragraphs)                  /* minimum beyond the image */
    SHORT(0xFFFF)                              /* as much as there is */
    SHORT(0xFFF0)                              /* SS: the PSP's segment */
    SHORT(PROGRAM_BLOCK)                       /* SP: the top of the block */
    SHORT(0)                                   /* checksum */
    SHORT(_start)                              /* IP */
    SHORT(0xFFF0)                              /* CS: the PSP's segment */
    SHORT(0x1C)                                /* relocation table, empty */
    SHORT(0)                                   /* overlay */
    LONG(0)
  }

  .image 0x100 : AT(0x20)
  {
    KEEP(*(.data.StubFields))
    *(.text.start)
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
  }
  __image_end = .;
  __file_size = 0x20 + __image_end - 0x100;
  /* The loader places the image at whole paragraphs and the minimum
     allocation counts on from there: with the PSP the two make the block. */
  __image_paragraphs = (__image_end + 15) / 16;
  __extra_paragraphs = PROGRAM_BLOCK / 16 - __image_paragraphs;

  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    __bss_end = .;
  }
  ASSERT(__bss_end + STACK_NEEDED <= (__image_paragraphs + __extra_paragraphs) * 16,
         "the stub does not fit its 1,024 paragraphs with its stack")

  /* Nothing runs before the entry: a global constructor would be a fault. */
  .constructors (NOLOAD) : { *(.init_array*) *(.ctors*) }
  ASSERT(SIZEOF(.constructors) == 0, "the stub must have no global constructors")

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
