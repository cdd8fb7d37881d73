; The boot program put into a card's MBR when it has none of its own
; (446 bytes, loaded at 0000:7C00). It checks the boot flags of the four
; table entries and prints the matching message: an invalid flag or more
; than one active entry, no active entry, or one active entry (this program
; does not load it). Then it halts. Messages are in code page 437.
; Assembled by hand into BootProgram.cpp; the bytes there follow this listing.
        org 7C00h
        cli                     ; FA
        xor  ax, ax             ; 31 C0
        mov  ds, ax             ; 8E D8
        mov  ss, ax             ; 8E D0
        mov  sp, 7C00h          ; BC 00 7C
        sti                     ; FB
        cld                     ; FC
        mov  si, 7DBEh          ; BE BE 7D   (the partition table)
        mov  cx, 4              ; B9 04 00
        xor  bx, bx             ; 31 DB      (active entries)
scan:   mov  al, [si]           ; 8A 04
        cmp  al, 80h            ; 3C 80
        jne  notact             ; 75 03
        inc  bx                 ; 43
        jmp  next               ; EB 04
notact: test al, al             ; 84 C0
        jnz  invalid            ; 75 14
next:   add  si, 16             ; 83 C6 10
        loop scan               ; E2 EE
        mov  si, missing        ; BE lo hi
        test bx, bx             ; 85 DB
        jz   print              ; 74 0C
        mov  si, loaderr        ; BE lo hi
        cmp  bx, 1              ; 83 FB 01
        je   print              ; 74 04
invalid:
        mov  si, badtable       ; BE lo hi
        nop                     ; 90
print:  lodsb                   ; AC
        test al, al             ; 84 C0
        jz   halt               ; 74 09
        mov  ah, 0Eh            ; B4 0E
        mov  bx, 0007h          ; BB 07 00
        int  10h                ; CD 10
        jmp  print              ; EB F2
halt:   hlt                     ; F4
        jmp  halt               ; EB FD
badtable: db "Tabla de partici", 0A2h, "n no v", 0A0h, "lida", 0
loaderr:  db "Error al cargar el sistema operativo", 0
missing:  db "Falta el sistema operativo", 0
        times 446-($-$$) db 0
