// An uncaught error: the report lists the call stack and each frame's locals.
class R { function at(i) { local sum = 6; return [1, 2, 3][i]; } }
function middle(r, n) {
  local i = n;
  return r.at(i);
}
error("about to fail\n");
local r = R();
middle(r, 3);
print("not reached\n");
