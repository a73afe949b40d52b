// A call that fails is reported at the first line of its statement.
function check(x) {
  if (x > 2) throw "too big: " + x;
  return x;
}
local total = check(1) +
  check(2) +
  check(3);
