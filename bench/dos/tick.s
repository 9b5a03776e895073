# TICK.COM: prints the BIOS tick count (the low word at 0040:006Ch, 18.2 a
# second of emulated time) in decimal and a line end.
  .code16
  .globl start
start:
  push %ds
  mov $0x40, %ax
  mov %ax, %ds
  mov 0x6C, %ax
  pop %ds
  call print_decimal
  mov $0x02, %ah
  mov $13, %dl
  int $0x21
  mov $10, %dl
  int $0x21
  mov $0x4C00, %ax
  int $0x21

  .include "decimal.inc"
