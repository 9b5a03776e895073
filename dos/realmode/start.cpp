// The real-mode entry.  DOS starts the program with CS = DS = ES = SS = the
// PSP's segment (the image is linked at offset 100h behind it, and the
// executable's header sets SS:SP to the top of the 16 KiB block) and with
// the upper halves of the 32-bit registers undefined.  The compiler's 16-bit
// code addresses the stack through ESP, so its upper half is cleared before
// anything else; then the bss is zeroed and the program's entry runs.
//
// The entry is called by its (C++) symbol, as a C runtime calls main: the
// layer below knows the program by that one name and no more.
asm(".pushsection .text.start, \"ax\"\n"
    ".code16\n"
    ".globl _start\n"
    "_start:\n"
    "  movzwl %sp, %esp\n"
    "  cld\n"
    "  movw $__bss_start, %di\n"
    "  movw $__bss_end, %cx\n"
    "  subw %di, %cx\n"
    "  xorw %ax, %ax\n"
    "  rep stosb\n"
    "  calll _Z8StubMainv\n"  // StubMain(), which ends the process
    ".code16gcc\n"
    ".popsection\n");
