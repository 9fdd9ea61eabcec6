#!/bin/sh
# Writes a benchmark source of one shape, about N lines, in the syntax of
# kroma, acme or 64tass; the three spellings of a shape assemble to the same
# bytes. Every section restarts the program counter (sections may overlap),
# so the code stays inside 64 KiB however many lines are asked for.
# Usage: gen-shape.sh SHAPE SYNTAX N
#   SHAPE:  plain forward expr data cond macro rep
#   SYNTAX: kroma acme tass   (tass has no spelling of macro and rep here)
set -eu
shape=${1:?usage: gen-shape.sh SHAPE SYNTAX N}
syntax=${2:?usage: gen-shape.sh SHAPE SYNTAX N}
lines=${3:?usage: gen-shape.sh SHAPE SYNTAX N}
case $shape in plain|forward|expr|data|cond|macro|rep) ;; *) echo "unknown shape $shape" >&2; exit 2 ;; esac
case $syntax in kroma|acme|tass) ;; *) echo "unknown syntax $syntax" >&2; exit 2 ;; esac
awk -v shape="$shape" -v syntax="$syntax" -v lines="$lines" '
function org(s, size) { printf "* = $%04x\n", 2048 + (s % 6) * size; n++ }
function byte_dir() { return syntax == "acme" ? "!byte" : ".byte" }
function word_dir() { return syntax == "acme" ? "!word" : ".word" }
BEGIN {
  n = 0
  if (shape == "plain") {
    # Labels, plain instructions, backward branches and calls.
    for (s = 0; n < lines; s++) {
      org(s, 3072)
      for (i = 0; i < 999 && n < lines; i++) {
        n++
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
      }
    }
  } else if (shape == "forward") {
    # Five jumps, then the five labels they go to.
    for (s = 0; n < lines; s++) {
      org(s, 4096)
      for (b = 0; b < 100 && n < lines; b++) {
        for (t = 0; t < 5; t++) printf "        jmp f%d_%d_%d\n", s, b, t
        n += 10
        for (t = 0; t < 5; t++) printf "f%d_%d_%d  lda f%d_%d_%d+1\n", s, b, t, s, b, (t + 1) % 5
      }
    }
  } else if (shape == "expr") {
    for (c = 0; c < 8; c++) printf "c%d = %d\n", c, c * 3 + 1
    n += 8
    for (s = 0; n < lines; s++) {
      org(s, 8192)
      for (i = 0; i < 1000 && n < lines; i++) {
        n++
        a = i % 8; b = (i * 3 + 1) % 8; k = i % 13
        if (i % 3 == 0)      printf "        lda #(((c%d + %d) * 2 - (c%d - 1)) & $ff)\n", a, k, b
        else if (i % 3 == 1) printf "        sta $2000 + (c%d * 3 + (c%d - %d)) * 2,x\n", a, b, k % 2
        else                 printf "        ldx #(c%d + (c%d + %d) * 4 - (%d + c%d))\n", b, a, k, k, a
      }
    }
  } else if (shape == "data") {
    for (s = 0; n < lines; s++) {
      org(s, 8192)
      for (i = 0; i < 400 && n < lines; i++) {
        n++
        count = 8 + i % 9
        if (i % 2 == 0) {
          printf "        %s ", byte_dir()
          for (j = 0; j < count; j++) printf (j ? ", " : "") (j % 3 ? "%d" : "$%02x"), (i * 7 + j * 13) % 256
        } else {
          printf "        %s ", word_dir()
          for (j = 0; j < count; j++) printf (j ? ", " : "") "$%04x", (i * 257 + j * 4099) % 65536
        }
        printf "\n"
      }
    }
  } else if (shape == "cond") {
    printf "f0 = 0\nf1 = 1\n"
    n += 2
    for (s = 0; n < lines; s++) {
      org(s, 4096)
      for (i = 0; i < 300 && n < lines; i++) {
        n += 6
        f = i % 2
        printf "        lda #$%02x\n", i % 256
        if (syntax == "acme") printf "        !if f%d {\n", f
        else                  printf "        .if f%d\n", f
        printf "        sta $d020\n"
        if (syntax == "acme") printf "        } else {\n"
        else                  printf "        .else\n"
        printf "        sta $d021\n"
        if (syntax == "acme") printf "        }\n"
        else                  printf "        .endif\n"
      }
    }
  } else if (shape == "macro") {
    # A three-line macro, then calls of it: lines counts the calls.
    if (syntax == "acme") printf "!macro m3 .v, .a {\n        lda #.v\n        sta .a\n        inc .a\n}\n"
    else                  printf "m3 .macro v, a\n        lda #@v\n        sta @a\n        inc @a\n.endmacro\n"
    for (s = 0; n < lines; s++) {
      org(s, 8192)
      for (i = 0; i < 1000 && n < lines; i++) {
        n++
        printf "        %sm3 %d, $%04x\n", syntax == "acme" ? "+" : "", i % 256, 1024 + i % 1000
      }
    }
  } else {
    # Loops of 16 rounds; lines counts the source lines.
    for (s = 0; n < lines; s++) {
      org(s, 8192)
      for (i = 0; i < 100 && n < lines; i++) {
        n += 4
        if (syntax == "acme") printf "        !for r, 0, 15 {\n"
        else                  printf "        .rep 16 : r\n"
        printf "        lda #(r * 3 + %d) & $ff\n", i % 64
        printf "        sta $0400 + r * %d\n", i % 8 + 1
        if (syntax == "acme") printf "        }\n"
        else                  printf "        .endrep\n"
      }
    }
  }
}'
