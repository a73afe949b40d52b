// switch with fall-through, default and string cases.
function classify(x) {
  local r = "";
  switch (x) {
    case 1: r += "one "; break;
    case 2: r += "two ";
    case 3: r += "two-or-three "; break;
    case "s": r += "string "; break;
    default: r += "other ";
  }
  return r;
}
foreach (x in [1, 2, 3, "s", 9]) print(classify(x));
print("\n");
switch (5) { case 1: print("no"); }
print("done\n");
