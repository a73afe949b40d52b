// Commas between items are optional in array and table literals and calls.
local a = [1 2 3
  "four", [5 6]
  {x = 7}];
print(a.len() + " " + a[3] + " " + a[4][1] + " " + a[5].x + "\n");
local t = {one = 1 two = 2
  "three": 3
  function four() { return 4 }
  [5] = "five"};
print(t.len() + " " + t.three + " " + t.four() + " " + t[5] + "\n");
function sum(a, b, c) { return a + b + c; }
print(sum(1 2 3) + " " + sum(1, 2
  3) + "\n");
local trailing = [1, 2, 3,];
local trailingTable = {a = 1,};
print(trailing.len() + " " + trailingTable.len() + "\n");
print(1 -1);           // one argument: 1 - 1
print(" ");
print([1 -1].len());   // one item
print("\n");
// 97.tochar() reads as the float 97. and a call of tochar(): two arguments.
try { print(97.tochar()); } catch (e) { print(e + "\n"); }
try { print(1 2); } catch (e) { print(e + "\n"); }
