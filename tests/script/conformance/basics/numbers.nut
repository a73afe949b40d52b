// Number literals: octal-looking decimals, octals, runs of digits and dots.
print(08 + " " + 09 + " " + 089 + " " + 08.5 + "\n");
print(010 + " " + 0777 + " " + 00 + " " + 017777777777 + "\n");
print(0x10 + " " + 0XfF + " " + 0x7FFFFFFF + " " + 0x + "\n");
print(1.5.3 + " " + 1e5e5 + " " + 1..2 + " " + 1.5e3.2 + "\n");
print(1e3 + " " + 1.5e-2 + " " + 2E+2 + " " + 1. + "\n");
print('a' + " " + '\n' + "\n");
