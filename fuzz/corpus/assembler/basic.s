* = $1000
start lda #$00
 sta $d020
.include "inc.s"
.insert "data.bin"
 jmp start
---
loop inx
 bne loop
 rts
---
AB