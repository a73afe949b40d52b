// Unreachable cycles are freed by collectgarbage() and, under pressure, on
// their own; reachable ones survive.
function make(n) {
  for (local i = 0; i < n; i++) {
    local t = {};
    t.self <- t;
    local f;
    f = function() { return f; };
  }
}
make(1000);
print((collectgarbage() >= 2000) + "\n");
local keep = {};
keep.me <- keep;
keep.data <- [1, 2, 3];
make(250000);
collectgarbage();
print(keep.me.data.len() + " " + (keep.me == keep) + "\n");
