# PROBE.COM: the DOSBox driver's own test program.
#   PROBE E n      exits with code n
#   PROBE K n      reads n keys with 01h and prints each as <k>
#   PROBE H        never ends
#   PROBE M p,w    shrinks itself to p paragraphs, allocates w, and prints
#                  the largest free block then, as the stub sizes its buffers
  .code16
  .globl start
start:
  mov $stack_top, %sp
  mov $0x81, %si
  call skip_blanks
  lodsb
  cmp $'E', %al
  je exit_with
  cmp $'K', %al
  je keys
  cmp $'H', %al
  je hang
  cmp $'M', %al
  je memory
  mov $0x4CFF, %ax
  int $0x21

exit_with:
  call skip_blanks
  call read_decimal
  mov $0x4C, %ah
  int $0x21

keys:
  call skip_blanks
  call read_decimal
  mov %ax, %di
1:
  test %di, %di
  jz 2f
  mov $0x01, %ah
  int $0x21
  push %ax
  mov $'<', %dl
  mov $0x02, %ah
  int $0x21
  pop %dx
  mov $0x02, %ah
  int $0x21
  mov $'>', %dl
  mov $0x02, %ah
  int $0x21
  dec %di
  jmp 1b
2:
  mov $0x4C00, %ax
  int $0x21

hang:
  jmp hang

memory:
  call skip_blanks
  call read_decimal
  mov %ax, %bx
  mov $0x4A, %ah
  int $0x21
  jc 1f
  inc %si
  call read_decimal
  mov %ax, %bx
  mov $0x48, %ah
  int $0x21
  jc 1f
  mov $0x48, %ah
  mov $0xFFFF, %bx
  int $0x21
  mov %bx, %ax
  call print_decimal
  mov $0x4C00, %ax
  int $0x21
1:
  mov $0x4C01, %ax
  int $0x21

  .include "decimal.inc"

  .space 256
stack_top:
