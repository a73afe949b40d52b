// Array appends, indexing, sort and delegate methods.
local a = [];
for (local i = 0; i < 300000; i++) a.append(((i % 100003) * 7919) % 100003);
local sum = 0;
for (local round = 0; round < 5; round++)
  for (local i = 0; i < a.len(); i++) sum = (sum + a[i]) & 0xFFFFFFF;
a.sort();
local b = a.map(@(x) x * 2).filter(@(i, x) x % 3 == 0);
print(sum + " " + a[0] + " " + a[a.len() - 1] + " " + b.len() + "\n");
