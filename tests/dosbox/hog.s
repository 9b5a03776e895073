# HOG.COM F: keeps memory back so that the largest free block left is F
# paragraphs.  It shrinks itself, allocates all the rest but F (and the
# header of the free block behind), and makes DOS the owner of that block so
# that it outlives this program.  The next program is then loaded into the
# F paragraphs, as DOS loads into the largest free block.
# HOG.COM without a number frees the blocks it kept earlier again.
  .code16
  .globl start
start:
  mov $stack_top, %sp
  mov $0x81, %si
  call skip_blanks
  cmpb $0x0D, (%si)
  je release
  call read_decimal
  mov %ax, %di
  mov $0x4A, %ah              # this program: 1 KiB with the PSP
  mov $0x40, %bx
  int $0x21
  jc fail
  mov $0x48, %ah
  mov $0xFFFF, %bx
  int $0x21                   # fails; BX = largest free block
  sub %di, %bx
  jbe fail
  dec %bx                     # the free block's own header
  jz fail
  mov $0x48, %ah
  int $0x21
  jc fail
  dec %ax
  mov %ax, %es                # the kept block's header
  movw $0x0008, %es:1         # owner: DOS itself
  movl $0x48584653, %es:8     # name "SFXHOG"
  movl $0x00004F47, %es:12
  mov $0x4C00, %ax
  int $0x21
fail:
  mov $0x4C01, %ax
  int $0x21

release:
  mov $0x52, %ah
  int $0x21
  mov %es:-2(%bx), %ax        # the first memory block's header
walk:
  mov %ax, %es
  cmpw $0x0008, %es:1
  jne advance
  cmpl $0x48584653, %es:8
  jne advance
  cmpl $0x00004F47, %es:12
  jne advance
  push %ax
  inc %ax
  mov %ax, %es
  mov $0x49, %ah
  int $0x21
  pop %ax
  mov %ax, %es
advance:
  cmpb $'Z', %es:0
  je released
  add %es:3, %ax
  inc %ax
  jmp walk
released:
  mov $0x4C00, %ax
  int $0x21

  .include "decimal.inc"

  .space 256
stack_top:
