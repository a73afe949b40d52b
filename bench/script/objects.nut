// Class instances, method calls and field updates.
class Counter {
  count = 0;
  step = 1;
  constructor(s) { step = s; }
  function bump() { count += step; return this; }
}
local total = 0;
for (local i = 0; i < 20000; i++) {
  local c = Counter(i % 7);
  for (local k = 0; k < 20; k++) c.bump();
  total += c.count;
}
print(total + "\n");
