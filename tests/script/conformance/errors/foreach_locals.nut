// An error inside foreach lists the loop variables; without a key variable
// the position is listed as @INDEX@.
local total = 0;
foreach (i, v in [10, 20]) total += v;
foreach (v in ["a", "b"]) {
  foreach (key, val in { k = 1 }) {
    if (v == "b") throw "inside " + v + key;
  }
}
