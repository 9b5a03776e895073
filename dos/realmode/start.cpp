// The real-mode entry.  DOS starts the program with CS = DS = ES = SS = the
// PSP's segment (the image is linked at offset 100h behind it, and the
// executable's header sets SS:SP to the top of the 16 KiB block) and with
// the upper halves of the 32-bit registers undefined.  The compiler's 16-bit
// code addresses the stack through ESP, so its upper half is cleared before
// anything else; then the bss is zeroed and the program's entry runs.
//
// The compiler's code needs an 80386.  On an 8086 or an 80286 the entry says
// so and ends with exit code 2, as when memory does not suffice: the check is
// 8086 code, telling the processors apart by the flag bits 12-14, which an
// 8086 always sets and an 80286 in real mode always clears.
//
// A break (Ctrl-C, or Ctrl-Break, which DOS turns into the same INT 23h)
// while a member is being written closes and deletes that file first
// (dos/realmode/int21.cpp keeps its handle and path); then, as at any other
// time, the handler that was in force when the program started takes over,
// the one DOS keeps in the PSP at 0Eh and puts back when the program ends.
// So the program ends as any program broken off ends.  DOS calls the
// handler with the registers of the interrupted call: DS is loaded afresh.
//
// In the stack probe's build, the free stack below SP is then filled with a
// pattern, which Terminate measures (dos/realmode/int21.cpp).
//
// The entry is called by its (C++) symbol, as a C runtime calls main: the
// layer below knows the program by that one name and no more.
asm(".pushsection .text.start, \"ax\"\n"
    ".code16\n"
    ".globl _start\n"
    "_start:\n"
    "  pushfw\n"
    "  popw %ax\n"
    "  movw %ax, %cx\n"
    "  xorw $0x7000, %ax\n"
    "  pushw %ax\n"
    "  popfw\n"
    "  pushfw\n"
    "  popw %ax\n"
    "  pushw %cx\n"
    "  popfw\n"
    "  xorw %cx, %ax\n"
    "  testw $0x7000, %ax\n"
    "  jnz 1f\n"
    "  movw $2f, %dx\n"
    "  movb $0x09, %ah\n"  // the text up to its "$"
    "  int $0x21\n"
    "  movw $0x4C02, %ax\n"
    "  int $0x21\n"
    "2: .ascii \"This program needs an 80386 or later.\\r\\n$\"\n"
    "1:\n"
    "  movzwl %sp, %esp\n"
    "  cld\n"
    "  movw $__bss_start, %di\n"
    "  movw $__bss_end, %cx\n"
    "  subw %di, %cx\n"
    "  xorw %ax, %ax\n"
    "  rep stosb\n"
    "  movw $0x2523, %ax\n"  // INT 23h: on_break
    "  movw $on_break, %dx\n"
    "  int $0x21\n"
#ifdef SFX_STACK_PROBE
    "  movw $__bss_end, %di\n"
    "  movw %sp, %cx\n"
    "  subw %di, %cx\n"
    "  subw $16, %cx\n"
    "  movb $0x5A, %al\n"
    "  rep stosb\n"
#endif
    "  calll _Z8StubMainv\n"  // StubMain(), which ends the process
    "on_break:\n"
    "  pushw %cs\n"
    "  popw %ds\n"
    "  movw sfx_partial_handle, %bx\n"
    "  testw %bx, %bx\n"
    "  jz 3f\n"
    "  movb $0x3E, %ah\n"  // close
    "  int $0x21\n"
    "  ldsw sfx_partial_path, %dx\n"
    "  movb $0x41, %ah\n"  // delete
    "  int $0x21\n"
    "3:\n"
    "  ljmpw *%cs:0x0E\n"
    ".code16gcc\n"
    ".popsection\n");
