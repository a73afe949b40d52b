// Integer, character, hexadecimal, octal and float literals; strings.
print(123 + " " + 0x1F + " " + 0xFFFFFFFF + " " + 017 + " " + 'A' + "\n");
print(1.5 + " " + 2.0 + " " + 1e3 + " " + 1.5e-3 + " " + 0.1 + "\n");
print("tab[\t] quote[\"] back[\\] hex[\x41]\n");
print(@"verbatim \n ""quoted""" + "\n");
local multi = @"line1
line2";
print(multi + "\n");
/* block
   comment */ print("after block\n"); # hash comment
// line comment
print(null + " " + true + " " + false + "\n");
print(__LINE__ + "\n");
