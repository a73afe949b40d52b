// String escapes and zero bytes.
print("\x41a" + "|" + "\x414243".len() + "|" + "\x7e" + "\n");
local u = "\u0041\u00e9\u20ac\U0001F600";
print(u + " " + u.len() + "\n");
local bytes = "";
foreach (c in "\u00e9\u10FFFF") bytes += c + " ";
print(bytes + "\n");
print("\u004142".len() + " " + "\U000000410".len() + " [" + "\U00110000" + "]\n");
local z = "a\0b";
print(z.len() + " " + z[1] + " " + z[2] + " " + (z == "a") + " " + (z + "c").len() + "\n");
print(z);  // printing stops at the zero byte
print("|\n");
print(z.slice(2) + " " + z.find("b") + " " + "abc".find("c") + "\n");
print(typeof 'A' + " " + 'A' + " " + '\x41' + " " + '\0' + "\n");
print(@"verbatim \n ""quoted""" + "\n");
print("\t|\a|\b|\f|\v|\r|".len() + "\n");
