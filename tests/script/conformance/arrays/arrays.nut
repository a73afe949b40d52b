// Arrays and their default delegate.
local a = [3, 1, 2];
a.append(5); a.push(4);
print(a.len() + " " + a.top() + " " + a.pop() + " " + a.len() + "\n");
a.insert(0, 9);
print(a.remove(1) + " ");
foreach (v in a) print(v);
print("\n");
a.sort();
foreach (v in a) print(v);
a.reverse();
print(" ");
foreach (v in a) print(v);
print("\n");
local m = a.map(@(x) x * 10);
print(m[0] + " " + a.reduce(@(p, c) p + c) + " " + a.filter(@(i, v) v % 2 == 1).len() + "\n");
a.apply(@(x) -x);
print(a[0] + " " + a.find(-5) + " " + a.find(100) + "\n");
local s = [0, 1, 2, 3, 4].slice(1, -1);
foreach (v in s) print(v);
print("\n");
local r = [];
r.resize(3, "z");
print(r[2] + " " + r.len() + "\n");
local e = array(3, 0);
e.extend([1, 2]);
print(e.len() + "\n");
try { [].top(); } catch (x) { print(x + "\n"); }
try { print([1][5]); } catch (x) { print(x + "\n"); }
try { [1, 2].sort(@(a, b) a < b); } catch (x) { print(x + "\n"); }
local sorted = ["pear", "apple", "fig"];
sorted.sort(@(a, b) a <=> b);
print(sorted[0] + sorted[1] + sorted[2] + "\n");
print(([].reduce(@(a, b) a + b)) + "\n");
