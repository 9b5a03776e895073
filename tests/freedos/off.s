# OFF.COM: writes DOS's buffers to the disk and powers the machine off
# through QEMU's isa-debug-exit port, which ends QEMU.
  .code16
  .globl start
start:
  mov $0x0D, %ah
  int $0x21
  mov $0x501, %dx
  xor %al, %al
  out %al, %dx
  hlt
