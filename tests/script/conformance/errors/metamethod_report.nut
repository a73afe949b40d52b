// Errors raised inside metamethods are reported where the operation ran.
class V {
  n = 0;
  constructor(x) { n = x; }
  function _add(o) { if (o.n < 0) throw "negative operand"; return V(n + o.n); }
}
function total(a, b) {
  local sum = a + b;
  return sum.n;
}
print(total(V(1), V(2)) + "\n");
total(V(1), V(-1));
