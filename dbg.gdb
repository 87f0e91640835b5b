target remote 127.0.0.1:34582
p/x $pc
p/x $mie
p/x $mip
p/x $mstatus
x/2wx 0x200bff8
x/2wx 0x2004000
x/2i $pc-4
