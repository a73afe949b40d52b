// Error reports list the variables a function uses from enclosing ones
// before its own locals.
local limit = 5;
local label = "count";
function check(n) {
  local twice = n * 2;
  if (twice > limit) throw label + " too big";
  return twice;
}
print(check(2) + "\n");
check(3);
