// Garbage-heavy: short-lived tables, arrays, strings and closures, some in cycles.
local kept = 0;
for (local round = 0; round < 40; round++) {
  local nodes = [];
  for (local i = 0; i < 2000; i++) {
    local n = { id = i, name = "node" + i, links = [] };
    if (i > 0) { n.links.append(nodes[i - 1]); nodes[i - 1].links.append(n); }
    nodes.append(n);
  }
  local f = function() { return nodes.len(); };
  kept += f();
  for (local i = 0; i < 2000; i++) {
    local t = [i, i + 1, i + 2];
    local s = "t" + t[0] + t[2];
    kept += s.len();
  }
}
print(kept + "\n");
