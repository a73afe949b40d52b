// Comparison, equality, three-way comparison and logical operators.
print((1 < 2) + " " + (2 <= 2) + " " + (3 > 4) + " " + (1.5 >= 1) + "\n");
print((1 == 1.0) + " " + (1 != 2) + " " + ("a" < "b") + " " + ("abc" == "abc") + "\n");
print((1 <=> 2) + " " + (2 <=> 2) + " " + (3 <=> 2) + " " + ("b" <=> "a") + "\n");
print((null < 1) + " " + (null == null) + " " + (null == false) + "\n");
print((0 || "x") + " " + (1 && "y") + " " + (null && 1) + " " + (!0) + " " + (!"") + "\n");
local t = {};
print((t == t) + " " + ({} == {}) + " " + ([1] == [1]) + "\n");
try { print([] < {}); } catch (e) { print(e + "\n"); }
try { print(1 < "2"); } catch (e) { print(e + "\n"); }
print((1 > 0 ? "yes" : "no") + "\n");
