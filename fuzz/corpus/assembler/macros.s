* = $0801
.word end, 10
.byte $9e, "2061", 0
end .word 0
count = 3
.macro border col
 lda #col
 sta $d020
.endmacro
.rep count
 border 1
.endrep
.if count > 2
 nop
.else
 brk
.endif
table .byte <label, >label, %1010
label lda ($fb),y
 sta ($fb,x)
 ldx table,y
 bne label
.text "hello"
.load "data.bin" raw
---
.byte 1,2,3
---
`