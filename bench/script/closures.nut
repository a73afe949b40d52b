// Closures: higher-order array methods and captured counters.
local data = [];
for (local i = 0; i < 20000; i++) data.append((i * 37) % 1009);
function compose(f, g) { return function(x) { return f(g(x)); }; }
local inc = @(x) x + 1;
local dbl = @(x) x * 2;
local both = compose(inc, dbl);
local total = 0;
for (local round = 0; round < 20; round++) {
  local mapped = data.map(both);
  local kept = mapped.filter(@(i, x) x % 3 != round % 3);
  total = (total + kept.reduce(@(acc, x) acc + x)) & 0x3FFFFFFF;
  local counter = 0;
  local bump = function(n) { counter += n; return counter; };
  data.apply(function(x) { bump(1); return x; });
  total = (total + counter) & 0x3FFFFFFF;
}
print(total + "\n");
