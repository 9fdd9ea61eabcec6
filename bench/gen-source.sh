#!/bin/sh
# Writes an assembler source of about N lines to standard output, using only
# syntax that other 6502 assemblers accept as well: labels in the first
# column, plain instructions, and "* =" lines.
# Usage: gen-source.sh N
set -eu
lines=${1:?usage: gen-source.sh N}
awk -v lines="$lines" '
BEGIN {
  # Every section restarts the program counter, so that the code stays inside
  # 64 KiB however many lines are asked for; sections may overlap.
  section = 1000
  n = 0
  for (s = 0; n < lines; s++) {
    printf "* = $%04x\n", 2048 + (s % 16) * 3072
    n++
    for (i = 0; i < section - 1 && n < lines; i++) {
      k = i % 10
      if (k == 0)      printf "l%d_%d\n", s, i
      else if (k == 1) printf "        lda #$%02x\n", (i * 7) % 256
      else if (k == 2) printf "        sta $d020\n"
      else if (k == 3) printf "        ldx $fb\n"
      else if (k == 4) printf "        inc $0400,x\n"
      else if (k == 5) printf "        dey\n"
      else if (k == 6) printf "        bne l%d_%d\n", s, i - 6
      else if (k == 7) printf "        jsr l%d_%d\n", s, i - 7
      else if (k == 8) printf "        adc ($fb),y\n"
      else             printf "        nop\n"
      n++
    }
  }
}'
