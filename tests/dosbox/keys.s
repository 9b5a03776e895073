# KEYS.COM: puts the characters of its command tail (behind the first blank)
# into the BIOS keyboard buffer, as if typed, for the next program that reads
# the console.  The buffer holds 15 keys.
  .code16
  .globl start
start:
  mov $0x81, %si
  movzbw 0x80, %cx
  jcxz done
  cmpb $' ', (%si)
  jne next
  inc %si
  dec %cx
next:
  jcxz done
  lodsb
  push %cx
  mov %al, %cl
  xor %ch, %ch
  mov $0x05, %ah
  int $0x16
  pop %cx
  dec %cx
  jmp next
done:
  mov $0x4c00, %ax
  int $0x21
